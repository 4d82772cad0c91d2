/*
 * Agrees on a pair of frame keys with the peer over a plain stream. A fresh secret gives the
 * public key that is sent; the peer's key and that secret give a shared value, which is hashed
 * with both public keys and split into one key per direction. The socket overload only wraps the
 * socket in a SocketByteStream and runs the same steps.
 */
#include "net/wire/KeyExchange.h"

#include <cstring>
#include <sodium.h>

#include "net/wire/SocketByteStream.h"

namespace corvala
{
namespace
{
static_assert (publicKeySize == crypto_scalarmult_BYTES);
static_assert (secretKeySize == crypto_scalarmult_SCALARBYTES);

/** Wipes its bytes however the owning function leaves. */
template <size_t size>
struct WipedBytes
{
    unsigned char bytes[size]{};
    WipedBytes() = default;
    WipedBytes (const WipedBytes&) = delete;
    WipedBytes& operator= (const WipedBytes&) = delete;
    ~WipedBytes() { sodium_memzero (bytes, size); }
};
} // namespace

bool performKeyExchange (ByteStream& stream, bool isHost, SecureSession& session, const RandomSource& random)
{
    // Cleared before the first step that can fail, so a session used earlier isn't still marked
    // established after an early return.
    session.established = false;

    if (!initialiseCrypto())
        return false;

    WipedBytes<secretKeySize> secretKey;
    if (!random (secretKey.bytes, secretKeySize))
        return false;

    unsigned char ownPublic[publicKeySize];
    unsigned char peerPublic[publicKeySize];
    if (crypto_scalarmult_base (ownPublic, secretKey.bytes) != 0)
        return false;

    // Both ends send first; if both read first, each would wait for the other's key.
    if (!stream.writeAll (ownPublic, publicKeySize))
        return false;

    if (!stream.readExactly (peerPublic, publicKeySize))
        return false;

    // A low-order peer key gives an all-zero secret that anyone could compute: no honest peer sends one.
    WipedBytes<sharedSecretSize> shared;
    if (crypto_scalarmult (shared.bytes, secretKey.bytes, peerPublic) != 0)
        return false;

    sodium_memzero (secretKey.bytes, secretKeySize);

    // The host's public key goes before the musician's on both ends, whichever is the own one, so
    // the two ends hash the same bytes.
    WipedBytes<sharedSecretSize + 2 * publicKeySize> transcript;
    std::memcpy (transcript.bytes, shared.bytes, sharedSecretSize);
    std::memcpy (transcript.bytes + sharedSecretSize, isHost ? ownPublic : peerPublic, publicKeySize);
    std::memcpy (transcript.bytes + sharedSecretSize + publicKeySize, isHost ? peerPublic : ownPublic, publicKeySize);
    sodium_memzero (shared.bytes, sharedSecretSize);

    WipedBytes<keyHashSize> hash;
    crypto_generichash (hash.bytes, keyHashSize, transcript.bytes, sizeof (transcript.bytes), nullptr, 0);

    // The first half keys host-to-musician frames, the second half musician-to-host frames.
    const auto* hostToMusician = hash.bytes;
    const auto* musicianToHost = hash.bytes + frameKeySize;
    // The ends pick opposite halves, so the key the host sends with is the one the musician
    // receives with.
    std::memcpy (session.sendKey, isHost ? hostToMusician : musicianToHost, frameKeySize);
    std::memcpy (session.receiveKey, isHost ? musicianToHost : hostToMusician, frameKeySize);

    session.sendCounter = 0;
    session.receiveCounter = 0;
    session.established = true;
    return true;
}

bool performKeyExchange (juce::StreamingSocket& socket, bool isHost, SecureSession& session)
{
    SocketByteStream stream (socket);
    return performKeyExchange (stream, isHost, session);
}
} // namespace corvala
