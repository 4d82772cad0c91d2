/*
 * Looks for the virtual cable by device name and creates it away from the message thread.
 * installAsync runs install through runDetached, install calls createPulseCable under one lock,
 * and every status goes through report, which posts it to the message queue. The queue's order
 * keeps the started text ahead of the result.
 */
#include "stream/VbCable.h"

#include <juce_events/juce_events.h>

#include "platform/DetachedThread.h"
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

    // The lambda holds copies of its values, because it may run after the posting thread has
    // ended.
    juce::MessageManager::callAsync ([onStatus, message, finished, ok] { onStatus (message, finished, ok); });
}

// Two installations at once would both find the cable missing and create it twice. The lock is
// never destroyed: an installation thread may still be leaving it while the process exits.
juce::CriticalSection& installLock()
{
    static auto* lock = new juce::CriticalSection();
    return *lock;
}

void install (const StatusCallback& onStatus)
{
    report (onStatus, startedText, false, true);

    juce::String error;
    bool created = false;
    {
        const juce::ScopedLock sl (installLock());
        created = platform::createPulseCable (error);
    }

    if (created)
    {
        report (onStatus, installedText, true, true);
        return;
    }

    // An empty error adds nothing, not even the separating space.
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
    auto work = [onStatus] { install (onStatus); };
    // If the thread does not start, this is the only status sent, so it is marked finished.
    if (!platform::runDetached (std::move (work)))
        report (onStatus, juce::String (notStartedText) + fallbackSentence, true, false);
}
} // namespace corvala::vbcable
