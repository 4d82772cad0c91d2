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

// A snapshot answered over a slow round trip misplaces playback by its delay; the median of the
// recent ones is not moved by it. Too few snapshots are not taken for the truth.
TEST (PulseLoopClock, PlacesPlaybackByTheMedianOfRecentSnapshots)
{
    PulseLoopClock clock;
    clock.reset (rate);
    constexpr double offset = 5000.0;
    const juce::int64 start = 3'000'000'000;
    const std::vector<double> errors{ 0.0, 2400.0, 1.0, -1.0, 0.0, 9000.0, -2.0, 0.0, 1.0, 0.0 };

    for (size_t k = 0; k < errors.size(); ++k)
    {
        const auto at = start + (juce::int64) k * 100'000;
        clock.addPlaybackSnapshot (trueFrames (at, offset) + errors[k], at);
        EXPECT_EQ (clock.knowsPlayback(), k + 1 >= (size_t) PulseLoopClock::minSnapshots) << k;

        if (clock.knowsPlayback())
            EXPECT_NEAR (clock.getPlayedFrames (at + 50'000), trueFrames (at + 50'000, offset), 2.0) << k;
    }

    clock.reset (rate);
    EXPECT_FALSE (clock.knowsPlayback());
}
