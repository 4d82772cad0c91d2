/*
 * Turns messages into frames on a byte stream and back, plain or sealed depending on the session
 * passed in. The socket overloads wrap the socket in a short-lived SocketByteStream and call the
 * stream overloads, which do the framing. JSON goes out through sendBinary like a raw payload, and
 * message reads meet in the readMessage that takes a bound, which checks the announced size before
 * the body is read. A failed read can stop in the middle of a frame, so the stream has no known
 * frame boundary afterwards.
 */
#include "net/wire/Wire.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "net/wire/SocketByteStream.h"
#include "peer/PeerJson.h"
#include "peer/TolerantUtf8.h"

namespace corvala
{
namespace
{
// Frames up to this size are read into one allocation; larger ones grow as their bytes arrive, so a
// length prefix alone never makes us reserve more (anyone reaching the port could send one).
constexpr size_t initialReadCapacity = static_cast<size_t> (transferChunkSize) + 64;

void putUint32 (unsigned char* out, juce::uint32 v) noexcept
{
    // Shifting makes the layout independent of the host's byte order: 0x01020304 is written as 04
    // 03 02 01.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char> (v >> (8 * i));
}

void putUint16 (unsigned char* out, juce::uint16 v) noexcept
{
    out[0] = static_cast<unsigned char> (v);
    out[1] = static_cast<unsigned char> (v >> 8);
}

juce::uint32 getUint32 (const unsigned char* in) noexcept
{
    return static_cast<juce::uint32> (in[0]) | (static_cast<juce::uint32> (in[1]) << 8) |
           (static_cast<juce::uint32> (in[2]) << 16) | (static_cast<juce::uint32> (in[3]) << 24);
}

juce::uint16 getUint16 (const unsigned char* in) noexcept
{
    return static_cast<juce::uint16> (in[0] | (in[1] << 8));
}

bool isSealed (const SecureSession* session) noexcept
{
    return session != nullptr && session->established;
}

/** Reads total bytes into block (resized to total), growing it as the bytes arrive. */
bool readGrowing (ByteStream& stream, juce::MemoryBlock& block, size_t total)
{
    size_t capacity = std::min (total, initialReadCapacity);
    size_t have = 0;
    block.setSize (capacity, false);

    while (have < total)
    {
        // True on each pass after the first, since every piece fills the block. The capacity then
        // doubles up to total, so a frame of three times the initial capacity grows in steps of 1,
        // 2 and 3 times, and setSize keeps the bytes already read.
        if (have == capacity)
        {
            capacity = std::min (total, capacity * 2);
            block.setSize (capacity, false);
        }

        const auto piece = capacity - have;
        if (!stream.readExactly (static_cast<char*> (block.getData()) + have, piece))
            return false;
        have += piece;
    }

    return true;
}

bool sendSealed (ByteStream& stream, juce::uint16 type, const void* data, size_t size, SecureSession& session)
{
    // Length, inner header and payload are assembled in one buffer and sealed in place, so the
    // whole frame goes out with one write.
    juce::HeapBlock<unsigned char> frame (size + sealedFrameOverhead);
    // The outer length counts what follows it: a 10-byte payload makes a 36-byte frame with 32
    // here and 10 in the inner header.
    putUint32 (frame, static_cast<juce::uint32> (size + sealedFrameOverhead - 4));
    putUint32 (frame + 4, static_cast<juce::uint32> (size));
    putUint16 (frame + 8, type);
    if (size > 0)
        std::memcpy (frame + 4 + plainHeaderSize, data, size);

    // The outer length stays readable because the receiver needs it to know how much to read. The
    // tag lands in the last 16 bytes of the buffer, which the overhead reserved.
    session.seal (frame + 4, size + plainHeaderSize, frame + 4);
    return stream.writeAll (frame, size + sealedFrameOverhead);
}

bool readSealed (ByteStream& stream, Message& message, SecureSession& session, size_t maxPayload, bool& oversized)
{
    unsigned char prefix[4];
    if (!stream.readExactly (prefix, sizeof (prefix)))
        return false;

    const auto length = getUint32 (prefix);
    // A length of 32 gives a payload of 10, while 21 wraps to 4294967295, above any bound
    // readMessage passes on.
    const auto payloadSize = static_cast<juce::uint32> (length - (sealedFrameOverhead - 4));
    if (payloadSize > maxPayload)
    {
        // A length below the frame's own overhead wraps round to a huge size: malformed, not oversized.
        oversized = length >= sealedFrameOverhead - 4;
        return false;
    }

    juce::MemoryBlock frame;
    if (!readGrowing (stream, frame, length))
        return false;

    auto* bytes = static_cast<unsigned char*> (frame.getData());
    if (!session.open (bytes, length, bytes))
        return false;

    // The outer length is not covered by the tag but the inner one is, so the two must agree
    // before the payload is copied out. Up to here message is untouched, and a failed sealed read
    // leaves it as it was.
    if (getUint32 (bytes) != payloadSize)
        return false;

    message.type = getUint16 (bytes + 4);
    message.payload.replaceAll (bytes + plainHeaderSize, payloadSize);
    return true;
}

bool readPlain (ByteStream& stream, Message& message, size_t maxPayload, bool& oversized)
{
    unsigned char header[plainHeaderSize];
    if (!stream.readExactly (header, sizeof (header)))
        return false;

    const auto payloadSize = getUint32 (header);
    if (payloadSize > maxPayload)
    {
        oversized = true;
        return false;
    }

    // The type is stored before the body arrives, so unlike a sealed read, a plain one that fails
    // in the body leaves message partly changed.
    message.type = getUint16 (header + 4);
    if (payloadSize == 0)
    {
        message.payload.reset();
        return true;
    }

    return readGrowing (stream, message.payload, payloadSize);
}
} // namespace

bool writeAll (juce::StreamingSocket& socket, const void* data, int size)
{
    // A negative size would become a huge one in the cast to size_t below.
    if (size < 0)
        return false;

    SocketByteStream stream (socket);
    return stream.writeAll (data, static_cast<size_t> (size));
}

bool sendBinary (ByteStream& stream, juce::uint16 type, const void* data, int size, SecureSession* session)
{
    // The frame's length fields are 32-bit; a size that cannot be framed is refused.
    if (size < 0 || (size > 0 && data == nullptr) ||
        static_cast<size_t> (size) > static_cast<size_t> (INT_MAX) - sealedFrameOverhead)
        return false;

    const auto payloadSize = static_cast<size_t> (size);

    if (isSealed (session))
        return sendSealed (stream, type, data, payloadSize, *session);

    unsigned char header[plainHeaderSize];
    putUint32 (header, static_cast<juce::uint32> (payloadSize));
    putUint16 (header + 4, type);

    // A plain frame takes two writes. Another sender getting in between them would put its bytes
    // where the receiver expects this payload, which is why the send lock has to span the whole
    // call.
    if (!stream.writeAll (header, sizeof (header)))
        return false;

    return payloadSize == 0 || stream.writeAll (data, payloadSize);
}

bool sendBinary (juce::StreamingSocket& socket, juce::uint16 type, const void* data, int size, SecureSession* session)
{
    SocketByteStream stream (socket);
    return sendBinary (stream, type, data, size, session);
}

bool sendJson (ByteStream& stream, juce::uint16 type, const juce::var& value, SecureSession* session)
{
    // The text is kept in a local because toRawUTF8 points into it and must stay valid until the
    // send returns.
    const auto text = toPeerJsonText (value, true);
    const auto size = text.getNumBytesAsUTF8();
    return sendBinary (stream, type, text.toRawUTF8(), static_cast<int> (size), session);
}

bool sendJson (juce::StreamingSocket& socket, juce::uint16 type, const juce::var& value, SecureSession* session)
{
    SocketByteStream stream (socket);
    return sendJson (stream, type, value, session);
}

bool readMessage (ByteStream& stream, Message& message, SecureSession* session, size_t maxPayload, bool& oversized)
{
    oversized = false;
    // The clamp keeps a caller from raising the limit, and readSealed relies on it to refuse a
    // wrapped payload size.
    maxPayload = std::min (maxPayload, static_cast<size_t> (maxPayloadSize));
    return isSealed (session) ? readSealed (stream, message, *session, maxPayload, oversized)
                              : readPlain (stream, message, maxPayload, oversized);
}

bool readMessage (juce::StreamingSocket& socket, Message& message, SecureSession* session, size_t maxPayload,
                  bool& oversized)
{
    // SocketByteStream buffers nothing, so one made for a single call loses no bytes when it goes
    // away.
    SocketByteStream stream (socket);
    return readMessage (stream, message, session, maxPayload, oversized);
}

bool readMessage (ByteStream& stream, Message& message, SecureSession* session)
{
    bool oversized = false;
    return readMessage (stream, message, session, maxPayloadSize, oversized);
}

bool readMessage (juce::StreamingSocket& socket, Message& message, SecureSession* session)
{
    SocketByteStream stream (socket);
    return readMessage (stream, message, session);
}

bool readLine (ByteStream& stream, juce::String& line, int maxLength)
{
    juce::MemoryOutputStream stored;

    for (;;)
    {
        char byte = 0;
        // Reading ahead would swallow the start of whatever follows the line, such as the first
        // frame.
        if (!stream.readExactly (&byte, 1))
            return false;

        if (byte == '\n')
        {
            line = decodeUtf8Tolerantly (stored.getData(), stored.getDataSize());
            return true;
        }

        if (byte == '\r')
            continue;

        // The byte is stored before the length test, so with maxLength 4 the line "abc" passes and
        // a fourth byte fails at once, without waiting for the LF. CRs are skipped earlier and do
        // not count.
        stored.writeByte (byte);
        if (static_cast<juce::int64> (stored.getDataSize()) >= maxLength)
            return false;
    }
}

bool readLine (juce::StreamingSocket& socket, juce::String& line, int maxLength)
{
    SocketByteStream stream (socket);
    return readLine (stream, line, maxLength);
}
} // namespace corvala
