/*
 * Checks the frame form used when no session is passed, by writing to and reading from an
 * in-memory stream. Such a frame is a four-byte little-endian payload length N, a two-byte
 * little-endian type, then N payload bytes. The length tests build their input by hand instead of
 * sending it, so limits and broken streams are tested apart from the writer.
 */
#include <gtest/gtest.h>

#include "net/wire/Messages.h"
#include "net/wire/Wire.h"
#include "support/MemoryByteStream.h"

using namespace corvala;
using tambrel::test::MemoryByteStream;

namespace
{
// Shifting takes the lowest byte first whatever the machine's own byte order: n = 0x6000001 gives
// 01 00 00 06 and type 13 gives 0d 00.
std::vector<unsigned char> plainHeader (juce::uint32 n, juce::uint16 type)
{
    return { static_cast<unsigned char> (n),       static_cast<unsigned char> (n >> 8),
             static_cast<unsigned char> (n >> 16), static_cast<unsigned char> (n >> 24),
             static_cast<unsigned char> (type),    static_cast<unsigned char> (type >> 8) };
}
} // namespace

TEST (PlainFrame, WritesHeaderThenPayload)
{
    MemoryByteStream pipe;
    ASSERT_TRUE (sendBinary (pipe, 0x1234, "abc", 3, nullptr));
    EXPECT_EQ (pipe.bytes, (std::vector<unsigned char>{ 3, 0, 0, 0, 0x34, 0x12, 'a', 'b', 'c' }));

    MemoryByteStream empty;
    // A null pointer goes with size 0, and the frame is then the six header bytes alone.
    ASSERT_TRUE (sendBinary (empty, 5, nullptr, 0, nullptr));
    EXPECT_EQ (empty.bytes, plainHeader (0, 5));
}

TEST (PlainFrame, JsonIsOneLineUtf8InKeyOrder)
{
    MemoryByteStream pipe;
    ASSERT_TRUE (
        sendJson (pipe, MessageType::hello, HelloMessage{ juce::CharPointer_UTF8 ("Zoë"), 2 }.toVar(), nullptr));

    Message message;
    ASSERT_TRUE (readMessage (pipe, message, nullptr));
    EXPECT_TRUE (isType (message.type, MessageType::hello));
    const std::string text (static_cast<const char*> (message.payload.getData()), message.payload.getSize());
    EXPECT_EQ (text, "{\"name\": \"Zo\\u00eb\", \"version\": 2}");
}

TEST (PlainFrame, LengthEdgesAndReuseOfTheMessage)
{
    // Shared by the blocks below, whose order matters: the first leaves type 13 and a full payload
    // behind, which the second must replace.
    Message message;

    {
        SCOPED_TRACE ("N = 0x6000000 is accepted");
        auto bytes = plainHeader (maxPayloadSize, 13);
        bytes.resize (bytes.size() + maxPayloadSize, 'x');
        MemoryByteStream in (bytes.data(), bytes.size());
        bytes.clear();
        ASSERT_TRUE (readMessage (in, message, nullptr));
        EXPECT_EQ (message.type, 13);
        EXPECT_EQ (message.payload.getSize(), static_cast<size_t> (maxPayloadSize));
    }

    {
        SCOPED_TRACE ("the next read replaces type and payload");
        const auto bytes = plainHeader (0, 40);
        MemoryByteStream in (bytes.data(), bytes.size());
        ASSERT_TRUE (readMessage (in, message, nullptr));
        EXPECT_EQ (message.type, 40);
        EXPECT_EQ (message.payload.getSize(), 0u);
    }

    {
        SCOPED_TRACE ("N = 0x6000001 is refused after the header");
        auto bytes = plainHeader (maxPayloadSize + 1, 13);
        // These 16 bytes are there to be read, so stopping at position 6 shows a refusal and not a
        // stream that ran out.
        bytes.resize (bytes.size() + 16, 'x');
        MemoryByteStream in (bytes.data(), bytes.size());
        EXPECT_FALSE (readMessage (in, message, nullptr));
        EXPECT_EQ (in.readPosition, 6u);
    }

    {
        SCOPED_TRACE ("a peer closing mid-header or mid-payload");
        // The header announces 10 bytes but 9 follow. Cutting at 3 ends inside the length field,
        // and the full 15 bytes end one short of the payload.
        auto bytes = plainHeader (10, 1);
        bytes.resize (bytes.size() + 9, 'x');
        for (size_t cut : { size_t{ 3 }, bytes.size() })
        {
            MemoryByteStream in (bytes.data(), cut);
            EXPECT_FALSE (readMessage (in, message, nullptr));
        }
    }
}
