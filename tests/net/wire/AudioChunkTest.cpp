/*
 * Checks how float samples become 16-bit wire samples and how chunk payloads are built and parsed.
 * A plain chunk is an 8-byte little-endian position followed by the samples; a named one puts a
 * length byte and the name in front. Built blocks are wrapped in a Message and parsed again, while
 * hand-written payloads probe the size and position limits. The parser hands back a pointer into
 * the message's payload instead of a copy, so the message must outlive it, and the samples may sit
 * at an odd address, which is why they are read through readChunkSample.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "net/wire/AudioChunk.h"
#include "net/wire/MessageLimits.h"

using namespace corvala;

namespace
{
// Callers keep the result in a named local: the parsed sample pointer would dangle if the message
// were a temporary.
Message messageWith (const juce::MemoryBlock& block)
{
    Message m;
    m.payload = block;
    return m;
}

/** A float whose single-precision product with 32767 is exactly target (a rounding tie). */
float floatScalingTo (float target)
{
    // The quotient is rounded, so multiplying it back can miss the target by a little. The loop
    // then tries neighbouring floats, one step at a time and at most 64 of them.
    auto x = target / 32767.0f;
    for (int i = 0; i < 64; ++i)
    {
        // Storing through a volatile float drops any extra precision the compiler might keep, so
        // the comparison sees a true single-precision product.
        const volatile float product = x * 32767.0f;
        if (product == target)
            return x;
        x = std::nextafter (x, product < target ? 1.0f : 0.0f);
    }
    ADD_FAILURE() << "no float scales to " << target;
    return 0.0f;
}
} // namespace

TEST (AudioChunk, ConvertsClampsAndRoundsHalvesToEven)
{
    struct Case
    {
        float in;
        juce::int16 out;
    };
    // 0.5 scales to 16383.5, a tie whose even neighbour is 16384. Full scale is symmetric: -1 and
    // anything below it give -32767, not -32768. NaN becomes silence instead of an undefined
    // conversion to an integer.
    const Case cases[] = {
        { 1.5f, 32767 },
        { -2.0f, -32767 },
        { 0.0f, 0 },
        { 0.5f, 16384 },
        { -0.5f, -16384 },
        { 1.0f, 32767 },
        { -1.0f, -32767 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { std::numeric_limits<float>::infinity(), 32767 },
        { -std::numeric_limits<float>::infinity(), -32767 },
        { floatScalingTo (2.5f), 2 }, // half to even: down
        { floatScalingTo (3.5f), 4 }, // half to even: up
        { floatScalingTo (-2.5f), -2 },
    };

    std::vector<float> input;
    for (const auto& c : cases)
        input.push_back (c.in);

    // The position needs more than 32 bits, so cutting it to an int anywhere on the way would
    // show. Thirteen samples make 8 + 26 = 34 bytes.
    const auto block = makeAudioChunk (123456789012345, input.data(), static_cast<int> (input.size()));
    ASSERT_EQ (block.getSize(), 8 + 2 * input.size());

    juce::int64 position = 0;
    const juce::int16* samples = nullptr;
    int count = 0;
    const auto message1 = messageWith (block);

    ASSERT_TRUE (parseAudioChunk (message1, position, samples, count));
    EXPECT_EQ (position, 123456789012345);
    ASSERT_EQ (count, static_cast<int> (input.size()));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ (readChunkSample (samples, i), cases[i].out) << "input " << cases[i].in;

    // Little-endian on the wire.
    const auto* bytes = static_cast<const unsigned char*> (message1.payload.getData());
    // The position is 0x7048860ddf79, so its lowest byte comes first.
    EXPECT_EQ (bytes[0], 0x79);
    EXPECT_EQ (bytes[8], 0xff); // 32767
    EXPECT_EQ (bytes[9], 0x7f);
}

TEST (AudioChunk, ParserEdges)
{
    struct Case
    {
        const char* what;
        std::vector<unsigned char> payload;
        bool ok;
        int count;
    };
    // A payload needs the full 8-byte position, then an even number of sample bytes up to the
    // limit; no samples at all is accepted. In the negative row the top bit of the last position
    // byte is set, and the count of 1 is already filled in when the chunk is refused.
    const Case cases[] = {
        { "empty", {}, false, 0 },
        { "7 bytes", std::vector<unsigned char> (7, 0), false, 0 },
        { "8 bytes, no samples", std::vector<unsigned char> (8, 0), true, 0 },
        { "9 bytes", std::vector<unsigned char> (9, 0), false, 0 },
        { "negative position", { 0, 0, 0, 0, 0, 0, 0, 0x80, 1, 0 }, false, 1 },
        { "two samples", { 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0 }, true, 2 },
        { "one second at the highest rate", std::vector<unsigned char> (8 + 2 * maxAudioChunkSamples, 0), true,
          maxAudioChunkSamples },
        { "one sample more", std::vector<unsigned char> (8 + 2 * (maxAudioChunkSamples + 1), 0), false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Message m;
        m.payload.append (c.payload.data(), c.payload.size());
        juce::int64 position = 0;
        const juce::int16* samples = nullptr;
        // Starts at -1 so that a count the parser left untouched cannot pass for an expected 0.
        int count = -1;
        EXPECT_EQ (parseAudioChunk (m, position, samples, count), c.ok);
        // A refused row that lists 0 makes no promise about count, so only its return value is
        // checked.
        if (c.ok || c.count > 0)
        {
            EXPECT_EQ (count, c.count);
        }
    }
}

TEST (NamedAudioChunk, LayoutNamesAndOddOffsets)
{
    const float input[] = { 0.25f, -0.25f, 1.0f };

    {
        SCOPED_TRACE ("empty name: samples at offset 9");
        // One length byte of 0 and eight position bytes put the samples at 9; three samples add
        // six bytes.
        const auto block = makeNamedAudioChunk ({}, 7, input, 3);
        ASSERT_EQ (block.getSize(), 9u + 6u);
        EXPECT_EQ (static_cast<const unsigned char*> (block.getData())[0], 0);
        // Filled beforehand to show that the parser clears the name and does not merely leave it
        // alone.
        juce::String name ("x");
        juce::int64 position = -1;
        const juce::int16* samples = nullptr;
        int count = 0;
        const auto message2 = messageWith (block);

        ASSERT_TRUE (parseNamedAudioChunk (message2, name, position, samples, count));
        EXPECT_TRUE (name.isEmpty());
        EXPECT_EQ (position, 7);
        EXPECT_EQ (count, 3);
    }

    {
        SCOPED_TRACE ("odd offset: a 4-byte name puts the samples at 13");
        const auto block = makeNamedAudioChunk ("Anna", 48000, input, 3);
        juce::String name;
        juce::int64 position = 0;
        const juce::int16* samples = nullptr;
        int count = 0;
        const auto message3 = messageWith (block);

        ASSERT_TRUE (parseNamedAudioChunk (message3, name, position, samples, count));
        EXPECT_EQ (name, "Anna");
        EXPECT_EQ (position, 48000);
        ASSERT_EQ (count, 3);
        // The length byte, four name bytes and eight position bytes make 13. The difference also
        // proves that the pointer leads into the payload itself.
        EXPECT_EQ (reinterpret_cast<const unsigned char*> (samples) -
                       static_cast<const unsigned char*> (message3.payload.getData()),
                   13);
        // 0.25 scales to 8191.75 and rounds to 8192. Reading through a plain int16 pointer here
        // would be a misaligned access.
        EXPECT_EQ (readChunkSample (samples, 0), floatToChunkSample (0.25f));
        EXPECT_EQ (readChunkSample (samples, 1), floatToChunkSample (-0.25f));
        EXPECT_EQ (readChunkSample (samples, 2), 32767);

        // Forwarding copies the samples unchanged from the unaligned source.
        const auto forwarded = makeNamedAudioChunkPcm ("Bo", 48000, samples, count);
        // A second pointer, because samples still refers to message3 and is compared below. The
        // parse overwrites name, position and count.
        const juce::int16* again = nullptr;
        const auto message4 = messageWith (forwarded);

        ASSERT_TRUE (parseNamedAudioChunk (message4, name, position, again, count));
        EXPECT_EQ (name, "Bo");
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (readChunkSample (again, i), readChunkSample (samples, i));
    }

    {
        SCOPED_TRACE ("a 300-byte name keeps its first 255 bytes, even mid-character");
        juce::String longName;
        for (int i = 0; i < 150; ++i)
            longName += juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")); // 2 bytes each
        const auto block = makeNamedAudioChunk (longName, 0, input, 1);
        const auto* bytes = static_cast<const unsigned char*> (block.getData());
        // The length is a single byte, so 255 is the most it can state. The cut is made in bytes:
        // 127 two-byte characters fill 254, and the last byte is the first half of the next one.
        EXPECT_EQ (bytes[0], 255);
        EXPECT_EQ (block.getSize(), 1u + 255u + 8u + 2u);
        EXPECT_EQ (std::memcmp (bytes + 1, longName.toRawUTF8(), 255), 0);

        juce::String name;
        juce::int64 position = 0;
        const juce::int16* samples = nullptr;
        int count = 0;
        const auto message5 = messageWith (block);

        ASSERT_TRUE (parseNamedAudioChunk (message5, name, position, samples, count));
        EXPECT_EQ (name.length(), 128); // 127 whole characters and a replacement for the cut one
        EXPECT_EQ (count, 1);
    }
}

TEST (NamedAudioChunk, ParserEdges)
{
    struct Case
    {
        const char* what;
        std::vector<unsigned char> payload;
        bool ok;
    };
    // The stated name length must fit the payload before the name is read: 200 with two bytes
    // behind it is refused. With the name "a" the header takes 1 + 1 + 8 = 10 bytes. A name that
    // is not valid UTF-8 does not refuse the chunk. The last two rows have an empty name, so their
    // samples start at 9, and the limit is the one for voice.
    const Case cases[] = {
        { "empty", {}, false },
        { "name longer than the payload", { 200, 'a', 'b' }, false },
        { "header one byte short", { 1, 'a', 0, 0, 0, 0, 0, 0, 0 }, false },
        { "header only", { 1, 'a', 0, 0, 0, 0, 0, 0, 0, 0 }, true },
        { "odd sample bytes", { 1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 1 }, false },
        { "negative position", { 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 1, 0 }, false },
        { "invalid UTF-8 name", { 2, 0xff, 0xfe, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0 }, true },
        { "one second of voice", std::vector<unsigned char> (9 + 2 * maxVoiceChunkSamples, 0), true },
        { "one sample more", std::vector<unsigned char> (9 + 2 * (maxVoiceChunkSamples + 1), 0), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Message m;
        m.payload.append (c.payload.data(), c.payload.size());
        juce::String name;
        juce::int64 position = 0;
        const juce::int16* samples = nullptr;
        int count = 0;
        // Only the verdict is compared; the outputs of a refused chunk are not looked at.
        EXPECT_EQ (parseNamedAudioChunk (m, name, position, samples, count), c.ok);
    }
}
