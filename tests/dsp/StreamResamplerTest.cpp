/*
 * Checks a sample rate converter that is fed with push and emptied with pull, in blocks of any
 * size. After prepare, push buffers input up to a fixed capacity, available tells how many output
 * samples can be made, and pull delivers at most that many. Interpolation history and phase live
 * on between calls, so the output must not depend on how the input was cut up. The results are
 * compared with fixed tables, with a hand-made ramp and with JUCE's Lagrange interpolator.
 */
#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/StreamResampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using corvala::StreamResampler;

namespace
{
std::vector<float> noise (int count, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> samples ((size_t) count);

    for (auto& s : samples)
        s = random.nextFloat() * 2.0f - 1.0f;

    return samples;
}

// Pushes everything then pulls everything available.
std::vector<float> convertInOnePass (double inRate, double outRate, const std::vector<float>& input)
{
    StreamResampler r;
    // The capacity is derived from the block size, so naming the whole input as one block lets a
    // single push take all of it.
    r.prepare (inRate, outRate, (int) input.size());
    r.push (input.data(), (int) input.size());
    std::vector<float> out ((size_t) r.available());
    const auto n = r.pull (out.data(), (int) out.size());
    out.resize ((size_t) n);
    return out;
}
} // namespace

TEST (StreamResampler, EqualRatesPassSamplesThroughUnchanged)
{
    StreamResampler r;
    r.prepare (48000.0, 48000.0, 512);
    ASSERT_TRUE (r.isPassThrough());

    const auto input = noise (700, 1);
    r.push (input.data(), 700);
    EXPECT_EQ (r.available(), 700);

    std::vector<float> out (300);
    ASSERT_EQ (r.pull (out.data(), 300), 300);
    EXPECT_EQ (r.available(), 400);
    EXPECT_TRUE (std::equal (out.begin(), out.end(), input.begin()));

    // Asking for more than is left must deliver the remaining 400 and report that count.
    out.assign (1000, 0.0f);
    ASSERT_EQ (r.pull (out.data(), 1000), 400);
    EXPECT_TRUE (std::equal (out.begin(), out.begin() + 400, input.begin() + 300));
    EXPECT_EQ (r.pull (out.data(), 10), 0);
}

TEST (StreamResampler, AvailabilityTable)
{
    struct Case
    {
        double in, out;
        int buffered, expected;
    };

    // Eight input samples are held back, and the rest is divided by the ratio in / out and rounded
    // down: 108 samples at ratio 2 give 100 / 2 = 50, and at ratio 0.5 they give 200. With fewer
    // than eight samples the result is 0, not a negative count.
    const Case cases[] = {
        { 44100.0, 48000.0, 1024, 1105 },                             // floor (1016 / 0.91875)
        { 44100.0, 48000.0, 8, 0 },                                   // all held back
        { 44100.0, 48000.0, 5, 0 },       { 48000.0, 44100.0, 9, 0 }, // floor (1 / 1.088...)
        { 48000.0, 24000.0, 108, 50 },    { 24000.0, 48000.0, 108, 200 },
    };

    for (const auto& c : cases)
    {
        StreamResampler r;
        r.prepare (c.in, c.out, 512);
        const auto input = noise (c.buffered, 2);
        r.push (input.data(), c.buffered);
        EXPECT_EQ (r.available(), c.expected) << c.in << " -> " << c.out << ", " << c.buffered;

        // The ten extra places let a pull that delivers more than available promised show up in
        // the count.
        std::vector<float> out ((size_t) c.expected + 10);
        EXPECT_EQ (r.pull (out.data(), (int) out.size()), c.expected);
    }
}

TEST (StreamResampler, CapacityAndOverflowKeepTheOldestSamples)
{
    // The capacity is four blocks plus 1024: 512 * 4 + 1024 = 3072. A block size of 0 or less
    // counts as 0 and leaves 1024.
    const std::pair<int, int> capacities[] = { { 512, 3072 },    { 8192, 33792 }, { 4096, 17408 },
                                               { 16384, 66560 }, { 0, 1024 },     { -5, 1024 } };

    for (auto [block, capacity] : capacities)
    {
        StreamResampler r;
        r.prepare (44100.0, 44100.0, block);
        EXPECT_EQ (r.getCapacity(), capacity);
    }

    StreamResampler r;
    r.prepare (44100.0, 44100.0, 512);
    const auto input = noise (4000, 3);
    r.push (input.data(), 3000);
    r.push (input.data() + 3000, 1000); // only 72 fit
    ASSERT_EQ (r.available(), 3072);

    std::vector<float> out (3072);
    // Equality with the start of the input shows that an overfull push drops its own tail and
    // leaves the buffered samples alone.
    ASSERT_EQ (r.pull (out.data(), 3072), 3072);
    EXPECT_TRUE (std::equal (out.begin(), out.end(), input.begin()));
}

TEST (StreamResampler, UnpreparedOrInvalidRatesAcceptNothing)
{
    const auto input = noise (100, 4);
    std::vector<float> out (100);

    StreamResampler fresh;
    fresh.push (input.data(), 100);
    EXPECT_EQ (fresh.available(), 0);
    EXPECT_EQ (fresh.pull (out.data(), 100), 0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The last pair has equal rates, yet it must not pass for a valid pass-through.
    const std::pair<double, double> badRates[] = { { 0.0, 48000.0 }, { 48000.0, 0.0 }, { -44100.0, 48000.0 },
                                                   { nan, 48000.0 }, { 48000.0, inf }, { inf, inf } };

    for (auto [in, outRate] : badRates)
    {
        StreamResampler r;
        // A valid prepare and push come first, so the bad prepare must also throw away what was
        // buffered and not merely refuse new input.
        r.prepare (44100.0, 48000.0, 512);
        r.push (input.data(), 100);
        r.prepare (in, outRate, 512);
        EXPECT_EQ (r.available(), 0) << in << " -> " << outRate;
        r.push (input.data(), 100);
        EXPECT_EQ (r.available(), 0);
        EXPECT_EQ (r.pull (out.data(), 100), 0);

        // A later valid prepare brings it back.
        r.prepare (48000.0, 48000.0, 512);
        r.push (input.data(), 100);
        EXPECT_EQ (r.available(), 100);
    }
}

TEST (StreamResampler, PrepareAndResetForgetBufferedInput)
{
    const auto input = noise (600, 5);
    StreamResampler r;
    r.prepare (44100.0, 48000.0, 512);
    r.push (input.data(), 600);
    ASSERT_GT (r.available(), 0);

    r.prepare (44100.0, 48000.0, 512);
    EXPECT_EQ (r.available(), 0);
    EXPECT_EQ (r.getNumBuffered(), 0);

    r.push (input.data(), 600);
    std::vector<float> first (100);
    // This pull moves the phase and fills the history, so reset has to clear both and not just the
    // buffer; otherwise the second run below would start differently.
    r.pull (first.data(), 100);
    r.reset();
    EXPECT_EQ (r.available(), 0);
    // A reset keeps what prepare set up, so the converter can go on without another prepare.
    EXPECT_EQ (r.getCapacity(), 3072);
    EXPECT_DOUBLE_EQ (r.getRatio(), 44100.0 / 48000.0);

    // After a reset the output starts afresh exactly as after prepare.
    r.push (input.data(), 600);
    std::vector<float> again (100);
    r.pull (again.data(), 100);
    EXPECT_EQ (first, again);
}

TEST (StreamResampler, FirstOutputAfterPrepareIsZeroAndOutputLagsTwoSamples)
{
    StreamResampler r;
    r.prepare (48000.0, 24000.0, 64);
    std::vector<float> ramp (64);

    // The ramp starts at 1, so a 0 in the output can only come from the empty history.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) (i + 1);

    r.push (ramp.data(), 64);
    std::vector<float> out (8);
    ASSERT_EQ (r.pull (out.data(), 8), 8);

    // Ratio 2 keeps the phase at 0: every output is the history's middle sample exactly. The
    // first input enters as the newest of five, so the output lags by two input samples.
    const std::vector<float> expected{ 0.0f, 1.0f, 3.0f, 5.0f, 7.0f, 9.0f, 11.0f, 13.0f };
    EXPECT_EQ (out, expected);

    // The lag a sender compensates: two input samples whenever the converter really converts.
    EXPECT_EQ (StreamResampler::lagFor (48000.0, 24000.0), 2);
    EXPECT_EQ (StreamResampler::lagFor (48000.0, 44100.0), 2);
    // Equal rates pass samples through without the history, and invalid rates convert nothing, so
    // both have no lag.
    EXPECT_EQ (StreamResampler::lagFor (44100.0, 44100.0), 0);
    EXPECT_EQ (StreamResampler::lagFor (0.0, 44100.0), 0);
}

TEST (StreamResampler, MatchesJuceLagrangeInterpolator)
{
    const double ratios[][2] = {
        { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 22050.0, 48000.0 }, { 96000.0, 44100.0 }, { 24000.0, 48000.0 }
    };
    const auto input = noise (20000, 6);

    for (const auto& rates : ratios)
    {
        const auto ratio = rates[0] / rates[1];
        const auto ours = convertInOnePass (rates[0], rates[1], input);
        ASSERT_GT (ours.size(), 1000u);

        juce::Interpolators::Lagrange oracle;
        std::vector<float> expected (ours.size());
        // The oracle needs about ratio input samples for each output. The output count came from
        // available, which holds some input back, so this read stays inside the input.
        oracle.process (ratio, input.data(), expected.data(), (int) expected.size());

        // A small tolerance allows for different rounding in the two implementations.
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_NEAR (ours[i], expected[i], 1e-6f) << "ratio " << ratio << " at " << i;
    }
}

TEST (StreamResampler, RandomPushAndPullSizesGiveTheSameOutputAsOnePass)
{
    const auto input = noise (30000, 7);
    const double rateSets[][2] = {
        { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 48000.0, 48000.0 }, { 32000.0, 48000.0 }
    };

    for (const auto& rates : rateSets)
    {
        const auto reference = convertInOnePass (rates[0], rates[1], input);

        StreamResampler r;
        r.prepare (rates[0], rates[1], 512);
        // The fixed seed makes the sequence of block sizes the same in each run.
        juce::Random random (8);
        std::vector<float> out;
        std::vector<float> block (2048);
        size_t pushed = 0;

        while (pushed < input.size())
        {
            // Pushing no more than the free room keeps samples from being dropped, which would
            // break the comparison. From 32000 to 48000 Hz a push averages 350 samples, which make
            // about 525, while a pull averages 450, so the buffer does fill up. With no room left
            // n is 0, and the pull below makes space.
            const auto room = r.getCapacity() - r.getNumBuffered();
            const auto n = std::min ({ random.nextInt ({ 1, 700 }), room, (int) (input.size() - pushed) });
            r.push (input.data() + pushed, n);
            pushed += (size_t) n;

            const auto got = r.pull (block.data(), random.nextInt ({ 1, 900 }));
            out.insert (out.end(), block.begin(), block.begin() + got);
        }

        // Empties what the random pulls left behind; the loop ends when a pull returns 0.
        while (auto got = r.pull (block.data(), 333))
            out.insert (out.end(), block.begin(), block.begin() + got);

        // The end of the stream may hold back one sample more or less than one pass does.
        const auto common = std::min (out.size(), reference.size());
        ASSERT_LE (std::max (out.size(), reference.size()) - common, 1u) << rates[0] << " -> " << rates[1];
        // The samples must be exactly equal, so each call has to resume with the very history and
        // phase the one before it left.
        EXPECT_TRUE (std::equal (out.begin(), out.begin() + (long) common, reference.begin()))
            << rates[0] << " -> " << rates[1];
    }
}
