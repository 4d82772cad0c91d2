#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "platform/LastingBacklog.h"

namespace corvala::platform
{
/**
    The recorded frames of a PulseAudio device on their way to its callback, handed over a block
    at a time, with a count of the frames it inserted and dropped on the way.

    Missing input is a block of silence; a full queue drops its oldest frames; input that stays
    queued beyond a few blocks for a whole window (the two devices' clocks drift apart) is trimmed
    from the oldest end. A stall's backlog is kept: the catch-up blocks take it within the window.
    Used by the device's I/O thread alone.
*/
class PulseInputQueue
{
public:
    /** Empties the queue and sizes it for frames of this many channels, handed over in blocks. */
    void prepare (int numChannels, int blockSize, double sampleRate);

    /** Appends frames (interleaved; null is silence). */
    void store (const float* frames, int numFrames) noexcept;

    /** Moves the next block's active channels into block, or clears it when too little input is
        queued (returns false then). */
    bool take (juce::AudioBuffer<float>& block, const juce::BigInteger& activeChannels) noexcept;

    int getNumQueued() const noexcept { return count; }
    /** True once any input has come in since prepare. */
    bool hasStarted() const noexcept { return started; }

    /** Frames inserted minus frames dropped since the last call: every later frame comes that
        many frames later (earlier when negative). */
    int takeShift() noexcept;

private:
    void drop (int frames) noexcept;

    juce::HeapBlock<float> frames; // interleaved
    int channels = 1, blockSize = 0, capacity = 0, start = 0, count = 0;
    LastingBacklog backlog;
    int shift = 0;
    bool started = false;
};
} // namespace corvala::platform
