/*
 * Runs known signals through effect chains and compares the result with a formula, the dry input
 * or a second chain. The usual order is prepare with rate, largest block and channel count, then
 * setSettings with the list of effects, then processing in place. Helpers build effects from the
 * catalogue defaults, make repeatable noise and feed a mono signal block by block, so delay lines
 * and filter states have to survive from one call to the next. Other cases change the settings in
 * mid-signal, hold the chain's lock during a call, or use corner frequencies above half the sample
 * rate.
 */
#include <gtest/gtest.h>

#include "dsp/ChannelFx.h"
#include "dsp/FxCatalog.h"

#include <cmath>
#include <vector>

using namespace corvala;

namespace
{
// Starts from the catalogue defaults and overrides only the named parameters, so an empty list
// gives the default effect of that type.
FxEffect effect (const char* type, std::initializer_list<std::pair<const char*, float>> values)
{
    auto e = makeDefaultFxEffect (type);

    for (const auto& [id, v] : values)
        e.setParam (id, v);

    return e;
}

// Samples lie between -amplitude and amplitude. The same seed gives the same samples; the stereo
// tests use different seeds for left and right so the two channels carry different signals.
std::vector<float> noise (int count, float amplitude, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> samples ((size_t) count);

    for (auto& s : samples)
        s = amplitude * (random.nextFloat() * 2.0f - 1.0f);

    return samples;
}

// Runs a mono chain over the input in blocks.
std::vector<float> runMono (ChannelFx& fx, std::vector<float> data, int blockSize)
{
    for (int start = 0; start < (int) data.size(); start += blockSize)
        fx.processMono (data.data() + start, juce::jmin (blockSize, (int) data.size() - start));

    return data;
}

// Starting at from lets the caller leave out the dry impulse at index 0. The strict comparison
// keeps the earliest of several equal peaks.
int indexOfPeak (const std::vector<float>& data, int from)
{
    int best = from;

    for (int i = from; i < (int) data.size(); ++i)
        if (std::abs (data[(size_t) i]) > std::abs (data[(size_t) best]))
            best = i;

    return best;
}
} // namespace

TEST (ChannelFx, EmptyChainPassesAudioUntouchedAndPrepareLimitsItsSpec)
{
    ChannelFx fx;
    // Values out of range are replaced, not refused: the rate falls back to a default, the block
    // size is raised to a minimum, and the channel count is kept at 1 or 2.
    fx.prepare (0.0, 64, 0);
    EXPECT_EQ (fx.getSpec().sampleRate, 44100.0);
    EXPECT_EQ (fx.getSpec().maxBlockSize, 256);
    EXPECT_EQ (fx.getSpec().numChannels, 1);
    fx.prepare (48000.0, 512, 6);
    EXPECT_EQ (fx.getSpec().numChannels, 2);

    const auto input = noise (1000, 0.5f, 1);
    EXPECT_FALSE (fx.isEnabled());
    EXPECT_EQ (runMono (fx, input, 256), input);

    fx.setSettings ({ effect ("dist", {}) });
    EXPECT_TRUE (fx.isEnabled());
    // An empty list must take the chain back to the untouched state, not leave the distortion node
    // running.
    fx.setSettings ({});
    EXPECT_FALSE (fx.isEnabled());
    EXPECT_EQ (runMono (fx, input, 256), input);
}

TEST (ChannelFx, NodeBehaviourTable)
{
    const auto input = noise (48000, 0.8f, 2);

    // Distortion is exactly tanh (drive x) x level.
    for (auto [drive, level] : { std::pair{ 12.0f, 0.0f }, { 0.0f, -6.0f }, { 40.0f, 6.0f }, { 3.0f, -24.0f } })
    {
        ChannelFx fx;
        fx.prepare (48000.0, 512, 1);
        fx.setSettings ({ effect ("dist", { { "drive", drive }, { "level", level } }) });
        const auto out = runMono (fx, input, 512);
        const auto g = fxDecibelsToGain (drive), l = fxDecibelsToGain (level);

        // The comparison is exact, so the node has to apply drive, tanh and level in this order in
        // float arithmetic; regrouping the factors could change the last bit. A sample of 0.8 at
        // 12 dB of drive becomes tanh (3.98 * 0.8), about 0.997.
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ (out[i], std::tanh (g * input[i]) * l) << drive << " " << level << " at " << i;
    }

    // An unknown type creates no node; the others still run.
    {
        ChannelFx fx;
        fx.prepare (48000.0, 512, 1);
        // The first effect is built directly because the catalogue has no defaults for it. The
        // expected value has no level factor, so it also needs the distortion's default level to
        // be a gain of 1.
        fx.setSettings ({ FxEffect{ "wah", {} }, effect ("dist", { { "drive", 0.0f } }) });
        const auto out = runMono (fx, input, 512);
        EXPECT_EQ (out[100], std::tanh (input[100]));
    }

    // The limiter keeps every sample at or below its ceiling.
    for (auto ceiling : { 0.0f, -1.0f, -6.0f, -12.0f })
    {
        ChannelFx fx;
        fx.prepare (44100.0, 512, 2);
        fx.setSettings ({ effect ("limiter", { { "ceiling", ceiling } }) });
        // Noise of up to 4.0 is about 12 dB over full scale, so even the 0 dB ceiling has work to
        // do. The whole second goes in as one call although the chain was prepared for 512
        // samples.
        auto left = noise (44100, 4.0f, 3), right = noise (44100, 4.0f, 4);
        fx.processStereo (left.data(), right.data(), 44100);
        // The factor leaves one part in a million for float rounding.
        const auto limit = fxDecibelsToGain (ceiling) * 1.000001f;

        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_LE (std::abs (left[i]), limit) << ceiling;
            ASSERT_LE (std::abs (right[i]), limit) << ceiling;
        }
    }

    // Compressor makeup on a signal under the threshold: the level rises by the makeup.
    {
        ChannelFx fx;
        fx.prepare (48000.0, 512, 1);
        fx.setSettings ({ effect ("comp", { { "threshold", 0.0f }, { "makeup", 12.0f } }) });
        // A peak of 0.01 is -40 dB, far under the 0 dB threshold, so only the makeup should change
        // the level: 12 dB is a factor of about 3.98.
        const auto quiet = noise (4800, 0.01f, 5);
        const auto out = runMono (fx, quiet, 480);
        EXPECT_NEAR (out[4000] / quiet[4000], fxDecibelsToGain (12.0f), 0.05f);
    }
}

TEST (ChannelFx, DelayEchoLandsAtTheRoundedTime)
{
    struct Case
    {
        double rate;
        float timeMs;
    };

    // The second and fourth rows separate rounding from cutting off: 333 ms at 44100 Hz is 14685.3
    // samples and lands at 14685, while 12 ms at 22050 Hz is 264.6 and lands at 265.
    for (const auto& c :
         { Case{ 48000.0, 350.0f }, Case{ 44100.0, 333.0f }, Case{ 44100.0, 2000.0f }, Case{ 22050.0, 12.0f } })
    {
        ChannelFx fx;
        fx.prepare (c.rate, 512, 1);
        // No feedback leaves a single echo, and full mix makes it easy to find as the peak after
        // the dry impulse.
        fx.setSettings ({ effect ("delay", { { "time", c.timeMs }, { "feedback", 0.0f }, { "mix", 1.0f } }) });
        const auto expected = (int) std::lround (c.timeMs * 0.001 * c.rate);
        // The 2000 samples after the expected place let a late echo show up as a wrong index.
        std::vector<float> impulse ((size_t) expected + 2000, 0.0f);
        impulse[0] = 1.0f;
        const auto out = runMono (fx, impulse, 512);

        EXPECT_EQ (out[0], 1.0f); // dry at full level
        EXPECT_EQ (indexOfPeak (out, 1), expected) << c.rate << " " << c.timeMs;
    }
}

TEST (ChannelFx, ReverbDryPathAtBothEndsOfTheMix)
{
    const auto input = noise (20000, 0.5f, 6);

    ChannelFx dry;
    dry.prepare (48000.0, 512, 1);
    dry.setSettings ({ effect ("reverb", { { "mix", 0.0f } }) });
    EXPECT_EQ (runMono (dry, input, 512), input);

    // At mix 1 the dry path is 0.6; the tank's first output arrives only after its shortest comb.
    ChannelFx wet;
    wet.prepare (48000.0, 512, 1);
    wet.setSettings ({ effect ("reverb", { { "mix", 1.0f } }) });
    const auto out = runMono (wet, input, 512);

    for (size_t i = 0; i < 500; ++i)
        ASSERT_NEAR (out[i], 0.6f * input[i], 1e-6f) << i;
}

TEST (ChannelFx, MovingAParameterKeepsTheDelayLineWhileReorderingRebuilds)
{
    const auto delay = [] (float mix) {
        return effect ("delay", { { "time", 100.0f }, { "feedback", 0.0f }, { "mix", mix } });
    };
    const auto eq = effect ("eq", {});
    const int echoAt = 4800;

    // Sends an impulse through the first block, swaps the settings while it is still inside the
    // delay line, and returns the level where the echo is due. The echo belongs at sample 4800 of
    // the stream; rest begins at sample 256, hence index 4544.
    auto run = [&] (const FxSettings& changed)
    {
        ChannelFx fx;
        fx.prepare (48000.0, 256, 1);
        fx.setSettings ({ delay (1.0f), eq });
        std::vector<float> block (256, 0.0f);
        block[0] = 1.0f;
        fx.processMono (block.data(), 256);
        fx.setSettings (changed); // before the echo comes out
        std::vector<float> rest ((size_t) echoAt, 0.0f);
        rest = runMono (fx, rest, 256);
        return std::abs (rest[(size_t) (echoAt - 256)]);
    };

    // A result of 0.5 instead of 1 shows that the new mix reached the node that still holds the
    // impulse.
    EXPECT_NEAR (run ({ delay (0.5f), eq }), 0.5f, 0.01f); // same types: updated in place
    EXPECT_LT (run ({ eq, delay (0.5f) }), 1e-6f);         // reordered: rebuilt, line empty
    EXPECT_LT (run ({ delay (0.5f) }), 1e-6f);             // removed one: rebuilt
}

TEST (ChannelFx, HeldLockLetsTheBlockPassDry)
{
    ChannelFx fx;
    fx.prepare (48000.0, 512, 2);
    fx.setSettings ({ effect ("dist", { { "drive", 20.0f } }) });
    auto left = noise (512, 0.5f, 7), right = noise (512, 0.5f, 8);
    const auto l0 = left, r0 = right;

    {
        // The processing call has to give up at once when the lock is taken. SpinLock is not
        // re-entrant, so a call that waited for it on this same thread would never return.
        const juce::SpinLock::ScopedLockType sl (fx.getLock());
        fx.processStereo (left.data(), right.data(), 512);
    }

    EXPECT_EQ (left, l0);
    EXPECT_EQ (right, r0);
    // The lock was released at the end of the inner scope, so the same chain must work again
    // without new settings.
    fx.processStereo (left.data(), right.data(), 512);
    EXPECT_NE (left, l0);
}

TEST (ChannelFx, LongBlocksRunInSlicesThroughEveryNode)
{
    FxSettings chain;

    // One default effect of every catalogue type, so a newly added type is covered without a
    // change here.
    for (const auto& type : fxTypeCatalog())
        chain.push_back (makeDefaultFxEffect (type.id));

    ChannelFx once, sliced;
    once.prepare (48000.0, 256, 2);
    sliced.prepare (48000.0, 256, 2);
    once.setSettings (chain);
    sliced.setSettings (chain);

    auto left = noise (8192, 0.5f, 9), right = noise (8192, 0.5f, 10);
    auto left2 = left, right2 = right;
    // The call is 32 times the prepared block size. The results must match exactly, so the chain
    // has to cut long calls into the same 256-sample steps that the loop below makes by hand.
    once.processStereo (left.data(), right.data(), 8192);

    for (int start = 0; start < 8192; start += 256)
        sliced.processStereo (left2.data() + start, right2.data() + start, 256);

    EXPECT_EQ (left, left2);
    EXPECT_EQ (right, right2);
}

TEST (ChannelFx, OutputStaysFiniteAtEveryRate)
{
    struct Case
    {
        double rate;
        FxEffect fx;
    };

    // Several corners lie at or above half the sample rate, such as 12000 Hz at 22050, 5000 Hz at
    // 8000 and 1000 Hz at 2000, where an unlimited filter design can blow up. Other rows use
    // strong feedback, where a small error in the loop can grow.
    const Case cases[] = {
        { 22050.0, effect ("highcut", { { "freq", 12000.0f } }) },
        { 32000.0, effect ("highcut", { { "freq", 20000.0f } }) },
        { 8000.0, effect ("highcut", { { "freq", 5000.0f } }) },
        { 8000.0, effect ("eq", { { "low", 12.0f }, { "mid", 12.0f }, { "high", 12.0f } }) },
        { 8000.0, effect ("phaser", { { "freq", 5000.0f }, { "feedback", 0.95f } }) },
        { 2000.0, effect ("lowcut", { { "freq", 1000.0f } }) },
        { 22050.0, effect ("chorus", { { "delay", 60.0f }, { "feedback", 0.95f }, { "depth", 1.0f } }) },
        { 8000.0, effect ("delay", { { "time", 2000.0f }, { "feedback", 0.9f } }) },
        { 96000.0, effect ("reverb", { { "room", 1.0f }, { "mix", 1.0f } }) },
    };

    for (const auto& c : cases)
    {
        ChannelFx fx;
        fx.prepare (c.rate, 512, 2);
        fx.setSettings ({ c.fx });
        // Ten seconds give a slowly growing output time to pass the limit of 1000, which catches
        // it before it overflows.
        const auto length = (int) (10 * c.rate);
        auto left = noise (length, 1.0f, 11), right = noise (length, 1.0f, 12);

        for (int start = 0; start < length; start += 512)
            fx.processStereo (left.data() + start, right.data() + start, juce::jmin (512, length - start));

        for (int i = 0; i < length; ++i)
            ASSERT_TRUE (std::isfinite (left[(size_t) i]) && std::abs (left[(size_t) i]) < 1000.0f)
                << c.fx.type << " at " << c.rate << " Hz, sample " << i;
    }
}
