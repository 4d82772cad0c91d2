/*
 * Parses JSON from memory or from a file under a nesting limit, and writes values as JSON text.
 * Both ways in lead to parsePeerJson, which makes the bytes well-formed UTF-8 before
 * StrictJsonReader sees them. The file reader adds the byte order mark, the demand for an object
 * at the top, and a log line for what it skips. Reasons are sentence fragments, worded to follow a
 * file name.
 */
#include "peer/PeerJson.h"

#include "peer/StrictJsonReader.h"
#include "peer/TolerantUtf8.h"

namespace corvala
{
namespace
{
/** The file's bytes without a UTF-8 byte order mark, which JUCE's own file reading skips too. */
juce::MemoryBlock withoutByteOrderMark (juce::MemoryBlock bytes)
{
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    if (bytes.getSize() >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf)
        bytes.removeSection (0, 3);
    return bytes;
}

juce::var skipped (const juce::File& file, const juce::String& why, juce::String& whySkipped)
{
    // A reason of "could not be read" for x.json in /a is logged as "Skipped /a: its x.json could
    // not be read." The void result lets a caller return this call directly.
    whySkipped = why;
    juce::Logger::writeToLog ("Skipped " + file.getParentDirectory().getFullPathName() + ": its " + file.getFileName() +
                              " " + why + ".");
    return {};
}
} // namespace

juce::var parsePeerJson (const void* data, size_t size, juce::String& whyRefused)
{
    whyRefused.clear();
    if (data == nullptr || size == 0)
    {
        whyRefused = "is empty";
        return {};
    }

    const auto text = wellFormedUtf8 (data, size);
    return StrictJsonReader (text, maxPeerJsonNesting).read (whyRefused);
}

juce::var parsePeerJson (const void* data, size_t size)
{
    juce::String whyRefused;
    return parsePeerJson (data, size, whyRefused);
}

juce::var readPeerJsonObject (const juce::File& file, juce::String& whySkipped)
{
    whySkipped.clear();
    // A missing file is not logged and leaves whySkipped empty, which is how a caller tells it
    // from a skipped one.
    if (!file.existsAsFile())
        return {};

    juce::MemoryBlock raw;
    if (!file.loadFileAsData (raw))
        return skipped (file, "could not be read", whySkipped);

    const auto bytes = withoutByteOrderMark (std::move (raw));
    juce::String whyRefused;
    auto parsed = parsePeerJson (bytes.getData(), bytes.getSize(), whyRefused);
    // An empty file passes this test and is reported below as not being a JSON object. The literal
    // must match the one parsePeerJson sets.
    if (whyRefused.isNotEmpty() && whyRefused != "is empty")
        return skipped (file, whyRefused, whySkipped);

    // An array is an object to juce::var; only a JSON object describes anything of ours.
    if (parsed.getDynamicObject() == nullptr)
        return skipped (file, "is not a JSON object", whySkipped);
    return parsed;
}

juce::var readPeerJsonObject (const juce::File& file)
{
    juce::String whySkipped;
    return readPeerJsonObject (file, whySkipped);
}

juce::String toPeerJsonText (const juce::var& value, bool allOnOneLine)
{
    const auto text = juce::JSON::toString (value, allOnOneLine, 15);
    // JSON has no \a escape, so it has to be rewritten. This quick test also matches an escaped
    // backslash followed by the letter a, which the loop then copies unchanged because it takes
    // each backslash together with the character after it.
    if (!text.contains ("\\a"))
        return text;

    // Outside strings the writer puts no backslash, and inside one each backslash starts an escape.
    juce::String fixed;
    // Each replacement adds four bytes, so the spare 16 cover four of them before the string has
    // to grow.
    fixed.preallocateBytes (text.getNumBytesAsUTF8() + 16);
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c != '\\' || p.isEmpty())
        {
            fixed += juce::String::charToString (c);
            continue;
        }
        const auto escaped = p.getAndAdvance();
        fixed += escaped == 'a' ? juce::String ("\\u0007") : "\\" + juce::String::charToString (escaped);
    }
    return fixed;
}
} // namespace corvala
