#include "StreamPusher.h"

#include <vector>

namespace tambrel::test
{
StreamPusher::StreamPusher (corvala::StreamOutput& out, double rate, int block, juce::int64 total, Signal s)
    : juce::Thread ("stream-pusher")
    , output (out)
    , sourceRate (rate)
    , blockFrames (block)
    , totalFrames (total)
    , signal (std::move (s))
{
}

StreamPusher::~StreamPusher()
{
    // The loop sleeps at most a few milliseconds between checks of the exit flag.
    stopThread (-1);
}

void StreamPusher::begin()
{
    output.sourceRate = sourceRate;

    // In real time, as an engine's device thread runs: an ordinary thread on a busy machine can
    // come a second late, and the stream then carries the hole its source left.
    if (!startRealtimeThread (juce::Thread::RealtimeOptions{}))
        startThread (juce::Thread::Priority::highest);
}

void StreamPusher::run()
{
    std::vector<float> block ((size_t) blockFrames);
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    juce::int64 pushed = 0;

    while (!threadShouldExit() && pushed < totalFrames)
    {
        // Every block the source has produced by now goes out, so a late wake-up catches up at once.
        const auto produced =
            (juce::int64) ((juce::Time::getMillisecondCounterHiRes() - startMs) * sourceRate / 1000.0);

        while (pushed + blockFrames <= produced && pushed < totalFrames)
        {
            const auto count = (int) juce::jmin ((juce::int64) blockFrames, totalFrames - pushed);

            for (int i = 0; i < count; ++i)
                block[(size_t) i] = signal (pushed + i);

            output.push (block.data(), nullptr, count);
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (onBlockPushed)
                onBlockPushed (pushed, count, now);

            pushed += count;
            framesPushed = pushed;
        }

        wait (1);
    }
}
} // namespace tambrel::test
