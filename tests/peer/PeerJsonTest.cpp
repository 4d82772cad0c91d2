// A JSON file a peer wrote is parsed only when JUCE's parser can read it safely: deep nesting and
// numbers too long to hold are refused before parsing, and every refusal names the folder and why.

#include <string>

#include <gtest/gtest.h>

#include "peer/PeerJson.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
std::string nested (int depth)
{
    return "{\"song\": \"Deep\", \"tracks\": " + std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']') +
           "}";
}
} // namespace

TEST (PeerJson, HostileFilesAreSkippedWithALineNamingTheFolderAndWhy)
{
    const auto folder = makeTempFolder ("received");
    const auto file = folder.getChildFile ("meta.json");

    struct Case
    {
        const char* label;
        std::string text;
        const char* refusal; // nullptr: read as an object
    };
    const Case cases[] = {
        { "200,000 levels deep", nested (200000), "nests deeper than 32 levels" },
        { "33 levels deep", nested (32), "nests deeper than 32 levels" },
        { "32 levels deep", nested (31), nullptr },
        { "a 25-digit length", R"({"song": "Huge", "lengthSamples": 1844674407370955261600000})",
          "holds a number too long to read" },
        { "a 19-digit length", R"({"lengthSamples": 1000000000000000000})", "holds a number too long to read" },
        { "a negative 19-digit number", R"({"gainDb": -9999999999999999999})", "holds a number too long to read" },
        { "an exponent of 10 digits", R"({"sampleRate": 1e1234567890})", "holds a number too long to read" },
        { "a bare array", R"([{"song": "Array", "tracks": []}])", "is not a JSON object" },
        { "not JSON", "{\"song\": ", "is not a JSON object" },
        { "only blanks", " \n", "is not a JSON object" },
        { "long digits inside a string", R"({"song": "1234567890123456789012345"})", nullptr },
        { "a long fraction and a zero-padded exponent", R"({"a": 0.12345678901234567890123, "b": 1e0000000000002})",
          nullptr },
        { "a byte order mark", "\xef\xbb\xbf{\"song\": \"Marked\"}", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ASSERT_TRUE (file.replaceWithData (c.text.data(), c.text.size()));
        LogCapture log;

        const auto object = readPeerJsonObject (file);

        if (c.refusal == nullptr)
        {
            EXPECT_NE (object.getDynamicObject(), nullptr);
            EXPECT_TRUE (log.lines().isEmpty());
            continue;
        }
        EXPECT_TRUE (object.isVoid());
        ASSERT_EQ (log.lines().size(), 1);
        EXPECT_EQ (log.lines()[0],
                   "Skipped " + folder.getFullPathName() + ": its meta.json " + juce::String (c.refusal) + ".");
    }
}

TEST (PeerJson, TheLongestIntegerThatFitsIsReadExactlyAndAMissingFileIsQuiet)
{
    const auto folder = makeTempFolder ("received");
    const auto file = folder.getChildFile ("song.json");
    ASSERT_TRUE (file.replaceWithText (R"({"lengthSamples": 999999999999999999, "fileSize": -999999999999999999})"));

    const auto object = readPeerJsonObject (file);
    EXPECT_EQ ((juce::int64) object["lengthSamples"], 999999999999999999LL);
    EXPECT_EQ ((juce::int64) object["fileSize"], -999999999999999999LL);

    LogCapture log;
    EXPECT_TRUE (readPeerJsonObject (folder.getChildFile ("absent.json")).isVoid());
    EXPECT_TRUE (log.lines().isEmpty());
}
