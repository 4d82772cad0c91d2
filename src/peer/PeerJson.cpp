#include "peer/PeerJson.h"

#include "peer/TolerantUtf8.h"

namespace corvala
{
namespace
{
// JUCE's double reader gathers an exponent in an int the same way: past 9 significant digits.
constexpr int maxExponentDigits = 9;

bool startsExponent (const unsigned char* bytes, size_t i) noexcept
{
    const auto p = bytes[i - 1];
    return p == 'e' || p == 'E' || ((p == '+' || p == '-') && i >= 2 && (bytes[i - 2] == 'e' || bytes[i - 2] == 'E'));
}

/** The end of the run of digits starting at i. */
size_t digitsEnd (const unsigned char* bytes, size_t i, size_t size) noexcept
{
    while (i < size && bytes[i] >= '0' && bytes[i] <= '9')
        ++i;
    return i;
}

/** True when the digits [i, end) overflow while JUCE reads them. A fraction's digits go into a
    double; an integer part gathers in an int64, an exponent's digits after its leading zeros in an
    int: both unchecked. */
bool isTooLong (const unsigned char* bytes, size_t i, size_t end) noexcept
{
    if (i > 0 && bytes[i - 1] == '.')
        return false;
    if (i > 0 && startsExponent (bytes, i))
    {
        while (i < end && bytes[i] == '0')
            ++i;
        return end - i > (size_t) maxExponentDigits;
    }
    return end - i > (size_t) maxPeerJsonIntegerDigits;
}

enum class Hazard
{
    none,
    tooDeep,
    numberTooLong
};

Hazard findHazard (const unsigned char* bytes, size_t size) noexcept
{
    int depth = 0;
    bool inString = false;

    for (size_t i = 0; i < size; ++i)
    {
        const auto c = bytes[i];

        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxPeerJsonNesting)
                return Hazard::tooDeep;
        }
        else if (c == ']' || c == '}')
            --depth;
        else if (c >= '0' && c <= '9')
        {
            const auto end = digitsEnd (bytes, i, size);
            if (isTooLong (bytes, i, end))
                return Hazard::numberTooLong;
            i = end - 1;
        }
    }

    return Hazard::none;
}

/** The file's bytes without a UTF-8 byte order mark, which JUCE's own file reading skips too. */
juce::MemoryBlock withoutByteOrderMark (juce::MemoryBlock bytes)
{
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    if (bytes.getSize() >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf)
        bytes.removeSection (0, 3);
    return bytes;
}

juce::var skipped (const juce::File& file, const juce::String& why, juce::String& refusal)
{
    refusal = why;
    juce::Logger::writeToLog ("Skipped " + file.getParentDirectory().getFullPathName() + ": its " + file.getFileName() +
                              " " + why + ".");
    return {};
}
} // namespace

juce::String peerJsonHazard (const void* data, size_t size)
{
    switch (data != nullptr ? findHazard (static_cast<const unsigned char*> (data), size) : Hazard::none)
    {
        case Hazard::tooDeep:
            return "nests deeper than " + juce::String (maxPeerJsonNesting) + " levels";
        case Hazard::numberTooLong:
            return "holds a number too long to read";
        case Hazard::none:
            break;
    }
    return {};
}

juce::var parsePeerJson (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || peerJsonHazard (data, size).isNotEmpty())
        return {};

    return juce::JSON::parse (decodeUtf8Tolerantly (data, size));
}

juce::var readPeerJsonObject (const juce::File& file)
{
    juce::String refusal;
    return readPeerJsonObject (file, refusal);
}

juce::var readPeerJsonObject (const juce::File& file, juce::String& refusal)
{
    refusal.clear();
    if (!file.existsAsFile())
        return {};

    juce::MemoryBlock raw;
    if (!file.loadFileAsData (raw))
        return skipped (file, "could not be read", refusal);

    const auto bytes = withoutByteOrderMark (std::move (raw));
    if (const auto hazard = peerJsonHazard (bytes.getData(), bytes.getSize()); hazard.isNotEmpty())
        return skipped (file, hazard, refusal);

    // An array is an object to juce::var; only a JSON object describes anything of ours.
    auto parsed = parsePeerJson (bytes.getData(), bytes.getSize());
    if (parsed.getDynamicObject() == nullptr)
        return skipped (file, "is not a JSON object", refusal);
    return parsed;
}
} // namespace corvala
