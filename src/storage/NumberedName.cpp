#include "storage/NumberedName.h"

#include "peer/PeerNames.h"

namespace corvala
{
juce::File firstFreeChild (const juce::File& folder, const juce::String& base, const juce::String& suffix,
                           const std::function<bool (const juce::File&)>& isTaken)
{
    const auto free = [&isTaken] (const juce::File& candidate)
    { return !candidate.exists() && !(isTaken && isTaken (candidate)); };

    // The base is made from a peer's name: only a plain child of folder is handed out.
    auto candidate = peerNamedChild (folder, base + suffix);
    for (int number = 2; candidate != juce::File() && !free (candidate); ++number)
        candidate = peerNamedChild (folder, base + " (" + juce::String (number) + ")" + suffix);
    return candidate;
}
} // namespace corvala
