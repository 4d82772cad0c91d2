#pragma once

#include <juce_core/juce_core.h>

#include "net/wire/ByteStream.h"
#include "net/wire/SecureSession.h"
#include "platform/SystemRandom.h"

namespace corvala
{
/** Runs the anonymous X25519 key exchange right after the connection is made and fills session with
    the two direction keys. Both ends write their public key before reading the peer's. isHost is true on
    the host's end. False (session not established) on a failing random source, a failed write, a stream
    that ends before 32 bytes, or a peer key of low order. */
bool performKeyExchange (juce::StreamingSocket& socket, bool isHost, SecureSession& session);

/** The same over any stream, with the secret key drawn from random (tests pass a fixed source). */
bool performKeyExchange (ByteStream& stream, bool isHost, SecureSession& session,
                         const RandomSource& random = fillSystemRandom);
} // namespace corvala
