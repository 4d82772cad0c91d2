#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/VoiceChat.h"
#include "support/TestEnvironment.h"
#include "support/VirtualAudioDevice.h"

using corvala::VoiceChat;
using tambrel::test::VirtualAudioDevice;
using tambrel::test::VirtualAudioDeviceType;
using tambrel::test::VirtualDeviceSettings;

namespace
{
constexpr const char* deviceName = "Virtual Device";

VirtualDeviceSettings deviceSettings (double rate = 48000.0, int block = 480)
{
    VirtualDeviceSettings settings;
    settings.name = deviceName;
    settings.sampleRate = rate;
    settings.blockSize = block;
    return settings;
}

/** A voice chat on its own virtual device, started with the virtual device as
 * microphone or playback only. */
struct VoiceUnderTest
{
    explicit VoiceUnderTest (VirtualDeviceSettings settings = deviceSettings(), bool withMicrophone = false)
        : voice (std::make_unique<VirtualAudioDeviceType> (std::vector<VirtualDeviceSettings>{ std::move (settings) }))
    {
        juce::String error;
        started = voice.start (withMicrophone ? deviceName : "", error);
        EXPECT_TRUE (started) << error;
        device = tambrel::test::getVirtualDevice (voice.getDeviceManager());
        EXPECT_NE (device, nullptr);
    }

    /** Runs blocks and returns what they played. */
    juce::AudioBuffer<float> play (int blocks) { return device->playBlocks (blocks); }

    /** Runs blocks and returns the peak of the left output over them. */
    float playPeak (int blocks)
    {
        const auto out = play (blocks);
        return out.getMagnitude (0, 0, out.getNumSamples());
    }

    VoiceChat voice;
    VirtualAudioDevice* device = nullptr;
    bool started = false;
};

/** The level a voice of constant value is heard at. The converter interpolates through five
    input samples, so a step (silence to voice) overshoots for the next few output samples, by
    up to 13 %: the level is read once that has passed. 0 when nothing is heard, -1 when the
    voice starts too late in the stretch to be read. */
float heardLevel (const juce::AudioBuffer<float>& out)
{
    constexpr int settleSamples = 16;
    const auto* left = out.getReadPointer (0);

    for (int i = 0; i < out.getNumSamples(); ++i)
        if (left[i] != 0.0f)
            return i + settleSamples < out.getNumSamples() ? left[i + settleSamples] : -1.0f;

    return 0.0f;
}

std::vector<juce::int16> constantBlock (float value, int count = VoiceChat::blockSamples)
{
    return std::vector<juce::int16> ((size_t) count, (juce::int16) std::lround (value * 32768.0f));
}

void sendBlocks (VoiceChat& voice, const juce::String& name, float value, int blocks)
{
    const auto block = constantBlock (value);
    for (int i = 0; i < blocks; ++i)
        voice.receiveVoice (name, block.data(), (int) block.size());
}

std::vector<juce::int16> toWire (const float* samples, int count)
{
    std::vector<juce::int16> wire ((size_t) count);
    for (int i = 0; i < count; ++i)
        wire[(size_t) i] = (juce::int16) std::lround (juce::jlimit (-1.0f, 1.0f, samples[i]) * 32767.0f);
    return wire;
}

/** Frequency from the first and last rising zero crossings (interpolated) of a
 * stretch of signal. */
double measureFrequency (const float* samples, int count, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = 1; i < count; ++i)
    {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            const auto t = (i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}
} // namespace

TEST (VoiceChatPlayback, TalkerIsHeardAfterJitterThresholdAndFallsSilentAfterStall)
{
    VoiceUnderTest t;
    ASSERT_TRUE (t.started);

    // 48 kHz, blocks of 480 = 10 ms; a voice block of 1200 samples at 24 kHz is 50 ms.
    sendBlocks (t.voice, "Anna", 0.25f, 2);
    EXPECT_EQ (t.playPeak (30), 0.0f) << "two blocks (2400 samples) are below the jitter threshold";

    sendBlocks (t.voice, "Anna", 0.25f, 1);
    auto heard = t.play (3);
    EXPECT_NEAR (heardLevel (heard), 0.25f, 1.0e-4f) << "heard once three blocks have arrived";
    // Both channels carry the same voice.
    ASSERT_EQ (heard.getNumChannels(), 2);
    for (int i = 0; i < heard.getNumSamples(); ++i)
        ASSERT_EQ (heard.getSample (1, i), heard.getSample (0, i)) << i;

    // 3600 samples play for 150 ms; after the stall the talker falls silent.
    t.playPeak (20);
    EXPECT_EQ (t.playPeak (10), 0.0f);

    // Two new blocks are not enough to be heard again; the third is.
    sendBlocks (t.voice, "Anna", 0.25f, 2);
    EXPECT_EQ (t.playPeak (30), 0.0f);
    sendBlocks (t.voice, "Anna", 0.25f, 1);
    EXPECT_NEAR (heardLevel (t.play (3)), 0.25f, 1.0e-4f);
}

TEST (VoiceChatPlayback, TalkersAreKeyedByExactNameAndSummedWithoutLimiting)
{
    struct Case
    {
        std::vector<std::pair<juce::String, float>> talkers;
        int expectedTalkers;
        float expectedLevel;
    };
    const Case cases[] = {
        { { { "Anna", 0.25f }, { "anna", 0.125f } }, 2, 0.375f },
        { { { "Ben", 0.5f }, { "Cleo", 0.5f }, { "Dan", 0.25f } }, 3, 1.25f },
    };

    for (const auto& c : cases)
    {
        VoiceUnderTest t;
        ASSERT_TRUE (t.started);
        for (const auto& [name, value] : c.talkers)
            sendBlocks (t.voice, name, value, 3);

        EXPECT_EQ (t.voice.getNumTalkers(), c.expectedTalkers);
        t.playPeak (5);
        EXPECT_NEAR (t.playPeak (5), c.expectedLevel, 1.0e-3f);
    }
}

TEST (VoiceChatPlayback, TalkersAreBoundedAndTheSilentMakeRoom)
{
    VoiceUnderTest t;
    ASSERT_TRUE (t.started);
    const auto block = constantBlock (0.25f);
    const auto speak = [&] (const juce::String& name, juce::uint32 nowMs)
    { t.voice.receiveVoice (name, block.data(), (int) block.size(), nowMs); };

    // Every place taken: a new name is not kept while the others keep talking.
    const juce::uint32 start = 0xfffff000; // the millisecond counter wraps on the way
    for (int i = 0; i < VoiceChat::maxTalkers; ++i)
        speak ("talker " + juce::String (i), start);
    speak ("newcomer", start + 1000);
    EXPECT_EQ (t.voice.getNumTalkers(), VoiceChat::maxTalkers);

    // Those silent for a while make room; one who still talks stays.
    const auto later = start + VoiceChat::talkerSilenceMs;
    speak ("talker 3", later - 1);
    speak ("newcomer", later);
    EXPECT_EQ (t.voice.getNumTalkers(), 2);

    // The newcomer is heard like anybody else (talker 3, two blocks in, is still below the threshold).
    sendBlocks (t.voice, "newcomer", 0.25f, 2);
    t.playPeak (5);
    EXPECT_NEAR (t.playPeak (5), 0.25f, 1.0e-3f);
}

TEST (VoiceChatPlayback, BlocksLongerThanTheConverterAcceptsStillEnd)
{
    // A device block that needs more voice than the converter can hold used to
    // keep the fill loop spinning.
    const std::pair<double, int> cases[] = { { 8000.0, 8192 }, { 44100.0, 4096 }, { 48000.0, 1024 } };
    for (const auto& [rate, block] : cases)
    {
        VoiceUnderTest t (deviceSettings (rate, block));
        ASSERT_TRUE (t.started);
        sendBlocks (t.voice, "Anna", 0.25f, 6);
        EXPECT_NEAR (heardLevel (t.play (1)), 0.25f, 1.0e-4f) << rate << " Hz, " << block;
        EXPECT_EQ (t.device->process (3), 3) << rate << " Hz, " << block;
    }
}

TEST (VoiceChatLifecycle, VoiceWhileStoppedIsIgnoredAndStopForgetsTalkers)
{
    VoiceUnderTest t;
    ASSERT_TRUE (t.started);
    sendBlocks (t.voice, "Anna", 0.25f, 3);
    EXPECT_EQ (t.voice.getNumTalkers(), 1);

    t.voice.stop();
    EXPECT_FALSE (t.voice.running.load());
    EXPECT_EQ (t.voice.getNumTalkers(), 0);
    EXPECT_EQ (t.voice.getDeviceManager().getCurrentAudioDevice(), nullptr);
    sendBlocks (t.voice, "Ben", 0.25f, 3);
    EXPECT_EQ (t.voice.getNumTalkers(), 0);
}

TEST (VoiceChatLifecycle, FailedStartLeavesNothingOpen)
{
    // An empty microphone name is no failure (playback only); a device that cannot be opened is.
    struct Case
    {
        std::vector<VirtualDeviceSettings> devices;
        juce::String microphone, expectedError;
    };
    const Case cases[] = {
        { {}, {}, "Could not open a voice device." },
        { { deviceSettings() }, "No Such Mic", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.microphone);
        VoiceChat voice (std::make_unique<VirtualAudioDeviceType> (c.devices));
        juce::String error;
        EXPECT_FALSE (voice.start (c.microphone, error));
        EXPECT_TRUE (error.isNotEmpty());

        if (c.expectedError.isNotEmpty())
            EXPECT_EQ (error, c.expectedError);

        EXPECT_FALSE (voice.running.load());
        EXPECT_EQ (voice.getDeviceManager().getCurrentAudioDevice(), nullptr);
        sendBlocks (voice, "Anna", 0.25f, 3);
        EXPECT_EQ (voice.getNumTalkers(), 0);
    }
}

TEST (VoiceChatLifecycle, StopRacingWithIncomingVoiceLeavesNoTalker)
{
    for (int round = 0; round < 20; ++round)
    {
        VoiceUnderTest t;
        ASSERT_TRUE (t.started);
        std::atomic<bool> done{ false };
        std::thread connection (
            [&]
            {
                const auto block = constantBlock (0.1f, 240);
                int i = 0;
                while (!done.load())
                    t.voice.receiveVoice ("Talker" + juce::String (i++ % 4), block.data(), (int) block.size());
            });

        t.device->process (2);
        t.voice.stop();
        const auto afterStop = t.voice.getNumTalkers();
        done = true;
        connection.join();
        EXPECT_EQ (afterStop, 0);
        EXPECT_EQ (t.voice.getNumTalkers(), 0);
    }
}

TEST (VoiceChatMicrophone, MeterMovesWithoutTransmittingAndNothingIsSentPlaybackOnly)
{
    auto settings = deviceSettings();
    settings.inputSignal = [] (int, juce::int64 frame) { return frame % 2 == 0 ? 0.5f : -0.5f; };

    std::atomic<int> sent{ 0 };
    {
        VoiceUnderTest t (settings, true);
        ASSERT_TRUE (t.started);
        EXPECT_EQ (t.voice.getInputDeviceName(), deviceName);
        t.voice.onSend = [&] (juce::int64, const float*, int) { ++sent; };
        t.device->process (20);
        EXPECT_FLOAT_EQ (t.voice.micLevel.load(), 0.5f);
        tambrel::test::pumpFor (100);
        EXPECT_EQ (sent.load(), 0);
    }
    {
        VoiceUnderTest t (settings, false);
        ASSERT_TRUE (t.started);
        EXPECT_EQ (t.voice.getInputDeviceName(), juce::String());
        t.voice.onSend = [&] (juce::int64, const float*, int) { ++sent; };
        t.voice.transmitting = true;
        t.device->process (20);
        EXPECT_FLOAT_EQ (t.voice.micLevel.load(), 0.0f);
        tambrel::test::pumpFor (100);
        EXPECT_EQ (sent.load(), 0);
    }
}

TEST (VoiceChatMicrophone, ToneKeepsItsFrequencyThroughTheVoiceRateAndPositionsRestart)
{
    constexpr double toneHz = 1000.0;
    auto micSettings = deviceSettings (48000.0, 480);
    micSettings.inputSignal = [] (int, juce::int64 frame)
    { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * toneHz * (double) frame / 48000.0); };

    // Declared before the voice chats, so the talker's sender thread has stopped before they go.
    std::mutex positionsLock;
    std::vector<juce::int64> positions;
    VoiceUnderTest listener;
    VoiceUnderTest talker (micSettings, true);
    ASSERT_TRUE (talker.started && listener.started);

    // The sender thread hands each block on as a connection would, straight into
    // the other voice chat.
    talker.voice.onSend = [&] (juce::int64 position, const float* samples, int count)
    {
        {
            const std::lock_guard<std::mutex> lock (positionsLock);
            positions.push_back (position);
        }
        EXPECT_EQ (count, VoiceChat::blockSamples);
        const auto wire = toWire (samples, count);
        listener.voice.receiveVoice ("Talker", wire.data(), count);
    };

    auto sentBlocks = [&]
    {
        const std::lock_guard<std::mutex> lock (positionsLock);
        return (int) positions.size();
    };

    talker.voice.transmitting = true;
    talker.device->process (100); // one second of microphone
    ASSERT_TRUE (tambrel::test::pumpUntil ([&] { return sentBlocks() >= 19; }));
    {
        const std::lock_guard<std::mutex> lock (positionsLock);
        for (size_t i = 0; i < positions.size(); ++i)
            EXPECT_EQ (positions[i], (juce::int64) i * VoiceChat::blockSamples);
    }

    const auto output = listener.device->playBlocks (80);
    ASSERT_GE (output.getNumSamples(), 38400);

    // Skip the start (jitter threshold and converter warm-up) and measure 300 ms
    // of steady tone.
    const auto* left = output.getReadPointer (0, 9600);
    EXPECT_NEAR (measureFrequency (left, 14400, 48000.0), toneHz, 1.0);
    EXPECT_NEAR (output.getMagnitude (0, 9600, 14400), 0.5f, 0.02f);

    // Positions start again at 0 after a restart.
    juce::String error;
    ASSERT_TRUE (talker.voice.start (deviceName, error)) << error;
    {
        const std::lock_guard<std::mutex> lock (positionsLock);
        positions.clear();
    }
    auto* restarted = tambrel::test::getVirtualDevice (talker.voice.getDeviceManager());
    ASSERT_NE (restarted, nullptr);
    restarted->process (20);
    ASSERT_TRUE (tambrel::test::pumpUntil ([&] { return sentBlocks() >= 2; }));
    const std::lock_guard<std::mutex> lock (positionsLock);
    EXPECT_EQ (positions.front(), 0);
}
