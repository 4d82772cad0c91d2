#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stream/StreamFeed.h"
#include "stream/StreamOutput.h"
#include "support/VirtualAudioDevice.h"

using namespace corvala;
using tambrel::test::VirtualAudioDevice;
using tambrel::test::VirtualAudioDeviceType;
using tambrel::test::VirtualDeviceSettings;

namespace
{
/** A stream output on a virtual device whose callback runs only when the test asks. */
struct Rig
{
    explicit Rig (double deviceRate = 48000.0, int blockSize = 256, bool withTalk = false,
                  std::function<float (int, juce::int64)> talkSignal = {})
    {
        VirtualDeviceSettings settings;
        settings.sampleRate = deviceRate;
        settings.blockSize = blockSize;
        settings.otherSampleRates = {};
        settings.otherBlockSizes = {};
        settings.inputSignal = std::move (talkSignal);
        output = std::make_unique<StreamOutput> (
            std::make_unique<VirtualAudioDeviceType> (std::vector<VirtualDeviceSettings>{ settings }));
        talkName = withTalk ? settings.name : juce::String();
        outputName = settings.name;
    }

    bool open()
    {
        juce::String error;
        return output->open (outputName, talkName, error);
    }

    VirtualAudioDevice& device() { return *tambrel::test::getVirtualDevice (output->getDeviceManager()); }

    juce::AudioBuffer<float> run (int blocks) { return device().playBlocks (blocks); }

    std::unique_ptr<StreamOutput> output;
    juce::String outputName, talkName;
};

std::vector<float> ramp (int count, float step, float start = 0.0f)
{
    std::vector<float> values ((size_t) count);

    for (int i = 0; i < count; ++i)
        values[(size_t) i] = start + step * (float) i;

    return values;
}

float minimumOf (const juce::AudioBuffer<float>& buffer, int channel)
{
    return juce::FloatVectorOperations::findMinimum (buffer.getReadPointer (channel), buffer.getNumSamples());
}

constexpr float rampStep = 1.0e-5f;

/** Pushes a block of frames from first on and plays a block, blocks times; the left output. */
std::vector<float> pushAndPlay (Rig& rig, const std::vector<float>& frames, int first, int blocks)
{
    std::vector<float> out;

    for (int b = 0; b < blocks; ++b)
    {
        rig.output->push (frames.data() + first + b * 256, nullptr, 256);
        const auto block = rig.run (1);
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + block.getNumSamples());
    }

    return out;
}

/** Where a played ramp leaves frames out: (output position, frames left out) for each jump. */
std::vector<std::pair<int, int>> skipsIn (const std::vector<float>& played)
{
    std::vector<std::pair<int, int>> skips;
    int expected = 0;

    for (int i = 0; i < (int) played.size(); ++i)
    {
        const auto index = (int) std::lround (played[(size_t) i] / rampStep);

        if (index != expected)
            skips.emplace_back (i, index - expected);

        expected = index + 1;
    }

    return skips;
}
} // namespace

TEST (StreamOutput, EqualRatesPassFramesThroughUnchanged)
{
    Rig rig (48000.0, 256);
    ASSERT_TRUE (rig.open());
    rig.output->sourceRate = 48000.0;

    const auto left = ramp (1024, 1.0e-4f);
    const auto right = ramp (1024, -1.0e-4f);
    rig.output->push (left.data(), right.data(), 1024);

    const auto out = rig.run (4);
    ASSERT_EQ (out.getNumSamples(), 1024);

    for (int i = 0; i < 1024; ++i)
    {
        ASSERT_EQ (out.getSample (0, i), left[(size_t) i]) << "frame " << i;
        ASSERT_EQ (out.getSample (1, i), right[(size_t) i]) << "frame " << i;
    }

    EXPECT_FLOAT_EQ (rig.output->outputLevel.load(), left.back());
}

TEST (StreamOutput, OnlyASourceRateChangeAboveHalfAHertzRestartsTheConverters)
{
    struct Case
    {
        double step;
        bool restarts;
    };

    for (const auto& c : { Case{ 0.5, false }, Case{ 0.51, true } })
    {
        SCOPED_TRACE (c.step);
        Rig rig (48000.0, 256);
        ASSERT_TRUE (rig.open());
        rig.output->sourceRate = 44100.0;

        const std::vector<float> level (8000, 0.5f);
        rig.output->push (level.data(), nullptr, 8000);
        rig.run (4); // past the converters' start-up from silence

        rig.output->sourceRate = 44100.0 + c.step;
        const auto out = rig.run (1);

        // A restart forgets the converters' history, so the block starts again from silence.
        if (c.restarts)
            EXPECT_LT (minimumOf (out, 0), 0.25f);
        else
            EXPECT_NEAR (minimumOf (out, 0), 0.5f, 1.0e-4f);
    }
}

TEST (StreamOutput, DriftGuardCutsABacklogHeldForASecondToAFifth)
{
    Rig rig (44100.0, 256);
    ASSERT_TRUE (rig.open());
    rig.output->sourceRate = 44100.0;

    // 0.6 s queued, then the source and the device keep pace for two seconds.
    const auto frames = ramp (26460 + 345 * 256, rampStep);
    rig.output->push (frames.data(), nullptr, 26460);
    const auto out = pushAndPlay (rig, frames, 26460, 345);

    // 0.6 s and a block were queued at each block's start, some of it inside the converters;
    // about 8820 frames stay.
    const auto skips = skipsIn (out);
    ASSERT_EQ (skips.size(), 1u);
    EXPECT_NEAR (skips[0].second, 26716 - 8820, StreamFeed::chunkSize);
    EXPECT_GE (skips[0].first, 44100 - 256) << "cut before the backlog lasted a second";
}

TEST (StreamOutput, DriftGuardLeavesAStallsBacklogToTheCatchUp)
{
    // A steady fifth of a second queued; the device stalls for these blocks while the source goes
    // on, then catches up with as many blocks at once.
    for (const auto stallBlocks : { 60, 100, 150 })
    {
        SCOPED_TRACE (stallBlocks);
        Rig rig (44100.0, 256);
        ASSERT_TRUE (rig.open());
        rig.output->sourceRate = 44100.0;

        const auto frames = ramp (8820 + (500 + stallBlocks) * 256, rampStep);
        rig.output->push (frames.data(), nullptr, 8820);
        auto out = pushAndPlay (rig, frames, 8820, 100);

        const auto stallStart = 8820 + 100 * 256;
        rig.output->push (frames.data() + stallStart, nullptr, stallBlocks * 256);
        const auto catchUp = rig.run (stallBlocks);
        out.insert (out.end(), catchUp.getReadPointer (0), catchUp.getReadPointer (0) + catchUp.getNumSamples());

        const auto after = pushAndPlay (rig, frames, stallStart + stallBlocks * 256, 400);
        out.insert (out.end(), after.begin(), after.end());

        const auto skips = skipsIn (out);
        EXPECT_TRUE (skips.empty()) << skips[0].second << " frames cut at " << skips[0].first;
    }
}

TEST (StreamOutput, NullRightChannelRepeatsTheLeft)
{
    Rig rig (48000.0, 256);
    ASSERT_TRUE (rig.open());
    rig.output->sourceRate = 48000.0;

    const auto left = ramp (256, 1.0e-3f, 0.1f);
    rig.output->push (left.data(), nullptr, 256);
    const auto out = rig.run (1);

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (out.getSample (1, i), left[(size_t) i]);
}

TEST (StreamOutput, PushWhileClosedStoresNothing)
{
    Rig rig (48000.0, 256);
    rig.output->sourceRate = 48000.0;
    const std::vector<float> level (512, 0.5f);

    rig.output->push (level.data(), level.data(), 512); // never opened
    ASSERT_TRUE (rig.open());
    EXPECT_EQ (rig.run (2).getMagnitude (0, 512), 0.0f);

    rig.output->close();
    rig.output->push (level.data(), level.data(), 512); // closed again
    ASSERT_TRUE (rig.open());
    EXPECT_EQ (rig.run (2).getMagnitude (0, 512), 0.0f);
}

TEST (StreamOutput, TalkMicrophoneIsMeteredEvenWhenSwitchedOff)
{
    Rig rig (48000.0, 256, true, [] (int, juce::int64) { return 0.25f; });
    ASSERT_TRUE (rig.open());

    rig.output->talkEnabled = false;
    auto out = rig.run (1);
    EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);
    EXPECT_FLOAT_EQ (rig.output->talkLevel.load(), 0.25f);
    EXPECT_EQ (rig.output->outputLevel.load(), 0.0f);

    rig.output->talkEnabled = true;
    out = rig.run (1);
    EXPECT_FLOAT_EQ (minimumOf (out, 0), 0.25f);
    EXPECT_FLOAT_EQ (minimumOf (out, 1), 0.25f);
    EXPECT_FLOAT_EQ (rig.output->outputLevel.load(), 0.25f);
}

TEST (StreamOutput, LargeDeviceBlocksFromAFastSourceStayContinuous)
{
    // 8192-frame device blocks need 16384 source frames each at 96 kHz: far more than one
    // conversion chunk, which must neither starve the block nor throw the backlog away.
    Rig rig (48000.0, 8192);
    ASSERT_TRUE (rig.open());
    rig.output->sourceRate = 96000.0;

    constexpr double frequency = 1000.0, amplitude = 0.5;
    std::vector<float> tone (16384);
    juce::int64 written = 0;

    const auto pushFrames = [&] (int count)
    {
        for (int i = 0; i < count; ++i, ++written)
            tone[(size_t) i] = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency *
                                                              (double) written / 96000.0));
        rig.output->push (tone.data(), nullptr, count);
    };

    pushFrames (1024); // the converters' look-ahead
    juce::AudioBuffer<float> out;

    for (int block = 0; block < 6; ++block)
    {
        pushFrames (16384);
        out = rig.run (1);
        ASSERT_EQ (out.getNumSamples(), 8192);

        if (block == 0)
            continue;

        // The tone fills the whole block: no silent stretch longer than its zero crossings.
        int quietRun = 0, longestQuietRun = 0;

        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            quietRun = std::abs (out.getSample (0, i)) < 0.05f ? quietRun + 1 : 0;
            longestQuietRun = juce::jmax (longestQuietRun, quietRun);
        }

        EXPECT_LT (longestQuietRun, 5) << "block " << block;
        EXPECT_NEAR (out.getRMSLevel (0, 0, 8192), amplitude / std::sqrt (2.0), 0.01) << "block " << block;
    }
}

TEST (StreamOutput, TapsJoinTheMixFromTheDeviceStartOn)
{
    Rig rig (48000.0, 256);
    auto* tap = rig.output->addTap();
    tap->sourceRate = 48000.0;

    const std::vector<float> frames (2 * 512, 0.125f);
    tap->push (frames.data(), 512);
    ASSERT_TRUE (rig.open());

    const auto out = rig.run (2);
    EXPECT_FLOAT_EQ (minimumOf (out, 0), 0.125f);
    EXPECT_FLOAT_EQ (minimumOf (out, 1), 0.125f);

    StreamOutput::Tap* stranger = nullptr;
    rig.output->removeTap (stranger);
    rig.output->removeTap (tap);
    tap = nullptr;
    EXPECT_EQ (rig.run (1).getMagnitude (0, 256), 0.0f);
}

TEST (StreamOutput, ATapThatRunsDryLeavesSilenceAndLosesNoFrame)
{
    // An application capture delivers 10 ms at a time at 48 kHz and, on a busy machine, late: the
    // device at 44.1 kHz then finds the tap empty within a block. A ramp shows every frame: after
    // each silence it goes on from where it stopped, one converted step further.
    Rig rig (44100.0, 256);
    auto* tap = rig.output->addTap();
    tap->sourceRate = 48000.0;
    ASSERT_TRUE (rig.open());

    constexpr int burst = 480;
    std::vector<float> frames (2 * burst);
    std::vector<float> played;
    int pushed = 0;

    // Each burst goes out once its 10 ms have passed on the device's clock, except that the
    // capture thread is held for the first 30 ms of every 100 ms and then catches up.
    for (int block = 0; block < 1200; ++block)
    {
        const auto now = (block + 1) * 256.0 / 44100.0;

        while (std::fmod (now, 0.1) >= 0.03 && (pushed + burst) / 48000.0 <= now)
        {
            for (int i = 0; i < burst; ++i, ++pushed)
                frames[(size_t) i * 2] = frames[(size_t) i * 2 + 1] = rampStep * (float) (pushed + 1);

            tap->push (frames.data(), burst);
        }

        const auto out = rig.run (1);
        played.insert (played.end(), out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples());
    }

    // Then the rest plays out: each silence has delayed everything after it.
    for (int block = 0; block < 100; ++block)
    {
        const auto out = rig.run (1);
        played.insert (played.end(), out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples());
    }

    std::vector<float> sounding;
    int silences = 0;

    for (size_t i = 0; i < played.size(); ++i)
    {
        if (played[i] != 0.0f)
            sounding.push_back (played[i]);
        else if (i > 0 && played[i - 1] != 0.0f)
            ++silences;
    }

    EXPECT_GT (silences, 0);
    const auto step = rampStep * (float) (48000.0 / 44100.0);
    int jumps = 0;

    // The first outputs interpolate from the converters' empty history.
    for (size_t i = 8; i < sounding.size(); ++i)
        if (std::abs (sounding[i] - sounding[i - 1] - step) > 0.3f * step)
            ++jumps;

    EXPECT_EQ (jumps, 0);
    // Everything pushed came out but what the converters hold back.
    EXPECT_NEAR ((double) sounding.size(), pushed * 44100.0 / 48000.0, 10.0);
}

TEST (StreamOutput, PushRacingOpenAndCloseNeverTouchesFreedStorage)
{
    Rig rig (48000.0, 256);
    std::atomic<bool> stop{ false };
    std::atomic<int> pushes{ 0 };

    std::thread engine (
        [&]
        {
            const std::vector<float> block (256, 0.25f);

            while (!stop.load())
            {
                rig.output->push (block.data(), block.data(), 256);
                rig.output->push (block.data(), nullptr, 256);
                pushes += 2;
            }
        });

    for (int round = 0; round < 40; ++round)
    {
        ASSERT_TRUE (rig.open());
        rig.device().process (2);
        rig.output->close();
    }

    stop = true;
    engine.join();
    EXPECT_GT (pushes.load(), 0);
}
