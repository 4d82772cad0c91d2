#pragma once

#include <atomic>

#include <juce_core/juce_core.h>

namespace corvala::platform
{
/**
    The latency a PulseAudio device really has, from the figures its I/O thread sees block by
    block, for other threads to read.

    Each block gives the playback stream's latency and how long the recorded frames still queued
    have waited. A thread that runs late (a busy machine) notes a fragment's arrival late, which
    can only make a block's loop look shorter than it is: the figures shown are those of the
    block with the longest loop among the last few.
*/
class PulseLatencyMeter
{
public:
    /** Starts over with figures to show until the first blocks have been measured. */
    void reset (int outputFrames, int inputFrames) noexcept;

    /** I/O thread: one block's figures, in frames. */
    void addBlock (int outputFrames, int inputFrames) noexcept;

    /** I/O thread: the input was moved by this many frames (silence inserted, positive, or input
        dropped, negative). The loop changes by as much at once, so the figure follows at once
        instead of a window later. */
    void shiftInput (int frames) noexcept;

    /** True once a window of blocks has been measured since the last reset. */
    bool isMeasured() const noexcept { return measured.load (std::memory_order_acquire); }

    int getOutputFrames() const noexcept { return (int) (figures.load() >> 32); }
    int getInputFrames() const noexcept { return (int) (juce::uint32) figures.load(); }

    static constexpr int blocksPerFigure = 32;

private:
    int bestOutput = 0, bestInput = 0;
    int blocks = 0;
    void publish (int outputFrames, int inputFrames) noexcept;

    // Both figures in one word, so a reader never pairs one block's output with another's input.
    std::atomic<juce::uint64> figures{ 0 };
    std::atomic<bool> measured{ false };
};
} // namespace corvala::platform
