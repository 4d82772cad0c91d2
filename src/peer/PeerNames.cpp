#include "peer/PeerNames.h"

namespace corvala
{
bool isAcceptablePeerName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && juce::File::createLegalFileName (name) == name;
}

bool isAcceptableOfferId (const juce::String& offerId)
{
    return offerId.length() == 32 && offerId.containsOnly ("0123456789abcdef");
}
} // namespace corvala
