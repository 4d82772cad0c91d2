// A peer's JSON is read by one strict parser that never recurses: what RFC 8259 refuses and deep
// nesting are refused with the reason, and every refused file is
// skipped with a line naming its folder and why.

#include <pthread.h>
#include <string>

#include <gtest/gtest.h>

#include "peer/PeerJson.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
// The enclosing object counts as a level too: nested (31) is 32 levels deep and nested (32) is 33.
std::string nested (int depth)
{
    return "{\"song\": \"Deep\", \"tracks\": " + std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']') +
           "}";
}

std::string repeated (const std::string& part, size_t times)
{
    std::string text;
    // Reserving the final size up front spares the repeated regrowth while the larger texts are
    // built.
    text.reserve (part.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += part;
    return text;
}

/** text padded with [ to size bytes, as the payloads that crashed the old reader were. */
std::string openToSize (std::string text, size_t size)
{
    // resize would also cut a longer text, so the start handed in must be shorter than size, as it
    // is in the calls here.
    text.resize (size, '[');
    return text;
}

// Returns the parser's reason, which is empty when the text was read. The size is passed along, so
// a NUL byte inside the text reaches the parser instead of ending it. The check holds the parser
// to one rule for all callers: a reason never comes together with a value.
juce::String refusalOf (const std::string& text)
{
    juce::String why;
    const auto value = parsePeerJson (text.data(), text.size(), why);
    EXPECT_TRUE (value.isVoid() || why.isEmpty());
    return why;
}

constexpr size_t chatSize = 65000;
constexpr size_t songListSize = 1 << 20;
} // namespace

TEST (PeerJson, TheHostilePayloadsAreRefusedNamingWhy)
{
    struct Case
    {
        const char* label;
        std::string text;
        const char* why; // the start of the reason
    };
    // Positions count from 1 and name the byte where reading failed. In {"text":'"' the single
    // quote is the ninth byte, and in [-] the digit is missed at byte 3, where the bracket stands.
    // The first fault in reading order decides the reason, so the deep nesting or the 28-digit
    // number after it is not what gets reported. The last case has no earlier fault and so reaches
    // the depth limit.
    const Case cases[] = {
        { "a chat line with '\"' as an object value", openToSize (R"({"text":'"',"x":)", chatSize),
          "is not strict JSON at byte 9: expected a value" },
        { "a song list with '\"' inside an array", openToSize (R"(['"',)", songListSize),
          "is not strict JSON at byte 2: expected a value" },
        { "a meta.json with '\"' as an object value", openToSize (R"({"song":'"',"tracks":)", 200000),
          "is not strict JSON at byte 9: expected a value" },
        { "a minus before a quote", R"({"text":-"x"})", "is not strict JSON at byte 10: a number without digits" },
        { "64 times -], then deep nesting", openToSize ("[" + repeated ("-],", 64), chatSize),
          "is not strict JSON at byte 3: a number without digits" },
        { "'\"' before a 28-digit integer", R"({"a":'"',"b":1234567890123456789012345678})",
          "is not strict JSON at byte 6: expected a value" },
        { "plain deep nesting", std::string (chatSize, '['), "nests deeper than 32 levels" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto why = refusalOf (c.text);
        EXPECT_TRUE (why.startsWith (c.why)) << why;
        // The texts run up to 1 MiB, so a reason that quoted its input at length would break this
        // bound and flood the log.
        EXPECT_LE (why.length(), 250) << "the peer's text stays out of the reason";
    }
}

TEST (PeerJson, OnlyStrictJsonIsRead)
{
    struct Case
    {
        const char* label;
        std::string text;
        const char* why; // the start of the reason; nullptr: read
    };
    // Besides the grammar, the parser has limits of its own, and their reasons read differently:
    // NUL characters, empty keys, integers outside int64, more than 32 levels, and a top level
    // that is neither object nor array. The pairs sit right at the edges, such as 32 levels read
    // and 33 refused, or 9223372036854775808, one past the largest int64. A bad UTF-8 byte is
    // read, not refused. Texts holding a raw NUL are given their length, since the literal would
    // otherwise end there.
    const Case cases[] = {
        { "a single-quoted string", R"({"a": 'x'})", "is not strict JSON" },
        { "a minus without a digit", R"([-])", "is not strict JSON" },
        { "a leading zero", R"([01])", "is not strict JSON" },
        { "a line comment", "[1] // note", "is not strict JSON" },
        { "a block comment", "[/* note */ 1]", "is not strict JSON" },
        { "a trailing comma in an array", "[1,]", "is not strict JSON" },
        { "a trailing comma in an object", R"({"a": 1,})", "is not strict JSON" },
        { "NaN", "[NaN]", "is not strict JSON" },
        { "Infinity", "[-Infinity]", "is not strict JSON" },
        { "a tab inside a string", "[\"a\tb\"]", "is not strict JSON" },
        { "a NUL byte inside a string", std::string ("[\"a\0b\"]", 7), "is not strict JSON" },
        { "a second value after the first", "{} {}", "is not strict JSON" },
        { "a NUL byte after the value", std::string ("{}\0{}", 5), "is not strict JSON" },
        { "JUCE's \\a escape", R"(["\a"])", "is not strict JSON" },
        { "an unpaired surrogate", R"(["\ud83c"])", "is not strict JSON" },
        { "an escaped NUL, which no juce::String holds", R"({"text": "hi\u0000[21:07] Host: stop"})",
          "holds a NUL character in a string" },
        { "an empty key, which no juce::Identifier is", R"({"": 1})", "holds an empty key" },
        { "a number beyond a double, read as infinity", R"({"sampleRate": 1e400})", nullptr },
        { "an integer past int64", R"({"fileSize": 9223372036854775808})", "holds a number too long to read" },
        { "an integer below int64", R"({"fileSize": -9223372036854775809})", "holds a number too long to read" },
        { "a 28-digit integer", R"({"b": 1234567890123456789012345678})", "holds a number too long to read" },
        { "a bare string", R"("text")", "is not a JSON object or array" },
        { "a bare number", "12", "is not a JSON object or array" },
        { "only blanks", " \r\n", "is not strict JSON" },
        { "nothing", "", "is empty" },
        { "33 levels", std::string (33, '[') + std::string (33, ']'), "nests deeper than 32 levels" },
        { "32 levels", std::string (32, '[') + std::string (32, ']'), nullptr },
        { "blanks around the value", " \t\r\n{\"a\": [1, 2.5, true, false, null]} \r\n", nullptr },
        { "a byte order mark", "\xef\xbb\xbf[1]", "is not a JSON object or array" },
        { "a bad UTF-8 byte inside a string", "[\"a\xff\"]", nullptr },
        { "an escaped surrogate pair", R"(["\ud83c\udfb8"])", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto why = refusalOf (c.text);
        // Must be tested first: a null pointer here stands for "read" and is not a text to compare
        // with.
        if (c.why == nullptr)
            EXPECT_TRUE (why.isEmpty()) << why;
        else
            EXPECT_TRUE (why.startsWith (c.why)) << why;
    }
}

TEST (PeerJson, ValuesAreBuiltAsJucesParserBuildsThem)
{
    // The literal is joined from three parts because an escape inside a raw string stays plain
    // text; the middle part puts a real 0xff byte into the JSON.
    const std::string text = R"({"small": 2147483647, "negative": -2147483647, "wide": 2147483648,
        "wideNegative": -2147483648, "largest": 9223372036854775807, "smallest": -9223372036854775808, "real": 0.1, "whole": 364.0,
        "exponent": 1e5, "tiny": 1e-400, "huge": -1e400, "yes": true, "none": null, "list": [1, "x", {}], "object": {"k": []},
        "text": "Zo\u00eb \"q\" \\ / \b\f\n\r\t \u0007 \u007f \ud83c\udfb8 bad:)"
                             "\xff"
                             R"(", "small": 7})";

    const auto value = parsePeerJson (text.data(), text.size());
    auto* object = value.getDynamicObject();
    ASSERT_NE (object, nullptr);

    // Keys in order; a repeated key keeps its first place and its last value, as JUCE's parser does.
    const auto& properties = object->getProperties();
    // Seventeen members are written but "small" comes twice, which leaves 16. It keeps index 0 and
    // holds the later 7, not 2147483647.
    ASSERT_EQ (properties.size(), 16);
    EXPECT_EQ (properties.getName (0).toString(), "small");
    EXPECT_EQ (properties.getName (15).toString(), "text");
    EXPECT_TRUE (value["small"].isInt() && (int) value["small"] == 7);

    // The type depends on the size of the number, and code that checks isInt would notice a
    // change. Up to 2147483647 either side of zero gives an int. -2147483648 would still fit one
    // but becomes an int64, like 2147483648.
    EXPECT_TRUE (value["negative"].isInt() && (int) value["negative"] == -2147483647);
    EXPECT_TRUE (value["wide"].isInt64() && (juce::int64) value["wide"] == 2147483648LL);
    EXPECT_TRUE (value["wideNegative"].isInt64() && (juce::int64) value["wideNegative"] == -2147483648LL);
    EXPECT_TRUE (value["largest"].isInt64() &&
                 (juce::int64) value["largest"] == std::numeric_limits<juce::int64>::max());
    EXPECT_TRUE (value["smallest"].isInt64() &&
                 (juce::int64) value["smallest"] == std::numeric_limits<juce::int64>::min());
    EXPECT_TRUE (value["real"].isDouble() && (double) value["real"] == 0.1);
    // A fraction or an exponent makes a double even when the value is whole, so 364.0 and 1e5 do
    // not turn into ints.
    EXPECT_TRUE (value["whole"].isDouble() && (double) value["whole"] == 364.0);
    EXPECT_TRUE (value["exponent"].isDouble() && (double) value["exponent"] == 1e5);
    // Beyond a double's range as juce::JSON::parse reads it; the readers of numbers refuse infinity.
    EXPECT_TRUE (value["tiny"].isDouble() && (double) value["tiny"] == 0.0);
    EXPECT_TRUE (value["huge"].isDouble() && (double) value["huge"] == -std::numeric_limits<double>::infinity());
    EXPECT_TRUE (value["yes"].isBool() && (bool) value["yes"]);
    // A missing key reads as void as well; it is the property count above that shows "none" was
    // really stored.
    EXPECT_TRUE (value["none"].isVoid());

    const auto* list = value["list"].getArray();
    ASSERT_NE (list, nullptr);
    ASSERT_EQ (list->size(), 3);
    EXPECT_TRUE ((*list)[0].isInt() && (*list)[1].isString() && (*list)[2].getDynamicObject() != nullptr);
    // An empty array must stay an array and not turn into void.
    EXPECT_TRUE (value["object"]["k"].isArray());

    const auto expected = juce::String (juce::CharPointer_UTF8 ("Zo\xc3\xab \"q\" \\ / \b\f\n\r\t \a \x7f "
                                                                "\xf0\x9f\x8e\xb8 bad:\xef\xbf\xbd"));
    EXPECT_EQ (value["text"].toString(), expected);
}

TEST (PeerJson, NothingRecursesOnASmallStack)
{
    // 64 KiB of stack: a parser that recursed once per nesting level would overflow it at once.
    struct Job
    {
        // One Job carries both directions, because a thread function gets a single pointer: texts
        // go in and one reason per text comes back, in the same order.
        std::vector<std::string> texts;
        std::vector<juce::String> reasons;
    };
    Job job;
    // In turn: a fault before deep nesting, bare arrays, 13107 objects nested through their
    // values, and a list that is long but only three levels deep. The last shows that the number
    // of values costs no stack either, not just the depth.
    job.texts = {
        openToSize (R"({"text":'"',"x":)", 64 * 1024),
        std::string (64 * 1024, '['),
        repeated (R"({"a":)", 64 * 1024 / 5),
        "[" + repeated (R"({"name": "Song", "n": [1, 2.5, "x"]}, )", 1500) + "{}]",
    };

    pthread_attr_t attributes;
    ASSERT_EQ (pthread_attr_init (&attributes), 0);
    // The thread must not start if this fails. On the default stack a recursive parser might well
    // pass and the test would prove nothing.
    ASSERT_EQ (pthread_attr_setstacksize (&attributes, 64 * 1024), 0);
    pthread_t thread;
    // Captures nothing, so it converts to the plain function pointer pthread_create takes; the job
    // arrives through argument instead.
    const auto run = [] (void* argument) -> void*
    {
        auto& j = *static_cast<Job*> (argument);
        for (const auto& text : j.texts)
        {
            juce::String why;
            parsePeerJson (text.data(), text.size(), why);
            j.reasons.push_back (why);
        }
        return nullptr;
    };
    ASSERT_EQ (pthread_create (&thread, &attributes, run, &job), 0);
    // Joining comes before any look at job: the thread writes to this function's local variable,
    // and its reasons are complete once it has ended.
    pthread_join (thread, nullptr);
    pthread_attr_destroy (&attributes);

    // Checked first, since the lines below index the reasons without a bounds check.
    ASSERT_EQ (job.reasons.size(), 4u);
    EXPECT_TRUE (job.reasons[0].startsWith ("is not strict JSON at byte 9")) << job.reasons[0];
    EXPECT_EQ (job.reasons[1], "nests deeper than 32 levels");
    EXPECT_EQ (job.reasons[2], "nests deeper than 32 levels");
    EXPECT_EQ (job.reasons[3], "") << "a wide list of 64 KiB is read";
}

TEST (PeerJson, HostileFilesAreSkippedWithALineNamingTheFolderAndWhy)
{
    const auto folder = makeTempFolder ("received");
    const auto file = folder.getChildFile ("meta.json");

    struct Case
    {
        const char* label;
        std::string text;
        const char* refusal; // the start of the reason; nullptr: read as an object
    };
    // The file reader differs from the bare parser in two ways: it accepts a byte order mark, and
    // it refuses a top-level array because its callers expect an object. Digits are judged by
    // value, not counted: 1000000000000000000 has 19 and fits an int64, while -9999999999999999999
    // has 19 and does not. Long digit runs in strings, fractions and exponents are no reason to
    // refuse. The unfinished {"song": text is 9 bytes long, so its fault is reported at byte 10,
    // just past the end.
    const Case cases[] = {
        { "200,000 levels deep", nested (200000), "nests deeper than 32 levels" },
        { "33 levels deep", nested (32), "nests deeper than 32 levels" },
        { "32 levels deep", nested (31), nullptr },
        { "the meta.json of the issue", openToSize (R"({"song":'"',"tracks":)", 200000),
          "is not strict JSON at byte 9: expected a value" },
        { "a 25-digit length", R"({"song": "Huge", "lengthSamples": 1844674407370955261600000})",
          "holds a number too long to read" },
        { "a 19-digit length that fits", R"({"lengthSamples": 1000000000000000000})", nullptr },
        { "a negative 19-digit number", R"({"gainDb": -9999999999999999999})", "holds a number too long to read" },
        { "an exponent of 10 digits", R"({"sampleRate": 1e1234567890})", nullptr },
        { "a bare array", R"([{"song": "Array", "tracks": []}])", "is not a JSON object" },
        { "not JSON", "{\"song\": ", "is not strict JSON at byte 10: the text ends inside a value" },
        { "only blanks", " \n", "is not strict JSON: it holds no value" },
        { "long digits inside a string", R"({"song": "1234567890123456789012345"})", nullptr },
        { "a long fraction and a zero-padded exponent", R"({"a": 0.12345678901234567890123, "b": 1e0000000000002})",
          nullptr },
        { "a byte order mark", "\xef\xbb\xbf{\"song\": \"Marked\"}", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Writes the bytes exactly as given, which the byte order mark case relies on. The same
        // file is replaced for each case.
        ASSERT_TRUE (file.replaceWithData (c.text.data(), c.text.size()));
        // A new capture per case, so the line count below belongs to this file alone.
        LogCapture log;

        juce::String whySkipped;
        const auto object = readPeerJsonObject (file, whySkipped);

        if (c.refusal == nullptr)
        {
            EXPECT_NE (object.getDynamicObject(), nullptr);
            EXPECT_TRUE (whySkipped.isEmpty());
            // A file that was read must leave no trace in the log.
            EXPECT_TRUE (log.lines().isEmpty());
            continue;
        }
        EXPECT_TRUE (object.isVoid());
        EXPECT_TRUE (whySkipped.startsWith (c.refusal)) << whySkipped;
        ASSERT_EQ (log.lines().size(), 1);
        // The reason handed to the caller and the one in the log have to be the same text. The
        // folder is named because the file name is the same in each of them.
        EXPECT_EQ (log.lines()[0], "Skipped " + folder.getFullPathName() + ": its meta.json " + whySkipped + ".");
    }
}

TEST (PeerJson, TheLongestIntegerThatFitsIsReadExactlyAndAMissingFileIsQuiet)
{
    const auto folder = makeTempFolder ("received");
    const auto file = folder.getChildFile ("song.json");
    // Eighteen nines lie far beyond 2^53, so a detour through a double would round them to
    // 1000000000000000000 and the comparisons below would fail.
    ASSERT_TRUE (file.replaceWithText (R"({"lengthSamples": 999999999999999999, "fileSize": -999999999999999999})"));

    const auto object = readPeerJsonObject (file);
    EXPECT_EQ ((juce::int64) object["lengthSamples"], 999999999999999999LL);
    EXPECT_EQ ((juce::int64) object["fileSize"], -999999999999999999LL);

    LogCapture log;
    // Starts with text in it, to show that the call clears an old reason and does not merely leave
    // an empty one alone.
    juce::String whySkipped = "stale";
    // Void with an empty reason means there is no such file, void with a reason means it was
    // refused. Callers can tell the two apart, and an absent file is not worth a log line.
    EXPECT_TRUE (readPeerJsonObject (folder.getChildFile ("absent.json"), whySkipped).isVoid());
    EXPECT_TRUE (whySkipped.isEmpty());
    EXPECT_TRUE (log.lines().isEmpty());
}
