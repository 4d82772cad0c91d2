#pragma once

#include <array>

#include <juce_core/juce_core.h>

namespace corvala::platform
{
/**
    How far a PulseAudio device's playback and capture have got at a given moment of the I/O
    thread's clock (microseconds), so that the loop between them can be read at one instant:
    a thread that runs late reads both ends equally late, and the loop stays the same.

    Neither end is seen directly. The server's timing snapshots say how much had been played
    when each was taken; one that came back over a slow round trip is off, so the median of the
    recent ones is used. A record fragment can only be noticed after it was captured, never
    before, so capture is placed by the recent fragment that waited least. Both stay valid
    through an underrun: the playback stream keeps its timeline and capture goes on.
*/
class PulseLoopClock
{
public:
    /** Forgets every snapshot and fragment. */
    void reset (double sampleRate) noexcept;

    /** A playback timing snapshot: this many frames had been played (heard) at that moment. */
    void addPlaybackSnapshot (double playedFrames, juce::int64 atMicros) noexcept;

    /** Record frames arrived: this many had been captured in all when they were noticed. */
    void addCaptureArrival (juce::int64 capturedFrames, juce::int64 atMicros) noexcept;

    bool knowsPlayback() const noexcept { return numSnapshots >= minSnapshots; }
    bool knowsCapture() const noexcept { return captureBucketStart >= 0; }

    /** Frames played or captured by that moment; only meaningful once known. */
    double getPlayedFrames (juce::int64 atMicros) const noexcept;
    double getCapturedFrames (juce::int64 atMicros) const noexcept;

    static constexpr int snapshotsKept = 7, minSnapshots = 3;
    static constexpr juce::int64 captureWindowMicros = 500000;

private:
    double framesAt (juce::int64 micros) const noexcept { return (double) micros * rate / 1.0e6; }

    double rate = 48000.0;
    // Each figure as an offset: frames minus the frames the clock's time stands for.
    std::array<double, snapshotsKept> playbackOffsets{};
    int numSnapshots = 0, nextSnapshot = 0;
    double playbackOffset = 0.0;
    // The best arrival of the current window and of the one before: a clock drifting against
    // the thread's is followed within a window.
    double captureBest = 0.0, previousCaptureBest = 0.0;
    bool hasPreviousCapture = false;
    juce::int64 captureBucketStart = -1;
};
} // namespace corvala::platform
