/*
 * Checks the level meter's limits, timed fall and peak hold as numbers, then its painting by
 * sampling single pixels. No test waits for real time: the meter reads its clock through a
 * callback, and the tests move that clock just before they hand over a level. Table-driven tests
 * build a new meter for each case, so no level or peak carries over. The painting tests set the
 * size before rendering, because the sampled coordinates hold for that size alone.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/GuiTestHelpers.h"
#include "support/WidgetTestHelpers.h"
#include "ui/style/CorvalaLookAndFeel.h"
#include "ui/widgets/LevelMeter.h"

using namespace corvala;
using tambrel::test::coloursNear;
using tambrel::test::renderOver;

namespace
{
/** A meter on a clock the test moves by hand. */
struct ClockedMeter
{
    // Declared before the meter, so it already has its value if the meter reads the clock while it
    // is being constructed.
    juce::uint32 nowMs = 100000;
    // The callback captures this, so a copied ClockedMeter would still read the clock of the one
    // it was copied from.
    LevelMeter meter{ [this] { return nowMs; } };

    // The clock moves first, so the meter sees elapsedMs as the time since the call before. The
    // sum is unsigned and wraps: adding 0u - 500u to 100000 gives 99500, a step back.
    void feedAfter (juce::uint32 elapsedMs, float level)
    {
        nowMs += elapsedMs;
        meter.setLevel (level);
    }
};

const juce::Colour field (palette::field);
const juce::Colour peakLine = juce::Colour (palette::text).withAlpha (0.65f);
} // namespace

TEST (LevelMeter, InputIsLimitedToZeroAndOnePointFour)
{
    struct Case
    {
        const char* label;
        float input;
        float shown;
    };
    const Case cases[] = {
        { "in range", 0.5f, 0.5f },
        { "above the top", 3.0f, 1.4f },
        { "infinite", std::numeric_limits<float>::infinity(), 1.4f },
        { "negative", -0.7f, 0.0f },
        { "not a number", std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ClockedMeter m;
        // With no time passed, the two values over the top still arrive in full, so a rise needs
        // no elapsed time. NaN has a case of its own because its comparisons are all false, which
        // lets it slip through some ways of clamping.
        m.feedAfter (0, c.input);
        EXPECT_FLOAT_EQ (m.meter.getLevel(), c.shown);
        EXPECT_FLOAT_EQ (m.meter.getPeak(), c.shown);
    }
}

TEST (LevelMeter, BarRisesAtOnceAndFallsAtTwoPointTwoFullScalesPerSecond)
{
    ClockedMeter m;
    m.feedAfter (0, 0.1f);
    m.feedAfter (33, 1.0f);
    EXPECT_FLOAT_EQ (m.meter.getLevel(), 1.0f);

    // Thirty ticks at 30 Hz of silence: 0.0733 per tick, so the bar is empty after 14 ticks.
    float expected = 1.0f;
    for (int tick = 0; tick < 30; ++tick)
    {
        m.feedAfter (33, 0.0f);
        // A 33 ms step falls by 2.2 * 0.033 = 0.0726: 13 steps leave about 0.056 and the 14th
        // stops at zero.
        expected = std::max (expected - 2.2f * 0.033f, 0.0f);
        ASSERT_NEAR (m.meter.getLevel(), expected, 1.0e-5f) << "tick " << tick;
    }

    // Falling towards a level stops at that level.
    m.feedAfter (33, 1.0f);
    // 100 ms would allow a fall of 0.22, down to 0.78, so the new level is what stops the bar
    // here.
    m.feedAfter (100, 0.9f);
    EXPECT_FLOAT_EQ (m.meter.getLevel(), 0.9f);
}

TEST (LevelMeter, FallPerCallIsLimitedAndABackwardClockGivesNoFall)
{
    struct Case
    {
        const char* label;
        juce::uint32 stepMs;
        float expected;
    };
    // A quarter second at 2.2 per second is 0.55, which leaves 0.65. The backward step looks like
    // a huge pause in unsigned arithmetic, so a meter that only capped the fall would give 0.65
    // there too, not 1.2.
    const Case cases[] = {
        { "long pause: at most a quarter second of fall", 5000, 1.2f - 0.55f },
        { "clock jumped back", 0u - 500u, 1.2f },
        { "no time passed", 0, 1.2f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ClockedMeter m;
        m.feedAfter (0, 1.2f);
        m.feedAfter (c.stepMs, 0.0f);
        EXPECT_NEAR (m.meter.getLevel(), c.expected, 1.0e-5f);
    }
}

TEST (LevelMeter, PeakIsHeldForOnePointTwoSecondsThenFollowsTheLevel)
{
    ClockedMeter m;
    m.feedAfter (0, 0.9f);

    // 30 Hz ticks of a quieter signal: the peak stays up to and including 1200 ms.
    juce::uint32 elapsed = 0;
    while (elapsed + 40 <= LevelMeter::peakHoldMs)
    {
        m.feedAfter (40, 0.3f);
        elapsed += 40;
        ASSERT_FLOAT_EQ (m.meter.getPeak(), 0.9f) << elapsed << " ms";
    }
    // Holds only if the hold time is a multiple of 40 ms; otherwise the 1 ms step below would not
    // land just past its end.
    ASSERT_EQ (elapsed, LevelMeter::peakHoldMs);

    m.feedAfter (1, 0.3f);
    EXPECT_FLOAT_EQ (m.meter.getPeak(), 0.3f);

    // A higher value takes the peak at once and restarts the hold.
    m.feedAfter (500, 0.6f);
    EXPECT_FLOAT_EQ (m.meter.getPeak(), 0.6f);
    // The level may fall by 0.55 at most in this call, enough to get from 0.6 to 0.1, so only the
    // hold keeps the peak up. The next step makes 1201 ms since the 0.6.
    m.feedAfter (1000, 0.1f);
    EXPECT_FLOAT_EQ (m.meter.getPeak(), 0.6f);
    m.feedAfter (201, 0.1f);
    EXPECT_FLOAT_EQ (m.meter.getPeak(), 0.1f);
}

TEST (LevelMeterGui, BarColourAndPeakLineFollowTheLevel)
{
    // 100 x 20: the bar spans x 2 .. 2 + 96 m, the peak line x 96 p + 1 .. + 2.
    struct Case
    {
        const char* label;
        float level;
        int barX;
        juce::uint32 barColour;
        int peakX; // -1: no peak line expected anywhere
    };
    const Case cases[] = {
        { "normal", 0.5f, 25, palette::ok, 49 },
        { "loud", 0.875f, 60, palette::warning, 85 },
        { "over full scale: full red bar, peak at the end", 1.2f, 95, palette::error, 97 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ClockedMeter m;
        m.meter.setSize (100, 20);
        m.feedAfter (0, c.level);
        const auto image = renderOver (m.meter, juce::Colour (palette::background));

        EXPECT_TRUE (coloursNear (image.getPixelAt (c.barX, 10), juce::Colour (c.barColour), 2));
        // After a single feed the peak equals the level, so its translucent line lies over the
        // last pixel of the bar. At 0.5 the bar ends at x 50 and the line covers pixel 49.
        EXPECT_TRUE (
            coloursNear (image.getPixelAt (c.peakX, 10), juce::Colour (c.barColour).overlaidWith (peakLine), 3));
        if (c.level <= 1.0f)
            EXPECT_TRUE (coloursNear (image.getPixelAt (97, 10), field, 2)) << "bar ends short of the right edge";
        EXPECT_TRUE (coloursNear (image.getPixelAt (50, 0), juce::Colour (palette::outline), 3));
    }
}

TEST (LevelMeterGui, TinyLevelsDrawNoBarAndNoPeakLine)
{
    // 500 x 20: a bar of m covers x 2 .. 2 + 496 m, a peak line of 0.02 would cover x 10.9 .. 12.9.
    struct Case
    {
        const char* label;
        float level;
        bool bar;
    };
    const Case cases[] = { { "negative", -1.0f, false },
                           { "at the bar threshold", 0.002f, false },
                           { "at the peak threshold", 0.02f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ClockedMeter m;
        m.meter.setSize (500, 20);
        m.feedAfter (0, c.level);
        const auto image = renderOver (m.meter, juce::Colour (palette::background));
        EXPECT_TRUE (coloursNear (image.getPixelAt (2, 10), c.bar ? juce::Colour (palette::ok) : field, 2));
        // The bar of 0.02 ends at x 11.92, just before this pixel, while a peak line would cover
        // most of it. Plain field here therefore means that no line was drawn.
        EXPECT_TRUE (coloursNear (image.getPixelAt (12, 10), field, 2));
    }
}
