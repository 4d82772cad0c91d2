#include "peer/PeerNames.h"

namespace corvala
{
namespace
{
/** True when juce::File::getChildFile makes name a child of the folder: no separator, no character
    createLegalFileName removes, not "." or "..", and no leading "~" (read as a home folder). Length
    is not judged here: names this program made may be longer than a peer's may be. */
bool isPlainChildName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && !name.startsWithChar ('~') &&
           !name.containsAnyOf ("\"#@,;:<>*^|?\\/");
}
} // namespace

bool isAcceptablePeerName (const juce::String& name)
{
    return isPlainChildName (name) && juce::File::createLegalFileName (name) == name;
}

juce::File peerNamedChild (const juce::File& folder, const juce::String& name)
{
    if (folder == juce::File() || !isPlainChildName (name))
        return {};

    const auto child = folder.getChildFile (name);
    return child.getParentDirectory() == folder ? child : juce::File();
}

juce::String legalChildName (const juce::String& text)
{
    return juce::File::createLegalFileName (text.trim()).trimCharactersAtStart ("~");
}

bool isAcceptableOfferId (const juce::String& offerId)
{
    return offerId.length() == 32 && offerId.containsOnly ("0123456789abcdef");
}
} // namespace corvala
