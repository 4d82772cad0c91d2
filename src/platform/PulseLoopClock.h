#pragma once

#include <array>

#include <juce_core/juce_core.h>

namespace corvala::platform
{
/**
    How far a PulseAudio device's playback and capture have got at a given moment of the I/O
    thread's clock (microseconds), so that the loop between them can be read at one instant:
    a thread that runs late reads both ends equally late, and the loop stays the same.

    Neither end is seen directly. A record fragment can only be noticed after it was captured, so
    capture is placed by the recent fragment that waited least. The playback snapshots of the two
    servers differ. PulseAudio tells what its sink still holds, and its snapshots scatter both ways
    by a few ten frames (its sink keeps time with a timer of its own): the median of the recent ones
    places playback. PipeWire's pulse service tells no sink latency; it reads the stream a graph
    cycle at a time, stamps a snapshot with the time it answers (up to a cycle after it read), and
    plays each cycle's frames during the next one. There the least stale snapshot places playback,
    a cycle behind its read index; the cycle is the largest step that every move of the read index
    is a whole multiple of. Both ends stay valid through an underrun: the playback stream keeps its
    timeline and capture goes on.
*/
class PulseLoopClock
{
public:
    /** Forgets every snapshot and fragment. */
    void reset (double sampleRate) noexcept;

    /** A playback timing snapshot: the server had read this many frames of the stream, of which
        the sink still held sinkFrames (not heard yet), at that moment. */
    void addPlaybackSnapshot (juce::int64 readFrames, double sinkFrames, juce::int64 atMicros) noexcept;

    /** Record frames arrived: this many had been captured in all when they were noticed. */
    void addCaptureArrival (juce::int64 capturedFrames, juce::int64 atMicros) noexcept;

    bool knowsPlayback() const noexcept { return numSnapshots >= minSnapshots; }
    bool knowsCapture() const noexcept { return capture.isKnown(); }

    /** Frames played or captured by that moment; only meaningful once known. */
    double getPlayedFrames (juce::int64 atMicros) const noexcept;
    double getCapturedFrames (juce::int64 atMicros) const noexcept;

    /** Frames the server reads ahead of what is heard, beyond the sink latency it tells. */
    juce::int64 getUntoldReadAhead() const noexcept;

    static constexpr int snapshotsKept = 7, minSnapshots = 3;
    static constexpr juce::int64 windowMicros = 500000;

private:
    /** The highest offset of the current window and of the one before: a clock drifting against
        the thread's is followed within a window. */
    class RecentBest
    {
    public:
        void reset() noexcept { windowStart = -1; }
        void add (double offset, juce::int64 atMicros) noexcept;
        bool isKnown() const noexcept { return windowStart >= 0; }
        double get() const noexcept { return hasPrevious ? std::max (best, previousBest) : best; }

    private:
        double best = 0.0, previousBest = 0.0;
        bool hasPrevious = false;
        juce::int64 windowStart = -1;
    };

    void noteReadStep (juce::int64 readFrames) noexcept;
    double framesAt (juce::int64 micros) const noexcept { return (double) micros * rate / 1.0e6; }

    double rate = 48000.0;
    // Each figure as an offset: frames minus the frames the clock's time stands for.
    RecentBest leastStale, capture;
    std::array<double, snapshotsKept> recentOffsets{};
    int numSnapshots = 0;
    double medianOffset = 0.0;
    // Read-index steps of a server that tells no sink latency: their common divisor (0: none).
    bool sinkLatencyTold = false;
    juce::uint32 toldFlags = 0; // the last 32 snapshots: did each tell a sink latency
    juce::int64 lastRead = 0, readStep = 0;
    int snapshotsFarBehind = 0;
};
} // namespace corvala::platform
