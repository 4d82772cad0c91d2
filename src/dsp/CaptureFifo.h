#pragma once

#include <atomic>
#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>

namespace corvala
{
/**
    The captured mono signal on its way from the audio thread to the sender: a single-writer,
    single-reader sample FIFO that remembers where samples were lost.

    When the reader stalls and the FIFO fills, the writer drops what does not fit and records the
    gap at its place in the stream, so the reader can keep every later sample at its true position.
    Neither side takes a lock or allocates.
*/
class CaptureFifo
{
public:
    explicit CaptureFifo (int capacity);

    /** What read returned: samples copied, and samples lost just before them. */
    struct ReadResult
    {
        int count = 0;
        juce::int64 skipped = 0;
    };

    /** Writer (audio thread): appends count samples, or zeros when samples is null. */
    void write (const float* samples, int count) noexcept;

    /** Reader: reports a gap at the read position on its own (count 0), otherwise copies up to
        maxCount samples that lie before the next gap. */
    ReadResult read (float* destination, int maxCount) noexcept;

    /** Samples the reader could take now. */
    int getNumReady() const noexcept { return fifo.getNumReady(); }
    int getCapacity() const noexcept { return capacity; }

    /** Samples dropped since creation. */
    juce::int64 getNumDropped() const noexcept { return dropped.load(); }

    /** Gaps that can wait for the reader at once; a further gap grows the last one. */
    static constexpr int maxPendingGaps = 64;

private:
    struct Gap
    {
        juce::int64 at = 0; // samples written before the gap
        juce::int64 length = 0;
    };

    bool publishOpenGap() noexcept;
    void copyIn (const float* samples, int count) noexcept;

    const int capacity;
    juce::AbstractFifo fifo;
    std::unique_ptr<float[]> buffer;
    juce::AbstractFifo gapFifo{ maxPendingGaps };
    Gap gaps[maxPendingGaps];

    // Writer only.
    juce::int64 written = 0;
    Gap openGap;

    // Reader only.
    juce::int64 readTotal = 0;

    std::atomic<juce::int64> dropped{ 0 };

    JUCE_DECLARE_NON_COPYABLE (CaptureFifo)
};
} // namespace corvala
