#include "stream/VbCable.h"

#include <juce_events/juce_events.h>

#include "platform/PulseCable.h"
#include "stream/AudioDeviceNames.h"

namespace corvala::vbcable
{
namespace
{
bool anyContains (const juce::StringArray& names, const juce::String& text)
{
    for (auto& name : names)
        if (name.containsIgnoreCase (text))
            return true;

    return false;
}

void report (const StatusCallback& onStatus, const juce::String& message, bool finished, bool ok)
{
    if (onStatus == nullptr)
        return;

    juce::MessageManager::callAsync ([onStatus, message, finished, ok] { onStatus (message, finished, ok); });
}

// Two installations at once would both find the cable missing and create it twice.
juce::CriticalSection& installLock()
{
    static juce::CriticalSection lock;
    return lock;
}

void install (const StatusCallback& onStatus)
{
    const juce::ScopedLock sl (installLock());
    report (onStatus, startedText, false, true);

    juce::String error;

    if (platform::createPulseCable (error))
    {
        report (onStatus, installedText, true, true);
        return;
    }

    const auto reason = error.isNotEmpty() ? " " + error : juce::String();
    report (onStatus, notStartedText + reason + fallbackSentence, true, false);
}
} // namespace

bool isInstalled()
{
    return anyContains (listOutputDeviceNames(), platform::cableInputDescription) &&
           anyContains (listInputDeviceNames(), platform::cableOutputDescription);
}

void installAsync (StatusCallback onStatus)
{
    juce::Thread::launch ([onStatus = std::move (onStatus)] { install (onStatus); });
}
} // namespace corvala::vbcable
