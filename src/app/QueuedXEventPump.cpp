// JUCE's X11 declarations (the display, its lock and the dynamically loaded Xlib functions) are
// shown to code that asks for them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/QueuedXEventPump.h"

#if JUCE_LINUX || JUCE_BSD
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace corvala
{
namespace
{
// A waiting event is noticed within this time.
constexpr int checkIntervalMs = 20;

#if JUCE_LINUX || JUCE_BSD
::Display* jucesDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}
#endif
} // namespace

QueuedXEventPump::QueuedXEventPump()
{
    startTimer (checkIntervalMs);
}

QueuedXEventPump::~QueuedXEventPump()
{
    stopTimer();
}

int QueuedXEventPump::countQueuedEvents()
{
#if JUCE_LINUX || JUCE_BSD
    if (auto* display = jucesDisplay())
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        return juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready);
    }
#endif
    return 0;
}

void QueuedXEventPump::dispatchQueuedEvents()
{
#if JUCE_LINUX || JUCE_BSD
    if (countQueuedEvents() > 0)
        if (auto* display = jucesDisplay())
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (
                juce::X11Symbols::getInstance()->xConnectionNumber (display));
#endif
}

void QueuedXEventPump::timerCallback()
{
    dispatchQueuedEvents();
}
} // namespace corvala
