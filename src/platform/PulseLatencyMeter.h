#pragma once

#include <atomic>

namespace corvala::platform
{
/**
    The latency a PulseAudio device really has, from the figures its I/O thread sees block by
    block, for other threads to read.

    Each block gives the playback stream's latency and the recorded frames still queued; both
    wobble a little from block to block (the server's timing is interpolated, fragments arrive in
    their own rhythm), so the figures shown are averages over a few blocks.
*/
class PulseLatencyMeter
{
public:
    /** Starts over with figures to show until the first blocks have been measured. */
    void reset (int outputFrames, int inputFrames) noexcept;

    /** I/O thread: one block's figures, in frames. */
    void addBlock (int outputFrames, int inputFrames) noexcept;

    int getOutputFrames() const noexcept { return output.load(); }
    int getInputFrames() const noexcept { return input.load(); }

    static constexpr int blocksPerFigure = 32;

private:
    long long outputSum = 0, inputSum = 0;
    int blocks = 0;
    std::atomic<int> output{ 0 }, input{ 0 };
};
} // namespace corvala::platform
