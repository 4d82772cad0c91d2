// Numbers a peer sends are bounded before they become integers: huge, negative, non-finite and
// NaN-like values are refused or bent into range, never converted as they are.

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "net/wire/Messages.h"
#include "peer/PeerNumbers.h"

using namespace corvala;

namespace
{
constexpr auto int64Max = std::numeric_limits<juce::int64>::max();
constexpr auto int64Min = std::numeric_limits<juce::int64>::min();
// The largest int64 is 2^63 - 1, which a double cannot hold: it rounds up to this value, the first
// double past the range.
constexpr double twoTo63 = 9223372036854775808.0;

// Builds the values with the parser for peer payloads, so the tests see numbers in the form that
// parser gives them, infinity included.
juce::var parseText (const std::string& text)
{
    return parseJsonPayload (text.data(), text.size());
}
} // namespace

// Runs one set of values through both policies: peerInteger refuses what lies outside the range,
// while clampedPeerInteger moves a finite number to the nearest bound and falls back for the rest.
TEST (PeerNumbers, RefusedOrClampedNeverConverted)
{
    struct Case
    {
        const char* label;
        juce::var value;
        std::optional<juce::int64> inRange; // peerInteger over [-1000, 1000]
        // The fallback 7 is neither a bound nor a value in the table, so a 7 here shows that the
        // fallback was taken and not a clamp.
        juce::int64 clamped;                // clampedPeerInteger over [-1000, 1000], fallback 7
        // With the whole int64 range allowed, the limits of the type itself are what clamps: 1e19
        // becomes int64Max, but 1 << 40 passes unchanged.
        juce::int64 wide;                   // clampedPeerInteger over the whole int64 range, fallback 7
    };
    // Infinity is not treated as a very large number: 1e300 clamps to 1000, infinity gives 7. Text
    // follows the same rules once it parses as a whole, so " 42 " is 42 while "12abc" is no
    // number. The int64Max row has to avoid a detour through double, which would round it to 2^63.
    const Case cases[] = {
        { "1e300", 1e300, std::nullopt, 1000, int64Max },
        { "-1e300", -1e300, std::nullopt, -1000, int64Min },
        { "1e19", 1e19, std::nullopt, 1000, int64Max },
        { "2^63", twoTo63, std::nullopt, 1000, int64Max },
        { "-2^63 is an int64", -twoTo63, std::nullopt, -1000, int64Min },
        { "infinity", std::numeric_limits<double>::infinity(), std::nullopt, 7, 7 },
        { "NaN", std::numeric_limits<double>::quiet_NaN(), std::nullopt, 7, 7 },
        { "text NaN", "NaN", std::nullopt, 7, 7 },
        { "text -nan", "-nan", std::nullopt, 7, 7 },
        { "text inf", "inf", std::nullopt, 7, 7 },
        { "text Infinity", "Infinity", std::nullopt, 7, 7 },
        { "text with an exponent past any int", "1e99999999999", std::nullopt, 7, 7 },
        { "text 1e300", "1e300", std::nullopt, 1000, int64Max },
        { "text 2^63", "9223372036854775808", std::nullopt, 1000, int64Max },
        { "text number", " 42 ", 42, 42, 42 },
        { "text that is no number", "12abc", std::nullopt, 7, 7 },
        { "a fraction drops toward zero", -2.9, -2, -2, -2 },
        { "int", 5, 5, 5, 5 },
        { "int64 out of the small range", (juce::int64) 1 << 40, std::nullopt, 1000, (juce::int64) 1 << 40 },
        { "largest int64 stays exact", int64Max, std::nullopt, 1000, int64Max },
        { "bool", true, 1, 1, 1 },
        { "missing", juce::var(), std::nullopt, 7, 7 },
        { "array", juce::Array<juce::var>{ 1 }, std::nullopt, 7, 7 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (peerInteger (c.value, -1000, 1000), c.inRange) << c.label;
        EXPECT_EQ (clampedPeerInteger (c.value, -1000, 1000, 7), c.clamped) << c.label;
        EXPECT_EQ (clampedPeerInteger (c.value, int64Min, int64Max, 7), c.wide) << c.label;
    }

    EXPECT_EQ (clampedPeerDouble (1e300, 0.0, 10.0, 3.0), 10.0);
    EXPECT_EQ (clampedPeerDouble ("nan", 0.0, 10.0, 3.0), 3.0);
    // As with the integers, infinity takes the fallback 3 and not the upper bound 10.
    EXPECT_EQ (clampedPeerDouble (std::numeric_limits<double>::infinity(), 0.0, 10.0, 3.0), 3.0);
    EXPECT_EQ (clampedPeerDouble (2.5, 0.0, 10.0, 3.0), 2.5);
}

// Puts one number under the keys of many messages in a single object, then lets every message type
// read its own keys from it. A field that skipped the bounding would show up as a wrong value in
// one of the rows.
TEST (PeerNumbers, EveryNumericFieldOfTheCatalogueIsBounded)
{
    // Each field read from the same hostile JSON text; "1e999" parses as infinity.
    struct Case
    {
        const char* number;
        // The fields differ in how they treat the same input. An oversized version becomes 0,
        // where percent stops at 100 and the other two at the largest int. For infinity or NaN
        // text, seconds falls back to 3 and the others to 0.
        int version, percent, seconds, count;
        // fileSize is refused where totalBytes is clamped: for -5 the first is refusedSize and the
        // second 0, for 1e300 the second is int64Max.
        juce::int64 fileSize, totalBytes;
    };
    const Case cases[] = {
        { "1e300", 0, 100, std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), refusedSize, int64Max },
        { "-1e300", 0, 0, 0, 0, refusedSize, 0 },
        { "1e19", 0, 100, std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), refusedSize, int64Max },
        { "9.223372036854775808e18", 0, 100, std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
          refusedSize, int64Max },
        { "1e999", 0, 0, 3, 0, refusedSize, 0 },
        { "\"NaN\"", 0, 0, 3, 0, refusedSize, 0 },
        { "-5", -5, 0, 0, 0, refusedSize, 0 },
        { "2", 2, 2, 2, 2, 2, 2 },
    };

    for (const auto& c : cases)
    {
        // The text goes into the JSON unquoted, so the NaN row carries its own quotes and arrives
        // as a string, while the others arrive as numbers.
        const std::string n = c.number;
        const auto p = parseText ("{\"version\":" + n + ",\"percent\":" + n + ",\"seconds\":" + n +
                                  ",\"numFiles\":" + n + ",\"fileIndex\":" + n + ",\"fileSize\":" + n +
                                  ",\"totalBytes\":" + n + ",\"leadSeconds\":" + n + "}");
        // If the text did not parse, the messages would be reading missing fields, and their
        // fallbacks could match a row such as 1e999 by accident.
        ASSERT_TRUE (p.isObject()) << n;

        EXPECT_EQ (HelloMessage::fromVar (p).version, c.version) << n;
        EXPECT_EQ (JamStateMessage::fromVar (p).percent, c.percent) << n;
        EXPECT_EQ (JamCountdownMessage::fromVar (p).seconds, c.seconds) << n;
        EXPECT_EQ (StemBeginMessage::fromVar (p).fileSize, c.fileSize) << n;
        // Just finiteness is asked here, as the table holds no expected lead time.
        EXPECT_TRUE (std::isfinite (JamPrepareMessage::fromVar (p).leadSeconds)) << n;

        const auto recording = RecordingOfferMessage::fromVar (p);
        const auto song = SongOfferMessage::fromVar (p);
        EXPECT_EQ (recording.numFiles, c.count) << n;
        EXPECT_EQ (recording.totalBytes, c.totalBytes) << n;
        EXPECT_EQ (song.numFiles, c.count) << n;
        EXPECT_EQ (song.totalBytes, c.totalBytes) << n;

        // Both kinds of transfer must bound the header in the same way.
        for (const auto kind : { TransferKind::recording, TransferKind::upload })
        {
            const auto begin = FileBeginMessage::fromVar (p, kind);
            EXPECT_EQ (begin.fileSize, c.fileSize) << n;
            EXPECT_EQ (begin.fileIndex, c.count) << n;
            EXPECT_EQ (begin.numFiles, c.count) << n;
        }
    }

    const auto status = JamStatusMessage::fromVar (
        parseText ("{\"participants\":[{\"name\":\"A\",\"buffered\":1e999},{\"name\":\"B\",\"buffered\":\"nan\"}]}"));
    // The loop below would pass on an empty list, so the count is settled first. Both participants
    // must survive their unusable buffered value, which reads as 0.
    ASSERT_EQ (status.participants.size(), 2);
    for (const auto& participant : status.participants)
        EXPECT_EQ (participant.buffered, 0.0) << participant.name;
}
