#pragma once

#include <atomic>
#include <memory>

#include <juce_core/juce_core.h>

namespace corvala
{
/** One musician's received part, held by absolute song-rate sample index: sample k lives at
    ring[k & mask]. Connection threads write blocks at their stamped index; the audio thread reads
    and clears them at the jam position.

    Locks: writers take writeLock, convert the block into their scratch buffer, and only then take
    ringLock, the spin lock the audio thread waits on, for the copy; a block is never converted while
    the reader may be spinning. Order: writeLock, then ringLock. */
class MusicianRing
{
public:
    /** A zero-filled ring for a song at songRate: the smallest power of two >= 30 s of samples. */
    explicit MusicianRing (double songRate);

    static int sizeForRate (double songRate);

    /** Writes count samples stamped index, dropping what lies before floor or before what the
        reader has already taken, and the whole block when it reaches too far ahead or holds more
        than maxBlockSamples. The samples are read as a received chunk holds them: little-endian, at
        any address. */
    void write (juce::int64 index, const juce::int16* samples, int count, juce::int64 floor);

    /** Copies count samples from index into out and clears their slots. Audio thread. */
    void readAndClear (juce::int64 index, float* out, int count);

    /** Clears the ring and every position, as for a new take. */
    void reset();

    int getSize() const noexcept { return size; }
    juce::int64 getReceivedEnd() const noexcept { return receivedEnd.load(); }
    float getLevel() const noexcept { return level.load(); }

    /** Blocks whose end lies further than this past the floor would overwrite unread samples. */
    static constexpr int headroom = 4096;

private:
    const int size;
    const juce::int64 mask;
    std::unique_ptr<float[]> ring;
    juce::CriticalSection writeLock;
    std::unique_ptr<float[]> scratch; // one block converted, under writeLock
    juce::SpinLock ringLock;
    std::atomic<juce::int64> receivedEnd{ 0 };
    // One past the highest index the reader has taken: a block that arrives for it after the read
    // would otherwise play one ring later.
    juce::int64 readEnd = 0;
    std::atomic<float> level{ 0.0f };

    JUCE_DECLARE_NON_COPYABLE (MusicianRing)
};
} // namespace corvala
