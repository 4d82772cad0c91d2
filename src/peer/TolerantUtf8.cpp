/*
 * Turns arbitrary bytes into well-formed UTF-8 in one forward pass. A checker measures the
 * sequence at the current position; the loop copies it whole or, when the checker answers 0,
 * writes one replacement character. The juce::String variant is built from the already repaired
 * bytes.
 */
#include "peer/TolerantUtf8.h"

#include <string>

namespace corvala
{
namespace
{
/** The length of the well-formed sequence at bytes[0], or 0 when it is not one. */
size_t wellFormedLength (const unsigned char* bytes, size_t available)
{
    const auto lead = bytes[0];
    if (lead < 0x80)
        return 1;

    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte

    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0; // overlong
        else if (lead == 0xed)
            high = 0x9f; // surrogates
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        if (lead == 0xf0)
            low = 0x90; // overlong
        else if (lead == 0xf4)
            high = 0x8f; // beyond U+10FFFF
    }
    else
        return 0;

    // The length test comes first, so bytes[1] is read only when it exists. E0 80 80 yields 0
    // here, because 0x80 lies under the raised lower bound 0xa0.
    if (available < length || bytes[1] < low || bytes[1] > high)
        return 0;

    for (size_t i = 2; i < length; ++i)
        if ((bytes[i] & 0xc0) != 0x80)
            return 0;

    return length;
}
} // namespace

std::string wellFormedUtf8 (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    const auto* bytes = static_cast<const unsigned char*> (data);
    std::string clean;
    clean.reserve (size);

    for (size_t i = 0; i < size;)
    {
        const auto length = wellFormedLength (bytes + i, size - i);

        if (length == 0)
        {
            // Only one byte is skipped, so the next one is tried as a start of its own: E2 82 cut
            // off at the end gives two replacement characters, while E2 41 gives one and keeps the
            // A.
            clean += "\xef\xbf\xbd";
            ++i;
            continue;
        }

        clean.append (reinterpret_cast<const char*> (bytes + i), length);
        i += length;
    }

    return clean;
}

juce::String decodeUtf8Tolerantly (const void* data, size_t size)
{
    const auto clean = wellFormedUtf8 (data, size);
    return juce::String::fromUTF8 (clean.data(), static_cast<int> (clean.size()));
}
} // namespace corvala
