// Numbers a host sends reach the musician bounded: a countdown, a stem's size and a recording
// offer's totals that are huge, negative, infinite or NaN-like text are bent into range or refused,
// and the connection serves on.

#include <gtest/gtest.h>

#include "MusicianTransferSupport.h"
#include "net/wire/Messages.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
// Sends the JSON exactly as typed, so spellings such as 1e999 or a quoted NaN reach the musician's
// parser untouched. The length is in UTF-8 bytes, without the terminating null.
bool sendText (ScriptedHost& host, MessageType type, const juce::String& json)
{
    return host.sendData (type, json.toRawUTF8(), json.getNumBytesAsUTF8());
}

constexpr int intMax = std::numeric_limits<int>::max();
} // namespace

TEST_F (MusicianTransferTest, HostileNumbersFromTheHostAreBoundedOrRefused)
{
    ASSERT_TRUE (signIn());

    struct Case
    {
        const char* number;
        int seconds;
        juce::int64 totalBytes;
    };
    // Finite numbers are clamped: -1e300 becomes 0 in both columns, and 9.223372036854775808e18 is
    // 2^63, one more than an int64 holds, so it becomes the int64 maximum. 1e999 overflows a
    // double and the quoted NaN is text; neither is clamped, and both are expected to give 3
    // seconds and 0 bytes.
    const Case cases[] = {
        { "1e300", intMax, std::numeric_limits<juce::int64>::max() },
        { "-1e300", 0, 0 },
        { "1e19", intMax, std::numeric_limits<juce::int64>::max() },
        { "9.223372036854775808e18", intMax, std::numeric_limits<juce::int64>::max() },
        { "1e999", 3, 0 },
        { "\"NaN\"", 3, 0 },
    };

    for (const auto& c : cases)
    {
        const juce::String n (c.number);
        // Both lists are emptied because the checks below expect exactly one countdown and one
        // offer per number.
        musician.events.clear();
        musician.recordingOffers.clear();
        ASSERT_TRUE (sendText (host, MessageType::jamCountdown, "{\"seconds\":" + n + "}")) << n;
        ASSERT_TRUE (sendText (host, MessageType::recordingOffer,
                               "{\"recId\":\"Rec\",\"song\":\"S\",\"date\":\"d\",\"numFiles\":" + n +
                                   ",\"totalBytes\":" + n + "}"))
            << n;
        ASSERT_TRUE (sync()) << n;

        // Comparing the joined list also catches any additional event this number might have set
        // off.
        EXPECT_EQ (musician.events.joinIntoString ("|"), "countdown " + juce::String (c.seconds)) << n;
        ASSERT_EQ (musician.recordingOffers.size(), 1) << n;
        const auto offer = RecordingOfferMessage::fromVar (musician.recordingOffers[0]);
        EXPECT_EQ (offer.totalBytes, c.totalBytes) << n;
        EXPECT_GE (offer.numFiles, 0) << n;
    }

    // A stem of 1e19 bytes is refused, not read as a negative size.
    const juce::String songId = "0123456789abcdef0123456789abcdef", stemId = "fedcba9876543210fedcba9876543210";
    const auto target = makeTempFolder ("stems").getChildFile ("Bass.wav");
    // The listed size matches the ten bytes sent later, which leaves the announced 1e19 as the
    // only thing wrong with this stem.
    ASSERT_TRUE (musician.connection.requestStem (songId, stemId, target, 10));
    Message request;
    ASSERT_TRUE (host.readUntil (MessageType::requestStem, request));
    ASSERT_TRUE (sendText (host, MessageType::stemBegin,
                           "{\"songId\":\"" + songId + "\",\"stemId\":\"" + stemId +
                               "\",\"fileName\":\"Bass.wav\",\"fileSize\":1e19}"));
    const char data[] = "0123456789";
    ASSERT_TRUE (host.sendData (MessageType::stemData, data, 10));
    // The host claims success, so the refusal has to come from the musician's own checks.
    ASSERT_TRUE (host.send (MessageType::stemEnd, StemEndMessage{ songId, stemId, true, {} }.toVar()));
    ASSERT_TRUE (pumpUntil ([&] { return !musician.stems.empty(); }));
    EXPECT_FALSE (musician.stems[0].ok);

    // Refusing the stem must cost only that stem: the link still answers and no disconnect was
    // reported.
    ASSERT_TRUE (sync());
    EXPECT_TRUE (musician.disconnects.isEmpty());
}
