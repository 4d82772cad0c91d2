/*
 * Checks the encrypted frame form, in which a session seals the inner block and the peer's session
 * opens it. On the wire stand a four-byte little-endian length L, the sealed inner length, type
 * and payload, and a 16-byte tag, so L is the payload size plus 22. Both sessions count frames,
 * and a frame opens when it arrives at the count it was sealed at. Tests that share a session pair
 * therefore depend on the order of their sends and reads.
 */
#include <gtest/gtest.h>

#include "net/wire/Wire.h"
#include "support/MemoryByteStream.h"
#include "WireTestHelpers.h"

using namespace corvala;
using tambrel::test::makeSessionPair;
using tambrel::test::MemoryByteStream;

namespace
{
// Seals through the real sender, which moves sender.sendCounter on by one, so frames must be made
// in the order the receiver is meant to open them.
std::vector<unsigned char> sealedFrame (SecureSession& sender, juce::uint16 type, const std::string& payload)
{
    MemoryByteStream out;
    EXPECT_TRUE (sendBinary (out, type, payload.data(), static_cast<int> (payload.size()), &sender));
    return out.bytes;
}

std::string payloadText (const Message& m)
{
    return std::string (static_cast<const char*> (m.payload.getData()), m.payload.getSize());
}

// Overwrites the first four bytes with the length, lowest byte first, and leaves the rest alone.
// The frame must already hold at least four bytes.
void putLength (std::vector<unsigned char>& frame, juce::uint32 length)
{
    for (int i = 0; i < 4; ++i)
        frame[static_cast<size_t> (i)] = static_cast<unsigned char> (length >> (8 * i));
}
} // namespace

TEST (SealedFrame, RoundTripsWithTheDocumentedLayout)
{
    SecureSession host, musician;
    makeSessionPair (host, musician);

    const auto frame = sealedFrame (host, 42, "hello there");
    // 26 is the fixed cost of a frame: 4 for L, 6 for the inner length and type, 16 for the tag.
    // With 11 payload bytes that makes 37 in all, and L = 33 because it does not count itself.
    ASSERT_EQ (frame.size(), 11u + 26u);
    EXPECT_EQ (frame[0], 11 + 22); // L, little-endian
    EXPECT_EQ (frame[1] | frame[2] | frame[3], 0);
    EXPECT_EQ (host.sendCounter, 1u);

    MemoryByteStream in (frame.data(), frame.size());
    Message message;
    ASSERT_TRUE (readMessage (in, message, &musician));
    EXPECT_EQ (message.type, 42);
    EXPECT_EQ (payloadText (message), "hello there");
    EXPECT_EQ (musician.receiveCounter, 1u);

    // The other direction uses the other key.
    MemoryByteStream back;
    ASSERT_TRUE (sendJson (back, MessageType::chat, juce::var ("x"), &musician));
    ASSERT_TRUE (readMessage (back, message, &host));
    EXPECT_TRUE (isType (message.type, MessageType::chat));
    EXPECT_EQ (payloadText (message), "\"x\"");
}

TEST (SealedFrame, SamePlaintextTwiceGivesDifferentCiphertexts)
{
    SecureSession host, musician;
    makeSessionPair (host, musician);
    const auto first = sealedFrame (host, 1, "same");
    const auto second = sealedFrame (host, 1, "same");
    ASSERT_EQ (first.size(), second.size());
    // Type, payload and keys are the same for both; what differs is the host's send counter, so
    // equal messages cannot be recognised on the wire.
    EXPECT_NE (first, second);
}

TEST (SealedFrame, TamperedReplayedOrSwappedFramesAreRefusedWithoutAdvancing)
{
    struct Case
    {
        const char* what;
        std::function<std::vector<unsigned char> (std::vector<unsigned char> f0, std::vector<unsigned char> f1)> make;
        // Needed for the replay case, where the first copy is valid and must move the receive
        // counter before the second copy is tried.
        int framesReadFirst; // frames that must open before the bad one
    };

    auto flip = [] (size_t offset)
    {
        return [offset] (std::vector<unsigned char> f0, std::vector<unsigned char>)
        {
            // An offset past the end lands on the last byte, so flip (1000) hits the tag without
            // knowing the frame's size.
            f0[offset < f0.size() ? offset : f0.size() - 1] ^= 0x01;
            return f0;
        };
    };
    auto concat = [] (std::vector<unsigned char> a, const std::vector<unsigned char>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    };

    // Offsets count from the start of the frame: 0 is in L, 4 starts the inner length, 8 the type
    // and 10 the payload. L is sent in the clear; flipping its lowest bit turns 41 into 40, so the
    // reader takes one byte too few and the tag no longer matches. The last two cases use intact
    // frames at the wrong count: f0 again when f1 is due, and f1 when f0 is due.
    const Case cases[] = {
        { "length byte", flip (0), 0 },
        { "inner length", flip (4), 0 },
        { "type", flip (8), 0 },
        { "ciphertext", flip (12), 0 },
        { "tag", flip (1000), 0 },
        { "replayed frame", [&] (auto f0, auto) { return concat (f0, f0); }, 1 },
        { "swapped frames", [&] (auto f0, auto f1) { return concat (f1, f0); }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SecureSession host, musician;
        makeSessionPair (host, musician);
        const auto f0 = sealedFrame (host, 7, "first frame payload");
        const auto f1 = sealedFrame (host, 7, "second frame payload");
        const auto bytes = c.make (f0, f1);

        MemoryByteStream in (bytes.data(), bytes.size());
        Message message;
        for (int i = 0; i < c.framesReadFirst; ++i)
            ASSERT_TRUE (readMessage (in, message, &musician));

        // Taken after the good frames, so it is 1 for the replay and 0 for the other cases. A
        // refused frame must not move it, or the two sides would fall out of step.
        const auto counterBefore = musician.receiveCounter;
        EXPECT_FALSE (readMessage (in, message, &musician));
        EXPECT_EQ (musician.receiveCounter, counterBefore);
    }
}

TEST (SealedFrame, InnerLengthThatDisagreesIsRefusedDespiteAValidTag)
{
    SecureSession host, musician;
    makeSessionPair (host, musician);

    // Inner block announcing 5 payload bytes, carrying 4.
    unsigned char inner[6 + 4] = { 5, 0, 0, 0, 1, 0, 'a', 'b', 'c', 'd' };
    std::vector<unsigned char> frame (4 + sizeof (inner) + 16);
    putLength (frame, static_cast<juce::uint32> (frame.size() - 4));
    // Sealing by hand goes round sendBinary, which would write a matching length. The tag is valid
    // and L is 26, leaving room for 4 payload bytes, so the announced 5 is the sole reason to
    // refuse.
    host.seal (inner, sizeof (inner), frame.data() + 4);

    MemoryByteStream in (frame.data(), frame.size());
    Message message;
    EXPECT_FALSE (readMessage (in, message, &musician));
}

TEST (SealedFrame, LengthEdges)
{
    // One pair serves every block below. The genuine frames later on open only because the refused
    // lengths and the cut-off frame before them left the musician's counter where it was.
    SecureSession host, musician;
    makeSessionPair (host, musician);
    Message message;

    // The accepted range runs from 22, an empty payload, to 0x6000016, the largest payload plus
    // 22. 21 and 0x6000017 lie just outside it; 0xffffffff would show a sum that wraps round.
    for (juce::uint32 refused : { 0u, 16u, 21u, 0x6000017u, 0xffffffffu })
    {
        SCOPED_TRACE (refused);
        std::vector<unsigned char> bytes (64, 0);
        putLength (bytes, refused);
        MemoryByteStream in (bytes.data(), bytes.size());
        EXPECT_FALSE (readMessage (in, message, &musician));
        EXPECT_EQ (in.readPosition, 4u) << "nothing is read after the length";
    }

    {
        SCOPED_TRACE ("L = 22: an empty payload");
        const auto frame = sealedFrame (host, 9, "");
        ASSERT_EQ (frame.size(), 26u);
        MemoryByteStream in (frame.data(), frame.size());
        ASSERT_TRUE (readMessage (in, message, &musician));
        EXPECT_EQ (message.type, 9);
        EXPECT_EQ (message.payload.getSize(), 0u);
    }

    {
        SCOPED_TRACE ("a 96 MiB announcement backed by a few bytes reserves no 96 MiB");
        std::vector<unsigned char> bytes (100, 0);
        putLength (bytes, 0x6000016u);
        MemoryByteStream in (bytes.data(), bytes.size());
        EXPECT_FALSE (readMessage (in, message, &musician));
        // The reader has to ask for the body in pieces, so a peer's claimed length alone cannot
        // make it request a huge block at once.
        EXPECT_LE (in.largestReadRequest, static_cast<size_t> (transferChunkSize) + 64);
    }

    {
        SCOPED_TRACE ("L = 0x6000016: the largest payload");
        std::string big (maxPayloadSize, '\0');
        // Marks both ends, so a payload that is shifted or loses its last piece does not pass as a
        // run of equal bytes.
        big.front() = 'A';
        big.back() = 'Z';
        auto frame = sealedFrame (host, 13, big);
        big.clear();
        ASSERT_EQ (frame.size(), static_cast<size_t> (maxPayloadSize) + 26);
        MemoryByteStream in (frame.data(), frame.size());
        frame.clear();
        ASSERT_TRUE (readMessage (in, message, &musician));
        ASSERT_EQ (message.payload.getSize(), static_cast<size_t> (maxPayloadSize));
        EXPECT_EQ (message.payload[0], 'A');
        EXPECT_EQ (message.payload[maxPayloadSize - 1], 'Z');
    }
}

TEST (SealedFrame, ShortReadsAndFailedWritesReportFalse)
{
    SecureSession host, musician;
    makeSessionPair (host, musician);
    const auto frame = sealedFrame (host, 3, "payload");

    // The cuts fall before the length, inside it, right after it and one byte before the end of
    // the tag.
    for (size_t cut : { size_t{ 0 }, size_t{ 2 }, size_t{ 4 }, frame.size() - 1 })
    {
        SCOPED_TRACE (cut);
        MemoryByteStream in (frame.data(), cut);
        Message message;
        EXPECT_FALSE (readMessage (in, message, &musician));
        EXPECT_EQ (musician.receiveCounter, 0u);
    }

    MemoryByteStream out;
    out.failWrites = true;
    EXPECT_FALSE (sendBinary (out, 3, "x", 1, &host));
}

TEST (SealedFrame, SealAndOpenWorkInPlace)
{
    SecureSession a, b;
    makeSessionPair (a, b);
    // Copied before a seals anything, so both hold the same keys and send counter; a copy made
    // afterwards would seal at the next count and give other bytes.
    SecureSession a2 = a;

    const std::string plain = "in place and out of place agree";
    std::vector<unsigned char> separate (plain.size() + 16), inPlace (plain.begin(), plain.end());
    // seal writes 16 bytes more than it is given, so the buffer must have room for the tag behind
    // the text.
    inPlace.resize (plain.size() + 16);
    a.seal (plain.data(), plain.size(), separate.data());
    a2.seal (inPlace.data(), plain.size(), inPlace.data());
    EXPECT_EQ (separate, inPlace);

    ASSERT_TRUE (b.open (inPlace.data(), inPlace.size(), inPlace.data()));
    EXPECT_EQ (std::string (inPlace.begin(), inPlace.begin() + static_cast<std::ptrdiff_t> (plain.size())), plain);

    // One byte less than a tag, so there is nothing that could be opened. The counter stays at the
    // 1 left by the successful open above.
    unsigned char tooShort[15]{};
    EXPECT_FALSE (b.open (tooShort, sizeof (tooShort), tooShort));
    EXPECT_EQ (b.receiveCounter, 1u);
}

TEST (SecureSessionState, NewAndResetSessionsAreAllZero)
{
    SecureSession fresh;
    SecureSession used;
    SecureSession other;
    // Fills in keys and the established flag, and the counters are set by hand, so that reset has
    // something to clear in every field checked below.
    makeSessionPair (used, other);
    used.sendCounter = 5;
    used.receiveCounter = 9;
    used.reset();

    for (const auto* s : { &fresh, &used })
    {
        EXPECT_FALSE (s->established);
        EXPECT_EQ (s->sendCounter, 0u);
        EXPECT_EQ (s->receiveCounter, 0u);
        for (size_t i = 0; i < frameKeySize; ++i)
            EXPECT_EQ (s->sendKey[i] | s->receiveKey[i], 0);
    }

    // A session that is not established selects the plain form.
    MemoryByteStream out;
    // The session pointer is not null here; the cleared established flag is what makes sendBinary
    // write a six-byte header and bare payload with no tag.
    ASSERT_TRUE (sendBinary (out, 2, "ab", 2, &used));
    EXPECT_EQ (out.bytes, (std::vector<unsigned char>{ 2, 0, 0, 0, 2, 0, 'a', 'b' }));
}
