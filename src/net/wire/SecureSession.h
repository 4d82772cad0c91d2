#pragma once

#include <cstddef>
#include <cstdint>

namespace corvala
{
constexpr size_t publicKeySize = 32;
constexpr size_t secretKeySize = 32;
constexpr size_t sharedSecretSize = 32;
constexpr size_t frameKeySize = 32;
constexpr size_t keyHashSize = 64;
constexpr size_t nonceSize = 24;
constexpr size_t tagSize = 16;

/** The channel state of one connection: one key and one frame counter per direction.
    The n-th frame of a direction (from 0) is sealed and opened with counter n, so a lost, repeated or
    reordered frame fails to open. A new or reset session is all zero and not established. */
struct SecureSession
{
    uint8_t sendKey[frameKeySize]{};
    uint8_t receiveKey[frameKeySize]{};
    uint64_t sendCounter = 0;
    uint64_t receiveCounter = 0;
    bool established = false;

    /** Writes size bytes of ciphertext and then the 16-byte tag to out, with the send key and counter,
        and advances the send counter. out needs room for size + 16 bytes; it may be the same as plain. */
    void seal (const void* plain, size_t size, void* out);

    /** Checks the tag (the last 16 bytes) and decrypts the rest into out (room for size - 16 bytes;
        may be the same as sealed). Advances the receive counter only on success. */
    bool open (const void* sealed, size_t size, void* out);

    /** Wipes the keys and returns to the new, not established state. */
    void reset();
};

/** Prepares libsodium once per process (thread-safe); later calls are cheap. */
bool initialiseCrypto();
} // namespace corvala
