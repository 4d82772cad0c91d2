#pragma once

#include <juce_core/juce_core.h>

#include "net/wire/ByteStream.h"
#include "net/wire/KeyExchange.h"
#include "net/wire/Message.h"
#include "net/wire/MessageType.h"
#include "net/wire/SecureSession.h"

namespace corvala
{
/** The largest payload a reader accepts (96 MiB). */
constexpr juce::uint32 maxPayloadSize = 0x6000000;

/** Bytes a frame adds to its payload: the plain header, and the sealed frame's length, inner header and tag. */
constexpr size_t plainHeaderSize = 6;
constexpr size_t sealedFrameOverhead = 4 + plainHeaderSize + tagSize;

/*  Frames, integers little-endian.
    Plain (no established session):  N (uint32) | type (uint16) | payload (N)
    Sealed (established session):    L = N + 22 (uint32) | seal (N (uint32) | type (uint16) | payload) | tag (16)

    A null session, or one not established, selects the plain form. Every function returns false on failure,
    which ends the connection; none throws or logs. A session's send half is shared by every sender on the
    connection, so each whole send runs under the connection's send lock. */

/** Writes every byte; fails when the socket errors, is closed, or takes no byte for 10 seconds. */
bool writeAll (juce::StreamingSocket& socket, const void* data, int size);

/** Sends one message with a raw payload, as one write when sealed. */
bool sendBinary (juce::StreamingSocket& socket, juce::uint16 type, const void* data, int size, SecureSession* session);
bool sendBinary (ByteStream& stream, juce::uint16 type, const void* data, int size, SecureSession* session);

/** Sends value as one-line JSON text (UTF-8, no terminator, at most 15 decimal places). */
bool sendJson (juce::StreamingSocket& socket, juce::uint16 type, const juce::var& value, SecureSession* session);
bool sendJson (ByteStream& stream, juce::uint16 type, const juce::var& value, SecureSession* session);

/** Blocks until one whole frame has been read into message (type and payload replaced). False on a short
    read, a frame whose payload would exceed maxPayloadSize, a failed tag or a disagreeing inner length.
    The payload buffer grows as bytes arrive, never to the announced size up front. */
bool readMessage (juce::StreamingSocket& socket, Message& message, SecureSession* session);
bool readMessage (ByteStream& stream, Message& message, SecureSession* session);

/** The same with a tighter bound: a frame whose payload would exceed maxPayload (at most
    maxPayloadSize) is refused before its body is read, and oversized tells that this was the reason. */
bool readMessage (juce::StreamingSocket& socket, Message& message, SecureSession* session, size_t maxPayload,
                  bool& oversized);
bool readMessage (ByteStream& stream, Message& message, SecureSession* session, size_t maxPayload, bool& oversized);

/** Reads one LF-terminated text line, byte by byte, dropping CRs. False when the stream ends or maxLength
    bytes are stored before the LF (so a line holds at most maxLength - 1 bytes); line is then unchanged.
    Bytes after the LF stay unread. */
bool readLine (juce::StreamingSocket& socket, juce::String& line, int maxLength);
bool readLine (ByteStream& stream, juce::String& line, int maxLength);

// The same sends, typed.
inline bool sendBinary (juce::StreamingSocket& socket, MessageType type, const void* data, int size,
                        SecureSession* session)
{
    return sendBinary (socket, static_cast<juce::uint16> (type), data, size, session);
}

inline bool sendJson (juce::StreamingSocket& socket, MessageType type, const juce::var& value, SecureSession* session)
{
    return sendJson (socket, static_cast<juce::uint16> (type), value, session);
}

inline bool sendBinary (ByteStream& stream, MessageType type, const void* data, int size, SecureSession* session)
{
    return sendBinary (stream, static_cast<juce::uint16> (type), data, size, session);
}

inline bool sendJson (ByteStream& stream, MessageType type, const juce::var& value, SecureSession* session)
{
    return sendJson (stream, static_cast<juce::uint16> (type), value, session);
}
} // namespace corvala
