#include <gtest/gtest.h>

#include "platform/PulseLatencyMeter.h"

using corvala::platform::PulseLatencyMeter;

// A block measured across a hiccup (a snapshot answered late, a burst of input) can be off
// either way: the figure is that of the median block of a window, the set-up estimate until the
// first window is full, and a later window replaces it.
TEST (PulseLatencyMeter, ShowsTheMedianLoopOfEachWindowAndTheEstimateUntilThen)
{
    PulseLatencyMeter meter;
    meter.reset (2000, 560);
    constexpr auto window = PulseLatencyMeter::blocksPerFigure;

    for (int block = 0; block < window - 1; ++block)
        meter.addBlock (block == 5 ? 3600 : block == 9 ? 100 : 600 + block % 3, 1190 - block % 3);

    EXPECT_EQ (meter.getOutputFrames(), 2000);
    EXPECT_EQ (meter.getInputFrames(), 560);
    EXPECT_FALSE (meter.isMeasured());

    meter.addBlock (600, 1190);
    EXPECT_TRUE (meter.isMeasured());
    EXPECT_EQ (meter.getOutputFrames() + meter.getInputFrames(), 1790);
    EXPECT_GE (meter.getOutputFrames(), 600);
    EXPECT_LE (meter.getOutputFrames(), 602);

    for (int block = 0; block < window; ++block)
        meter.addBlock (590, 1150);

    EXPECT_EQ (meter.getOutputFrames(), 590);
    EXPECT_EQ (meter.getInputFrames(), 1150);

    // Input inserted or dropped changes the loop by as much at once: the figure follows without
    // waiting for a window, and the blocks measured before the move count moved with it.
    for (int block = 0; block < window / 2 + 1; ++block)
        meter.addBlock (590, 1300);
    meter.shiftInput (512);
    EXPECT_EQ (meter.getInputFrames(), 1150 + 512);
    for (int block = 0; block < window / 2 - 2; ++block)
        meter.addBlock (590, 1300 + 512);
    EXPECT_EQ (meter.getInputFrames(), 1150 + 512);
    meter.addBlock (590, 1300 + 512);
    EXPECT_EQ (meter.getInputFrames(), 1300 + 512);

    meter.shiftInput (-700);
    EXPECT_EQ (meter.getInputFrames(), 1300 + 512 - 700);
}

// While the streams start, the input queue runs short now and then and silence is inserted; the
// blocks between the inserts still add up to a measured figure within a window's worth of blocks.
TEST (PulseLatencyMeter, InputInsertedAgainAndAgainAtTheStartStillGivesAMeasuredFigure)
{
    PulseLatencyMeter meter;
    meter.reset (768, 256);
    constexpr auto window = PulseLatencyMeter::blocksPerFigure;
    auto loopInput = 300;

    for (int block = 0; block < window; ++block)
    {
        if (block % 5 == 4)
        {
            meter.shiftInput (256);
            loopInput += 256;
        }
        meter.addBlock (500, loopInput);
    }

    EXPECT_TRUE (meter.isMeasured());
    EXPECT_EQ (meter.getOutputFrames(), 500);
    EXPECT_EQ (meter.getInputFrames(), loopInput);
}
