#pragma once

#include <array>
#include <atomic>

#include <juce_core/juce_core.h>

namespace corvala::platform
{
/**
    The latency a PulseAudio device really has, from the figures its I/O thread sees block by
    block, for other threads to read.

    Each steady block gives how long its output takes to be heard and how long ago its first
    input frame was captured. The figures shown are those of the block with the median loop of
    a window, so that a block measured across a hiccup does not set them.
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
        instead of a window later, and the blocks of the current window are moved with it. */
    void shiftInput (int frames) noexcept;

    /** True once a window of blocks has been measured since the last reset. */
    bool isMeasured() const noexcept { return measured.load (std::memory_order_acquire); }

    int getOutputFrames() const noexcept { return (int) (figures.load() >> 32); }
    int getInputFrames() const noexcept { return (int) (juce::uint32) figures.load(); }

    static constexpr int blocksPerFigure = 32;

private:
    std::array<int, blocksPerFigure> outputs{}, inputs{};
    int blocks = 0;
    void publish (int outputFrames, int inputFrames) noexcept;

    // Both figures in one word, so a reader never pairs one block's output with another's input.
    std::atomic<juce::uint64> figures{ 0 };
    std::atomic<bool> measured{ false };
};
} // namespace corvala::platform
