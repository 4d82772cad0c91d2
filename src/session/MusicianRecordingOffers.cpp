/*
 * Turns the host's recording offers and transfer reports into answers and into lines for the user.
 * Automatic acceptance and the user's reply both go out through answer, so the "Receiving" line
 * follows the same rule either way. Nothing about a transfer is stored: each text is built from
 * the arguments of the call.
 */
#include "session/MusicianRecordingOffers.h"

#include "session/ShownPeerText.h"
#include "session/TransferText.h"

namespace corvala
{
namespace
{
juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}
} // namespace

MusicianRecordingOffers::MusicianRecordingOffers (SendAnswer send, std::function<bool()> automatic)
    : sendAnswer (std::move (send)), autoReceive (std::move (automatic))
{
}

void MusicianRecordingOffers::offerArrived (const juce::var& offerVar)
{
    const auto offer = RecordingOffer::fromVar (offerVar);
    // An invalid offer is dropped without an answer to the host.
    if (!offer.isValid())
        return;

    // Asked anew for each offer, so a changed setting applies from the next one on. If it is off
    // and onAsk is not set, the offer stays unanswered.
    if (autoReceive())
        answer (offer, true);
    else if (onAsk)
        onAsk (offer);
}

void MusicianRecordingOffers::answer (const RecordingOffer& offer, bool accept)
{
    // An answer that did not go out receives nothing: saying "Receiving" would be wrong.
    if (sendAnswer (offer.recId, accept) && accept)
        status (offer.receivingText(), false);
}

void MusicianRecordingOffers::progress (const juce::String& recId, juce::int64 received, juce::int64 total)
{
    status (progressText (recId, received, total), false);
}

void MusicianRecordingOffers::finished (const juce::String& recId, bool ok, const juce::String& error)
{
    if (onFinished)
        onFinished (ok, finishedText (recId, ok, error), chatLine (recId, ok, error));
}

juce::String MusicianRecordingOffers::progressText (const juce::String& recId, juce::int64 received, juce::int64 total)
{
    // The id and the error texts pass through shownPeerText before they are displayed.
    return "Receiving " + quoted (shownPeerText (recId)) + "... " + transfertext::progress (received, total);
}

juce::String MusicianRecordingOffers::finishedText (const juce::String& recId, bool ok, const juce::String& error)
{
    return ok ? "Recording " + quoted (shownPeerText (recId)) + " received - load it to listen, remix and export."
              : "Receiving " + quoted (shownPeerText (recId)) + " failed: " + shownPeerText (error);
}

juce::String MusicianRecordingOffers::chatLine (const juce::String& recId, bool ok, const juce::String& error)
{
    // The chat line names the recording only on success; a failure gives just the error, while
    // finishedText names the recording in both cases.
    return ok ? "Recording received: " + shownPeerText (recId) : "Recording transfer failed: " + shownPeerText (error);
}

void MusicianRecordingOffers::status (const juce::String& text, bool isError)
{
    if (onStatus)
        onStatus (text, isError);
}
} // namespace corvala
