/*
 * Seals and opens frames with XChaCha20-Poly1305, turning each direction's counter into the nonce.
 * The nonce does not travel with the frame, so both ends must count alike and frames have to be
 * opened in the order they were sealed. The keys must be set before the first frame; reset zeroes
 * them together with the counters.
 */
#include "net/wire/SecureSession.h"

#include <sodium.h>

namespace corvala
{
namespace
{
void makeNonce (uint64_t counter, unsigned char (&nonce)[nonceSize])
{
    // Counter 258 gives the bytes 2, 1 and then zeros. The i < 8 test also keeps the shift below
    // 64 bits, where it is defined.
    for (size_t i = 0; i < nonceSize; ++i)
        nonce[i] = i < 8 ? static_cast<unsigned char> (counter >> (8 * i)) : 0;
}

static_assert (nonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert (tagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert (frameKeySize == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
} // namespace

bool initialiseCrypto()
{
    // sodium_init also picks the fastest cipher implementations for this CPU.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void SecureSession::seal (const void* plain, size_t size, void* out)
{
    initialiseCrypto();
    unsigned char nonce[nonceSize];
    // The counter moves on even if the frame is never sent, because a nonce must not repeat under
    // one key.
    makeNonce (sendCounter++, nonce);

    crypto_aead_xchacha20poly1305_ietf_encrypt (static_cast<unsigned char*> (out), nullptr,
                                                static_cast<const unsigned char*> (plain), size, nullptr, 0, nullptr,
                                                nonce, sendKey);
}

bool SecureSession::open (const void* sealed, size_t size, void* out)
{
    if (size < tagSize)
        return false;

    initialiseCrypto();
    unsigned char nonce[nonceSize];
    makeNonce (receiveCounter, nonce);

    if (crypto_aead_xchacha20poly1305_ietf_decrypt (static_cast<unsigned char*> (out), nullptr, nullptr,
                                                    static_cast<const unsigned char*> (sealed), size, nullptr, 0, nonce,
                                                    receiveKey) != 0)
        return false;

    ++receiveCounter;
    return true;
}

void SecureSession::reset()
{
    sodium_memzero (sendKey, sizeof (sendKey));
    sodium_memzero (receiveKey, sizeof (receiveKey));
    sendCounter = 0;
    receiveCounter = 0;
    established = false;
}
} // namespace corvala
