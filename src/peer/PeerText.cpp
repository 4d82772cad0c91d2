#include "peer/PeerText.h"

#include <vector>

namespace corvala
{
bool isReplacedInPeerText (juce::juce_wchar c) noexcept
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x061c || c == 0x200e ||
           c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

juce::String cleanPeerText (const juce::String& text, int maxLength)
{
    if (maxLength <= 0)
        return {};

    // Only as much of the text as can be kept is read: a megabyte from a peer costs no more than
    // a short line.
    std::vector<juce::juce_wchar> kept;
    kept.reserve ((size_t) juce::jmin (maxLength, 4096));
    auto previousUnsafe = false;

    for (auto p = text.getCharPointer(); !p.isEmpty() && (int) kept.size() < maxLength;)
    {
        const auto c = p.getAndAdvance();

        if (!isReplacedInPeerText (c))
            kept.push_back (c);
        else if (!previousUnsafe)
            kept.push_back (' ');

        previousUnsafe = isReplacedInPeerText (c);
    }

    kept.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (kept.data()));
}

juce::String quotedPeerName (const juce::String& name)
{
    // A quote inside is doubled: the name ends at the first quote that stands alone.
    return "\"" + name.replace ("\"", "\"\"") + "\"";
}
} // namespace corvala
