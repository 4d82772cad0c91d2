#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/StreamResampler.h"
#include "platform/LastingBacklog.h"

namespace corvala
{
/**
    One source of the stream output: a single-writer single-reader FIFO of stereo frames at the
    source's rate and the two converters that bring it to the stream device's rate.

    The writer (the source's thread) calls write or writeInterleaved; the stream device's audio
    thread calls mixInto. All storage is allocated by the constructor and prepareForDevice, never
    by the two audio-side calls.
*/
class StreamFeed
{
public:
    explicit StreamFeed (int capacityFrames);

    /** Largest frames read from the FIFO and converted at a time. */
    static constexpr int chunkSize = 512;

    /** Frames the FIFO can hold (one slot stays free). */
    int getMaxFrames() const noexcept { return fifo.getTotalSize() - 1; }
    int getNumQueued() const noexcept { return fifo.getNumReady(); }

    /** Empties the FIFO and zeroes its storage. Neither side may run meanwhile. */
    void clear();

    /** Appends frames given as two channels; a null right channel repeats the left, both null is
        silence. Returns the frames taken; the rest is dropped. */
    int write (const float* left, const float* right, int numFrames) noexcept;

    /** Appends interleaved left, right frames; returns the frames taken. */
    int writeInterleaved (const float* frames, int numFrames) noexcept;

    /** Sizes the work buffers and the converters for a device start. The converters take blocks of
        workBlockSize output frames from sources up to maxSourceRate; the next mix prepares them for
        the actual source rate without allocating. Not while mixInto runs. */
    void prepareForDevice (double deviceRate, int workBlockSize);

    bool isPreparedForDevice() const noexcept { return workBlockSize > 0; }

    /** Converts queued frames at sourceRate and adds up to numFrames of them to the outputs
        (right may be null). Audio thread; allocates nothing. */
    void mixInto (float* left, float* right, int numFrames, double sourceRate) noexcept;

    /** Source rates up to this one are converted without ever starving the converters. */
    static constexpr double maxSourceRate = 192000.0;

    /** Device time over which a backlog must last before the drift guard cuts it. */
    static constexpr double trimWindowSeconds = 1.0;

private:
    void followSourceRate (double sourceRate) noexcept;
    void trimBacklog (double sourceRate, int numFrames) noexcept;
    void fill (int wantedOutput) noexcept;
    int mixSlice (float* left, float* right, int numFrames) noexcept;

    juce::AbstractFifo fifo;
    juce::HeapBlock<float> storage; // interleaved left, right

    double deviceRate = 48000.0;
    double preparedSourceRate = 0.0;
    int workBlockSize = 0;
    int converterBlock = chunkSize;
    platform::LastingBacklog backlog;
    StreamResampler left, right;
    juce::HeapBlock<float> chunkLeft, chunkRight, outLeft, outRight;

    JUCE_DECLARE_NON_COPYABLE (StreamFeed)
};
} // namespace corvala
