#include "platform/PulseLoopClock.h"

#include <algorithm>
#include <bitset>
#include <numeric>

namespace corvala::platform
{
void PulseLoopClock::RecentBest::add (double offset, juce::int64 atMicros) noexcept
{
    if (windowStart < 0 || atMicros - windowStart >= windowMicros)
    {
        hasPrevious = windowStart >= 0;
        previousBest = best;
        best = offset;
        windowStart = atMicros;
        return;
    }

    best = std::max (best, offset);
}

void PulseLoopClock::reset (double sampleRate) noexcept
{
    rate = sampleRate;
    leastStale.reset();
    capture.reset();
    numSnapshots = 0;
    sinkLatencyTold = false;
    toldFlags = 0;
    lastRead = readStep = 0;
    snapshotsFarBehind = 0;
}

void PulseLoopClock::addPlaybackSnapshot (juce::int64 readFrames, double sinkFrames, juce::int64 atMicros) noexcept
{
    const auto offset = (double) readFrames - sinkFrames - framesAt (atMicros);
    recentOffsets[(size_t) (numSnapshots % snapshotsKept)] = offset;
    ++numSnapshots;

    auto sorted = recentOffsets;
    const auto kept = std::min (numSnapshots, snapshotsKept);
    const auto middle = sorted.begin() + kept / 2;
    std::nth_element (sorted.begin(), middle, sorted.begin() + kept);
    medianOffset = *middle;

    // PulseAudio tells a sink latency in every snapshot; PipeWire's pulse service in hardly any.
    toldFlags = (toldFlags << 1) | (sinkFrames > 0.0 ? 1u : 0u);
    sinkLatencyTold = std::bitset<32> (toldFlags).count() * 2 > std::min (32u, (unsigned) numSnapshots);

    if (sinkLatencyTold)
        return;

    noteReadStep (readFrames);

    // A snapshot is never more than a cycle stale, but for an answer held up in the server. Two
    // in a row further behind show that the server was held up as a whole and both streams lost
    // that time (PipeWire's pulse service stopped while its graph ran on): what came before no
    // longer places either end.
    const auto farBehind = readStep > 0 && offset < leastStale.get() - 2.0 * (double) readStep;
    snapshotsFarBehind = farBehind ? snapshotsFarBehind + 1 : 0;

    if (snapshotsFarBehind == 2)
    {
        leastStale.reset();
        capture.reset();
        snapshotsFarBehind = 0;
    }

    leastStale.add (offset, atMicros);
}

void PulseLoopClock::noteReadStep (juce::int64 readFrames) noexcept
{
    // The first step is from the stream's start, where the index stood at 0. Kept over the
    // stream's life: requests made as the server asks for blocks can fall on every other cycle
    // only, so a window of them could show a multiple of the cycle.
    readStep = std::gcd (readStep, std::abs (readFrames - lastRead));
    lastRead = readFrames;
}

juce::int64 PulseLoopClock::getUntoldReadAhead() const noexcept
{
    return sinkLatencyTold ? 0 : readStep;
}

void PulseLoopClock::addCaptureArrival (juce::int64 capturedFrames, juce::int64 atMicros) noexcept
{
    capture.add ((double) capturedFrames - framesAt (atMicros), atMicros);
}

double PulseLoopClock::getPlayedFrames (juce::int64 atMicros) const noexcept
{
    const auto offset = sinkLatencyTold ? medianOffset : leastStale.get() - (double) readStep;
    return offset + framesAt (atMicros);
}

double PulseLoopClock::getCapturedFrames (juce::int64 atMicros) const noexcept
{
    return capture.get() + framesAt (atMicros);
}
} // namespace corvala::platform
