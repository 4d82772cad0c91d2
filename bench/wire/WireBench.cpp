// Sealing and opening throughput of the wire functions against bare AEAD on the same buffers, and the
// cost of one audio frame end to end (build, seal, frame, read, open, parse). Prints figures only.
#include <chrono>
#include <cstdio>
#include <sodium.h>

#include "net/wire/AudioChunk.h"
#include "net/wire/Wire.h"
#include "support/MemoryByteStream.h"

using namespace corvala;
using Clock = std::chrono::steady_clock;

namespace
{
double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// The keys are crossed: what a sends with, b receives with, and the reverse. With both sides
// marked established, frames can pass without a handshake.
void makeSessionPair (SecureSession& a, SecureSession& b)
{
    randombytes_buf (a.sendKey, frameKeySize);
    randombytes_buf (a.receiveKey, frameKeySize);
    std::memcpy (b.receiveKey, a.sendKey, frameKeySize);
    std::memcpy (b.sendKey, a.receiveKey, frameKeySize);
    a.established = b.established = true;
}

/** MB/s of payload sealed by sendBinary and opened by readMessage. */
double throughWireFunctions (const juce::MemoryBlock& payload, int rounds)
{
    // New sessions for each call, so both ends start from the same state and no run depends on an
    // earlier one.
    SecureSession sender, receiver;
    makeSessionPair (sender, receiver);
    tambrel::test::MemoryByteStream pipe;
    Message message;

    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
    {
        // Sender and receiver take turns on one thread through the memory pipe. The read is
        // attempted only after a successful send, and a failure ends the program, since a rate
        // from a broken round trip would mean nothing.
        if (!sendBinary (pipe, MessageType::stemData, payload.getData(), static_cast<int> (payload.getSize()),
                         &sender) ||
            !readMessage (pipe, message, &receiver))
        {
            std::fprintf (stderr, "round trip failed\n");
            std::exit (1);
        }
        pipe.compact();
    }
    // Payload bytes count once per round, without framing or tag. bareAead counts the same way,
    // which is what makes the ratio of the two meaningful.
    return static_cast<double> (payload.getSize()) * rounds / secondsSince (start) / 1.0e6;
}

/** MB/s of bare XChaCha20-Poly1305 seal and open of the same payload size. */
double bareAead (const juce::MemoryBlock& payload, int rounds)
{
    unsigned char key[32], nonce[24]{};
    randombytes_buf (key, sizeof (key));
    // The sealed buffer is 16 bytes longer than the payload because the Poly1305 tag is appended
    // to the ciphertext. Both buffers are allocated before the clock starts.
    std::vector<unsigned char> sealed (payload.getSize() + 16), opened (payload.getSize());

    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
    {
        nonce[0] = static_cast<unsigned char> (i);
        crypto_aead_xchacha20poly1305_ietf_encrypt (sealed.data(), nullptr,
                                                    static_cast<const unsigned char*> (payload.getData()),
                                                    payload.getSize(), nullptr, 0, nullptr, nonce, key);
        // Decryption returns non-zero when the tag does not match, so each round is checked as
        // well as timed.
        if (crypto_aead_xchacha20poly1305_ietf_decrypt (opened.data(), nullptr, nullptr, sealed.data(), sealed.size(),
                                                        nullptr, 0, nonce, key) != 0)
            std::exit (1);
    }
    return static_cast<double> (payload.getSize()) * rounds / secondsSince (start) / 1.0e6;
}

double audioFrameMicroseconds (int rounds)
{
    SecureSession sender, receiver;
    makeSessionPair (sender, receiver);
    tambrel::test::MemoryByteStream pipe;
    Message message;
    std::vector<float> block (512);
    // A sine at 0.05 radians per sample, about four cycles over the 512 samples, gives the frame
    // signal-like content.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float> (std::sin (static_cast<double> (i) * 0.05));
    std::vector<float> received (512);

    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
    {
        // Building the chunk is inside the timed loop on purpose, as it is part of the frame's
        // cost. Positions advance by 512 samples per round and reach 10,239,488 at 20,000 rounds,
        // well within an int.
        const auto chunk = makeAudioChunk (i * 512, block.data(), 512);
        juce::int64 position = 0;
        const juce::int16* samples = nullptr;
        int count = 0;
        // The order matters: each step uses what the one before it produced, and the || chain
        // stops at the first failure.
        if (!sendBinary (pipe, MessageType::jamAudio, chunk.getData(), static_cast<int> (chunk.getSize()), &sender) ||
            !readMessage (pipe, message, &receiver) || !parseAudioChunk (message, position, samples, count))
            std::exit (1);
        // Converting back to float belongs to the measured cost too. A sample of 32767 becomes 1.0
        // and one of 16384 about 0.5.
        for (int s = 0; s < count; ++s)
            received[static_cast<size_t> (s)] = readChunkSample (samples, s) / 32767.0f;
        pipe.compact();
    }
    // Average time per frame: 0.2 s for 20,000 rounds would be 10 microseconds.
    return secondsSince (start) * 1.0e6 / rounds;
}
} // namespace

int main()
{
    // libsodium has to be initialised before the random fills and the sealing below.
    if (!initialiseCrypto())
        return 1;

    // The false argument skips clearing the memory, which the random fill overwrites at once.
    juce::MemoryBlock fileChunk (static_cast<size_t> (transferChunkSize), false);
    randombytes_buf (fileChunk.getData(), fileChunk.getSize());
    // 1032 bytes, the 512 samples taking two bytes each. Random content will do, because
    // throughWireFunctions does not parse the payload as audio.
    juce::MemoryBlock audioPayload (8 + 2 * 512, false);
    randombytes_buf (audioPayload.getData(), audioPayload.getSize());

    // Warm up caches and the allocator, then take the best of several runs.
    throughWireFunctions (fileChunk, 50);
    bareAead (fileChunk, 50);

    double ours = 0, bare = 0, oursAudio = 0, bareAudio = 0;
    for (int run = 0; run < 5; ++run)
    {
        // Other load on the machine can only slow a run down, so the highest rate is the closest
        // to the true cost. Wire and bare runs alternate, so a slow spell tends to affect both
        // sides of the ratio.
        ours = std::max (ours, throughWireFunctions (fileChunk, 400));
        bare = std::max (bare, bareAead (fileChunk, 400));
        oursAudio = std::max (oursAudio, throughWireFunctions (audioPayload, 20000));
        bareAudio = std::max (bareAudio, bareAead (audioPayload, 20000));
    }

    // A ratio of 0.900 means the wire functions reach nine tenths of the bare cipher's speed. The
    // two bests may come from different runs.
    std::printf ("file chunks (256 KiB): wire %.1f MB/s, bare AEAD %.1f MB/s, ratio %.3f\n", ours, bare, ours / bare);
    std::printf ("audio chunks (512 samples): wire %.1f MB/s, bare AEAD %.1f MB/s, ratio %.3f\n", oursAudio, bareAudio,
                 oursAudio / bareAudio);
    std::printf ("audio frame end to end: %.2f us\n", audioFrameMicroseconds (20000));
    return 0;
}
