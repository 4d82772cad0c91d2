#pragma once

#include <functional>

#include <juce_core/juce_core.h>

#include "session/RecordingOffer.h"

namespace corvala
{
/**
    The host's recordings on the musician's side: an offer is accepted at once when the musician
    receives recordings automatically, else put to the user; the transfer's progress and end become
    the Recordings window's status and a line in the chat. Message thread only.
*/
class MusicianRecordingOffers
{
public:
    /** Sends the answer to the host; false when it could not go out (not connected). */
    using SendAnswer = std::function<bool (const juce::String& recId, bool accept)>;

    MusicianRecordingOffers (SendAnswer sendAnswer, std::function<bool()> autoReceive);

    /** An offer to put to the user; the reply goes to answer. */
    std::function<void (const RecordingOffer& offer)> onAsk;
    /** The Recordings window's status line. */
    std::function<void (const juce::String& text, bool isError)> onStatus;
    /** A transfer ended: the window's status (an error unless ok) and the chat's system line. */
    std::function<void (bool ok, const juce::String& status, const juce::String& chatLine)> onFinished;

    /** The host's recordingOffer; one without "recId" is ignored. */
    void offerArrived (const juce::var& offer);
    /** The user's reply to onAsk (OK is accept). */
    void answer (const RecordingOffer& offer, bool accept);
    void progress (const juce::String& recId, juce::int64 received, juce::int64 total);
    void finished (const juce::String& recId, bool ok, const juce::String& error);

    static juce::String progressText (const juce::String& recId, juce::int64 received, juce::int64 total);
    static juce::String finishedText (const juce::String& recId, bool ok, const juce::String& error);
    static juce::String chatLine (const juce::String& recId, bool ok, const juce::String& error);

private:
    void status (const juce::String& text, bool isError);

    SendAnswer sendAnswer;
    std::function<bool()> autoReceive;

    JUCE_DECLARE_NON_COPYABLE (MusicianRecordingOffers)
};
} // namespace corvala
