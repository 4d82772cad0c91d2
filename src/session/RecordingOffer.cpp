/*
 * Turns the host's offer object into a RecordingOffer and words the texts shown about it. fromVar
 * fills the fields once and the text methods only read them.
 */
#include "session/RecordingOffer.h"

#include "net/wire/Messages.h"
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

RecordingOffer RecordingOffer::fromVar (const juce::var& offer)
{
    RecordingOffer result;
    result.recId = offer.getProperty ("recId", {}).toString();
    result.song = shownPeerText (offer.getProperty ("song", {}).toString());
    // Tested after the cleaning, so a name that cleaning leaves empty also falls back to the id.
    // recId itself stays as sent.
    if (result.song.isEmpty())
        result.song = shownPeerText (result.recId);
    result.totalBytes = RecordingOfferMessage::fromVar (offer).totalBytes; // bounded
    return result;
}

juce::String RecordingOffer::sizeText() const
{
    return transfertext::mebibytes (totalBytes) + " MB";
}

juce::String RecordingOffer::questionText() const
{
    return "The host wants to send you the jam recording\n" + quoted (song) + " (" + sizeText() +
           ", all stems).\n\nReceive it now?";
}

juce::String RecordingOffer::receivingText() const
{
    return "Receiving " + quoted (song) + "...";
}
} // namespace corvala
