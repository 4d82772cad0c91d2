#include "session/SongOffer.h"

namespace corvala
{
namespace
{
// TODO(merge): cleanPeerText from net/wire/PeerText.h replaces this stand-in: controls and line
// breaks become a blank, the length is capped.
juce::String cleanPeerTextStandIn (const juce::String& text, int maxLength)
{
    juce::String cleaned;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        cleaned += (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029) ? juce::juce_wchar (' ') : c;
    }
    return cleaned.substring (0, maxLength);
}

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
    result.numFiles = (int) offer.getProperty ("numFiles", 0);
    result.totalBytes = (juce::int64) offer.getProperty ("totalBytes", juce::int64{ 0 });
    return result;
}

juce::String SongOffer::cleanName (const juce::String& name)
{
    return cleanPeerTextStandIn (name.trim(), maxShownNameLength).trim();
}

juce::String SongOffer::sizeText() const
{
    return juce::String ((double) totalBytes / 1048576.0, 1) + " MB";
}

juce::String SongOffer::arrivalLine() const
{
    return musician + " wants to send the song " + quoted (name) + " (" + sizeText() + ")";
}

juce::String SongOffer::questionText() const
{
    return musician + " wants to send you the song\n" + quoted (name) + "\n(" + juce::String (numFiles) +
           (numFiles == 1 ? " file, " : " files, ") + sizeText() + ").\n\nAccept it and add it to your library?";
}
} // namespace corvala
