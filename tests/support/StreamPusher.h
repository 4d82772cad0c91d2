#pragma once

#include <atomic>
#include <functional>

#include <juce_core/juce_core.h>

#include "stream/StreamOutput.h"

namespace tambrel::test
{
/**
    Feeds a StreamOutput the way an engine's audio callback does, from a real-time thread of its
    own: blocks of a fixed size, each pushed once the clock says the source has produced it. The
    signal gives the sample at a frame counted from the first push; both channels carry it (a null
    right).
*/
class StreamPusher final : private juce::Thread
{
public:
    using Signal = std::function<float (juce::int64 frame)>;

    StreamPusher (corvala::StreamOutput& output, double sourceRate, int blockFrames, juce::int64 totalFrames,
                  Signal signal);
    ~StreamPusher() override;

    /** Starts pushing now; the source rate is handed to the output first. */
    void begin();

    bool isDone() const noexcept { return framesPushed.load() >= totalFrames; }
    juce::int64 getFramesPushed() const noexcept { return framesPushed.load(); }

    /** Called on the pushing thread after each block: its first frame, its size and the time of
        the push (juce::Time::getMillisecondCounterHiRes). Set before begin. */
    std::function<void (juce::int64 firstFrame, int numFrames, double pushedAtMs)> onBlockPushed;

private:
    void run() override;

    corvala::StreamOutput& output;
    const double sourceRate;
    const int blockFrames;
    const juce::int64 totalFrames;
    Signal signal;
    std::atomic<juce::int64> framesPushed{ 0 };
};
} // namespace tambrel::test
