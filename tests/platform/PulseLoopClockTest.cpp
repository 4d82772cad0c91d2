#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PulseLoopClock.h"

using corvala::platform::PulseLoopClock;

namespace
{
constexpr double rate = 48000.0;
constexpr juce::int64 blockMicros = 5333; // 256 frames

// The device's true position at a time, for a clock running rateError faster than the thread's.
double trueFrames (juce::int64 micros, double offset, double rateError = 0.0)
{
    return offset + (double) micros * rate * (1.0 + rateError) / 1.0e6;
}
} // namespace

// Fragments are noticed late by varying amounts (a busy main loop, a server sending in bursts),
// never early: capture is placed by the one that waited least, also when the device's clock runs
// apart from the thread's.
TEST (PulseLoopClock, PlacesCaptureByTheFragmentThatWaitedLeast)
{
    struct Case
    {
        std::string name;
        std::vector<int> delaysMicros; // repeated fragment by fragment
        double rateError;
        double tolerance;
    };

    const std::vector<Case> cases{
        { "prompt", { 0 }, 0.0, 0.5 },
        { "mostly late, now and then prompt", { 4000, 9000, 2500, 0, 12000, 6000, 3000 }, 0.0, 0.5 },
        { "always a little late", { 300, 1200, 800 }, 0.0, 15.0 },
        { "a burst after the server stopped", { 50000, 45000, 40000, 35000, 0, 0 }, 0.0, 0.5 },
        { "device clock 200 ppm slow", { 0, 3000 }, -200.0e-6, 10.0 },
        { "device clock 200 ppm fast", { 0, 3000 }, 200.0e-6, 10.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PulseLoopClock clock;
        clock.reset (rate);
        EXPECT_FALSE (clock.knowsCapture());

        const juce::int64 start = 7'000'000'000;
        constexpr double offset = -1234.0;
        juce::int64 now = start;

        for (int k = 0; k < 600; ++k)
        {
            now = start + k * blockMicros;
            const auto noticed = now + c.delaysMicros[(size_t) k % c.delaysMicros.size()];
            // All captured by the fragment's end are readable when it is noticed.
            clock.addCaptureArrival ((juce::int64) std::floor (trueFrames (now, offset, c.rateError)), noticed);
        }

        ASSERT_TRUE (clock.knowsCapture());
        const auto at = now + 2000;
        EXPECT_NEAR (clock.getCapturedFrames (at), trueFrames (at, offset, c.rateError), c.tolerance);
    }
}

// Playback snapshots as the two servers answer them. PulseAudio renders the stream in chunks and
// tells the sink latency of what it rendered ahead; its snapshots scatter both ways by a few ten
// frames, now and then one comes very late (a stopped server, an underrun: seen 1700-11000 frames
// behind), and the median also holds against a few far off the other way. PipeWire's pulse service
// reads one graph cycle ahead at each cycle's start, tells no sink latency, and stamps its answer
// with the time it replies, up to a cycle after it read. Requests come as the server asks for
// blocks, so at a block of two cycles only every other cycle is seen after the start.
TEST (PulseLoopClock, PlacesPlaybackWhereEachServersSnapshotsSayItIs)
{
    struct Case
    {
        std::string name;
        bool toldSinkLatency;      // PulseAudio
        int chunk;                 // frames read at once: render chunk or graph cycle
        int requestFrames;         // a request every so many frames
        std::vector<int> replyLag; // frames from reading to the stamp, repeated request by request
        juce::int64 untold;
        double tolerance;
        int otherEvery = 0; // every so many snapshots the server tells the other way (a loaded machine)
    };

    const std::vector<Case> cases{
        { "PulseAudio, chunks of 768", true, 768, 256, { -35, 12, 3, 11000, -8, 15, 1700, 0, -30, 6 }, 0, 13.0 },
        { "PulseAudio, uneven chunks, answers off both ways",
          true,
          381,
          512,
          { 0, 9, -2400, 3132, 4, -6, -9000, 2 },
          0,
          10.0 },
        { "PipeWire, cycle 256, block 256", false, 256, 256, { 3, 40, 120, 250, 7 }, 256, 4.0 },
        { "PipeWire, cycle 256, block 512", false, 256, 512, { 5, 60, 2, 9, 130 }, 256, 4.0 },
        { "PipeWire, cycle 1024, block 256", false, 1024, 256, { 2, 700, 300, 1000, 11000 }, 1024, 4.0 },
        { "PulseAudio, now and then no sink latency", true, 768, 256, { 3, 12, -9, 0, 5 }, 0, 13.0, 10 },
        { "PipeWire, now and then a sink latency", false, 256, 256, { 3, 40, 120, 250, 7 }, 256, 4.0, 10 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PulseLoopClock clock;
        clock.reset (rate);
        const juce::int64 start = 3'000'000'000; // when the stream started playing
        const auto microsOf = [] (double played) { return (juce::int64) std::llround (played * 1.0e6 / rate); };

        // The stream starts at the first chunk's read; requests then come every requestFrames.
        for (int k = 0; k < 300; ++k)
        {
            const auto readAt = (double) k * c.requestFrames + (k == 0 ? 0 : 1);
            const auto chunks = (juce::int64) std::floor (readAt / c.chunk) + 1;
            const auto read = chunks * c.chunk; // read ahead at the chunk's start
            const auto tells = c.toldSinkLatency != (c.otherEvery > 0 && k % c.otherEvery == c.otherEvery - 1);
            const auto sink = tells ? (c.toldSinkLatency ? (double) read - readAt : 120.0) : 0.0;
            const auto lag = c.replyLag[(size_t) k % c.replyLag.size()];
            const auto stamp = start + microsOf (readAt + lag);
            clock.addPlaybackSnapshot (read, sink, stamp);
            EXPECT_EQ (clock.knowsPlayback(), k + 1 >= PulseLoopClock::minSnapshots) << k;

            if (k >= 100)
            {
                const auto at = stamp + 2000;
                EXPECT_NEAR (clock.getPlayedFrames (at), trueFrames (at - start, 0.0), c.tolerance) << k;
            }
        }

        EXPECT_EQ (clock.getUntoldReadAhead(), c.untold);
        clock.reset (rate);
        EXPECT_FALSE (clock.knowsPlayback());
    }
}

// PipeWire's pulse service stopped for 50 ms while its graph ran on: neither stream was served
// meanwhile, so both go on 2400 frames later than before, and the answer held over the stop comes
// stale by it. Within a few blocks both ends are placed on the new timeline.
TEST (PulseLoopClock, FollowsBothEndsWhenAServerHeldUpAsAWholeGoesOnLater)
{
    PulseLoopClock clock;
    clock.reset (rate);
    constexpr int cycle = 256, lost = 2400;
    const juce::int64 start = 3'000'000'000;
    auto shift = 0; // frames of the timeline lost so far
    const auto microsOf = [] (double frames) { return (juce::int64) std::llround (frames * 1.0e6 / rate); };

    for (int k = 0; k < 200; ++k)
    {
        const auto at = start + microsOf ((double) k * cycle + 3 + (k >= 100 ? lost : 0));
        shift = k >= 100 ? lost : 0;
        const auto played = (double) k * cycle + 3; // frames heard: 3 into the cycle
        // The answer held over the stop reads the index from before it, 2400 frames stale.
        const auto read = k == 100 ? 100 * cycle : (k + 1) * cycle;
        clock.addPlaybackSnapshot (read, 0.0, at);
        clock.addCaptureArrival ((juce::int64) played - 40, at);

        if (k >= 103)
        {
            SCOPED_TRACE (k);
            EXPECT_NEAR (clock.getPlayedFrames (at), played, 4.0);
            EXPECT_NEAR (clock.getCapturedFrames (at), played - 40, 4.0);
        }
        else if (k > 10 && k < 100)
        {
            EXPECT_NEAR (clock.getPlayedFrames (at), played, 4.0);
        }
    }
    EXPECT_EQ (shift, lost);
}
