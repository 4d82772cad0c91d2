#include "peer/PersonName.h"

#include <iterator>

#include "peer/PeerText.h"

namespace corvala
{
namespace
{
struct CodePointRange
{
    juce::juce_wchar first, last;
};

// Default_Ignorable_Code_Point of Unicode's DerivedCoreProperties, adjacent ranges merged.
constexpr CodePointRange drawnAsNothing[] = {
    { 0x00ad, 0x00ad },   { 0x034f, 0x034f },   { 0x061c, 0x061c }, { 0x115f, 0x1160 }, { 0x17b4, 0x17b5 },
    { 0x180b, 0x180f },   { 0x200b, 0x200f },   { 0x202a, 0x202e }, { 0x2060, 0x206f }, { 0x3164, 0x3164 },
    { 0xfe00, 0xfe0f },   { 0xfeff, 0xfeff },   { 0xffa0, 0xffa0 }, { 0xfff0, 0xfff8 }, { 0x1bca0, 0x1bca3 },
    { 0x1d173, 0x1d17a }, { 0xe0000, 0xe0fff },
};

bool isHighSurrogate (juce::juce_wchar c) noexcept
{
    return c >= 0xd800 && c <= 0xdbff;
}

bool isLowSurrogate (juce::juce_wchar c) noexcept
{
    return c >= 0xdc00 && c <= 0xdfff;
}

juce::String withoutInvisibles (const juce::String& text)
{
    juce::String kept;
    kept.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        auto c = p.getAndAdvance();

        // The reader of a peer's JSON joins escaped surrogate pairs; a name from elsewhere may still
        // hold them apart: joined, the tag block and the other planes are seen for what they are.
        if (isHighSurrogate (c) && isLowSurrogate (*p))
            c = 0x10000 + ((c - 0xd800) << 10) + (p.getAndAdvance() - 0xdc00);
        else if (isHighSurrogate (c) || isLowSurrogate (c))
            c = 0xfffd;

        // What the cleaning turns into a space stays for it: a space is drawn.
        if (!isDrawnAsNothing (c) || isReplacedInPeerText (c))
            kept += c;
    }
    return kept;
}

/** text's longest start of at most maxBytes UTF-8 bytes that ends on a character boundary. */
juce::String cutToBytes (const juce::String& text, int maxBytes)
{
    auto end = text.getCharPointer();
    for (int bytes = 0; !end.isEmpty();)
    {
        auto next = end;
        bytes += (int) juce::CharPointer_UTF8::getBytesRequiredFor (next.getAndAdvance());
        if (bytes > maxBytes)
            break;
        end = next;
    }
    return juce::String (text.getCharPointer(), end);
}
} // namespace

bool isDrawnAsNothing (juce::juce_wchar c) noexcept
{
    for (const auto& range : drawnAsNothing)
        if (c >= range.first && c <= range.last)
            return true;
    return false;
}

juce::String personName (const juce::String& text)
{
    const auto cleaned = cleanPeerText (withoutInvisibles (text).trim(), maxShownPeerTextLength).trim();
    return cutToBytes (cleaned, maxPersonNameBytes).trimEnd();
}
} // namespace corvala
