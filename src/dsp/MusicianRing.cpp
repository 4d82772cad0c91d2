/*
 * Stores received 16-bit blocks as floats at their absolute sample positions and hands them out
 * once, leaving silence behind. write and readAndClear share readEnd under ringLock, which lets a
 * write discard samples whose turn has passed.
 */
#include "dsp/MusicianRing.h"

#include <limits>

#include "dsp/SampleCodec.h"

namespace corvala
{
int MusicianRing::sizeForRate (double songRate)
{
    // At 48 kHz, 30 s are 1440000 samples, which gives a ring of 2097152. A power of two lets the
    // mask replace a modulo.
    const auto wanted = juce::jmax ((juce::int64) headroom * 2, (juce::int64) (30.0 * songRate));
    int s = 1;
    while (s < wanted)
        s <<= 1;
    return s;
}

MusicianRing::MusicianRing (double songRate)
    : size (sizeForRate (songRate))
    , mask ((juce::int64) size - 1)
    , ring (new float[(size_t) size]())
    , scratch (new float[(size_t) maxBlockSamples]())
{
}

void MusicianRing::write (juce::int64 index, const juce::int16* samples, int count, juce::int64 floor)
{
    // The index test keeps index + count from overflowing.
    if (samples == nullptr || count <= 0 || count > maxBlockSamples ||
        index > std::numeric_limits<juce::int64>::max() - count)
        return;

    const juce::ScopedLock writing (writeLock);
    constexpr float scale = 1.0f / 32768.0f;
    for (int k = 0; k < count; ++k)
        scratch[(size_t) k] = (float) readChunkSample (samples, k) * scale;

    const auto end = index + count;
    float peak = 0.0f;
    {
        const juce::SpinLock::ScopedLockType lock (ringLock);
        const auto effectiveFloor = juce::jmax (floor, readEnd);
        const auto start = juce::jmax (index, effectiveFloor);
        // The span is measured from the floor, not from the block's start, so no accepted sample
        // can wrap onto an unread slot.
        if (start >= end || end - effectiveFloor > (juce::int64) size - headroom)
            return;

        for (auto k = start; k < end; ++k)
        {
            const auto value = scratch[(size_t) (k - index)];
            ring[(size_t) (k & mask)] = value;
            peak = juce::jmax (peak, std::abs (value));
        }

        // Only ever raises the mark, so a block arriving out of order cannot pull it back.
        auto previous = receivedEnd.load();
        while (previous < end && !receivedEnd.compare_exchange_weak (previous, end))
        {
        }
    }
    level.store (peak);
}

void MusicianRing::readAndClear (juce::int64 index, float* out, int count)
{
    const juce::SpinLock::ScopedLockType lock (ringLock);
    for (int k = 0; k < count; ++k)
    {
        auto& slot = ring[(size_t) ((index + k) & mask)];
        out[k] = slot;
        // A gap in later blocks then plays as silence, not as old audio.
        slot = 0.0f;
    }
    readEnd = juce::jmax (readEnd, index + count);
}

void MusicianRing::reset()
{
    const juce::SpinLock::ScopedLockType lock (ringLock);
    std::fill (ring.get(), ring.get() + size, 0.0f);
    receivedEnd.store (0);
    readEnd = 0;
    level.store (0.0f);
}
} // namespace corvala
