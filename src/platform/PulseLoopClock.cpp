#include "platform/PulseLoopClock.h"

#include <algorithm>

namespace corvala::platform
{
void PulseLoopClock::reset (double sampleRate) noexcept
{
    rate = sampleRate;
    numSnapshots = nextSnapshot = 0;
    playbackOffset = 0.0;
    hasPreviousCapture = false;
    captureBucketStart = -1;
}

void PulseLoopClock::addPlaybackSnapshot (double playedFrames, juce::int64 atMicros) noexcept
{
    playbackOffsets[(size_t) nextSnapshot] = playedFrames - framesAt (atMicros);
    nextSnapshot = (nextSnapshot + 1) % snapshotsKept;
    numSnapshots = std::min (numSnapshots + 1, snapshotsKept);

    auto sorted = playbackOffsets;
    const auto middle = sorted.begin() + numSnapshots / 2;
    std::nth_element (sorted.begin(), middle, sorted.begin() + numSnapshots);
    playbackOffset = *middle;
}

void PulseLoopClock::addCaptureArrival (juce::int64 capturedFrames, juce::int64 atMicros) noexcept
{
    const auto offset = (double) capturedFrames - framesAt (atMicros);

    if (captureBucketStart < 0 || atMicros - captureBucketStart >= captureWindowMicros)
    {
        hasPreviousCapture = captureBucketStart >= 0;
        previousCaptureBest = captureBest;
        captureBest = offset;
        captureBucketStart = atMicros;
        return;
    }

    captureBest = std::max (captureBest, offset);
}

double PulseLoopClock::getPlayedFrames (juce::int64 atMicros) const noexcept
{
    return playbackOffset + framesAt (atMicros);
}

double PulseLoopClock::getCapturedFrames (juce::int64 atMicros) const noexcept
{
    const auto best = hasPreviousCapture ? std::max (captureBest, previousCaptureBest) : captureBest;
    return best + framesAt (atMicros);
}
} // namespace corvala::platform
