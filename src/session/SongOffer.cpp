/*
 * Builds a SongOffer from the reported offer object and words the log line and the question about
 * it. The song name is cleaned once in fromVar; the musician's name is kept as given and cleaned
 * in each text that shows it.
 */
#include "session/SongOffer.h"

#include "net/wire/Messages.h"
#include "peer/PeerText.h"
#include "session/ShownPeerText.h"

namespace corvala
{
namespace
{
constexpr int maxShownNameLength = 200;

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}
} // namespace

SongOffer SongOffer::fromVar (const juce::String& musician, const juce::var& offer)
{
    SongOffer result;
    result.musician = musician;
    result.offerId = offer.getProperty ("offerId", {}).toString();
    result.name = cleanName (offer.getProperty ("name", {}).toString());
    const auto message = SongOfferMessage::fromVar (offer); // its numbers bounded
    result.numFiles = message.numFiles;
    result.totalBytes = message.totalBytes;
    return result;
}

juce::String SongOffer::cleanName (const juce::String& name)
{
    // The first trim keeps outer spaces from using up the 200 characters; the second removes a
    // space that the cut may leave at the end.
    return cleanPeerText (name.trim(), maxShownNameLength).trim();
}

juce::String SongOffer::sizeText() const
{
    // One MiB is 1048576 bytes, so 1572864 bytes read "1.5 MB".
    return juce::String ((double) totalBytes / 1048576.0, 1) + " MB";
}

juce::String SongOffer::arrivalLine() const
{
    return loggedPeerName (musician) + " wants to send the song " + quoted (name) + " (" + sizeText() + ")";
}

juce::String SongOffer::questionText() const
{
    return shownPeerText (musician) + " wants to send you the song\n" + quoted (name) + "\n(" +
           juce::String (numFiles) + (numFiles == 1 ? " file, " : " files, ") + sizeText() +
           ").\n\nAccept it and add it to your library?";
}
} // namespace corvala
