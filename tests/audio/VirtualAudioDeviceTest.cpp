/*
 * Drives a virtual audio device through juce::AudioDeviceManager and checks both what a registered
 * callback is told and what the device records as output. The callback notes block sizes, channel
 * counts, its thread and its starts and stops, and the tests compare these after asking the device
 * for a number of blocks. The first test takes one device through a start, a restart, a short
 * block and the callback's removal. The second selects a device, rate and size through the
 * manager's setup, then asks for blocks from two threads at once.
 */
#include <gtest/gtest.h>

#include "support/VirtualAudioDevice.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace tambrel::test;

namespace
{
// Records what a device tells its callback; copies the input to the outputs, scaled.
struct RecordingCallback final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        // Blocks arrive on the device's thread while the test reads the same fields from its own.
        const std::lock_guard<std::mutex> sl (mutex);
        blockSizes.push_back (numSamples);
        channelCounts = { numInputs, numOutputs };
        callbackThread = std::this_thread::get_id();

        // Halving tells audio that went through this callback from a plain copy, and an output
        // without a matching input is zeroed: with 1 input and 2 outputs, channel 1 is silent.
        for (int ch = 0; ch < numOutputs; ++ch)
            for (int i = 0; i < numSamples; ++i)
                outputs[ch][i] = ch < numInputs ? 0.5f * inputs[ch][i] : 0.0f;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        const std::lock_guard<std::mutex> sl (mutex);
        ++starts;
        startRate = device->getCurrentSampleRate();
        startBlock = device->getCurrentBufferSizeSamples();
        startLatencies = { device->getInputLatencyInSamples(), device->getOutputLatencyInSamples() };
    }

    void audioDeviceStopped() override
    {
        const std::lock_guard<std::mutex> sl (mutex);
        ++stops;
    }

    std::mutex mutex;
    // One entry per callback, kept across restarts, so the size is also the count of blocks
    // received.
    std::vector<int> blockSizes;
    std::pair<int, int> channelCounts{};
    std::pair<int, int> startLatencies{};
    std::thread::id callbackThread;
    int starts = 0, stops = 0, startBlock = 0;
    double startRate = 0.0;
};
} // namespace

TEST (VirtualAudioDevice, ManagerRunsCallbacksWithTheSetRateBlockAndLatencies)
{
    VirtualDeviceSettings settings;
    settings.sampleRate = 44100.0;
    settings.blockSize = 160;
    settings.inputLatency = 37;
    settings.outputLatency = 211;
    settings.numInputChannels = 1;
    settings.numOutputChannels = 2;
    // The ramp repeats only after 1000 frames, longer than the 800 recorded below, so a lost,
    // repeated or shifted frame changes the output: frame 799 gives 0.799 in and 0.3995 out.
    settings.inputSignal = [] (int, juce::int64 frame) { return (float) (frame % 1000) / 1000.0f; };

    juce::AudioDeviceManager manager;
    juce::String error;
    auto* device = openVirtualDevice (manager, settings, &error);
    ASSERT_NE (device, nullptr) << error;
    EXPECT_EQ (manager.getCurrentAudioDeviceType(), "Virtual");

    RecordingCallback callback;
    manager.addAudioCallback (&callback);
    // With a device already open, addAudioCallback calls audioDeviceAboutToStart before it
    // returns, so no waiting is needed.
    EXPECT_EQ (callback.starts, 1);
    EXPECT_EQ (callback.startRate, 44100.0);
    EXPECT_EQ (callback.startBlock, 160);
    EXPECT_EQ (callback.startLatencies, std::make_pair (37, 211));

    EXPECT_EQ (device->process (5), 5);
    {
        const std::lock_guard<std::mutex> sl (callback.mutex);
        EXPECT_EQ (callback.blockSizes, std::vector<int> (5, 160));
        EXPECT_EQ (callback.channelCounts, std::make_pair (1, 2));
        EXPECT_EQ (callback.callbackThread, device->getDeviceThreadId());
        EXPECT_NE (callback.callbackThread, std::this_thread::get_id());
    }

    const auto output = device->getRecordedOutput();
    ASSERT_EQ (output.getNumChannels(), 2);
    ASSERT_EQ (output.getNumSamples(), 800);

    for (int i = 0; i < 800; ++i)
    {
        ASSERT_FLOAT_EQ (output.getSample (0, i), 0.5f * (float) (i % 1000) / 1000.0f) << i;
        ASSERT_EQ (output.getSample (1, i), 0.0f);
    }

    // A restart at another block size and rate reaches the callback through the manager.
    device->restart (512, 48000.0);
    EXPECT_EQ (callback.stops, 1);
    EXPECT_EQ (callback.starts, 2);
    EXPECT_EQ (callback.startRate, 48000.0);
    EXPECT_EQ (callback.startBlock, 512);
    EXPECT_EQ (manager.getAudioDeviceSetup().bufferSize, 512);
    EXPECT_EQ (device->process (2), 2);
    EXPECT_EQ (device->processShortBlock (100), 1);
    // The position runs on across the restart: 5 blocks of 160, 2 of 512 and the short one of 100
    // make 1924 frames.
    EXPECT_EQ (device->getFramePosition(), 800 + 1024 + 100);
    {
        const std::lock_guard<std::mutex> sl (callback.mutex);
        EXPECT_EQ (callback.blockSizes.back(), 100);
    }

    // Removing the callback stops it; the device keeps running silent blocks.
    manager.removeAudioCallback (&callback);
    device->process (1);
    // The 5 + 2 + 1 blocks from before the removal; the one just processed must not add a ninth.
    EXPECT_EQ (callback.blockSizes.size(), 8u);
    // The manager owns the device, so the pointer must not be dereferenced after this.
    manager.closeAudioDevice();
    EXPECT_EQ (device == nullptr || getVirtualDevice (manager) == nullptr, true);
}

TEST (VirtualAudioDevice, SetupThroughTheManagerChoosesAnOfferedRateAndSize)
{
    juce::AudioDeviceManager manager;
    VirtualDeviceSettings a, b;
    a.name = "Virtual A";
    b.name = "Virtual B";
    b.sampleRate = 22050.0;
    b.blockSize = 333;
    addVirtualDeviceType (manager, { a, b });
    manager.setCurrentAudioDeviceType ("Virtual", true);

    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = "Virtual B";
    setup.inputDeviceName = "Virtual B";
    // Zero leaves the rate, and below it the buffer size, to the manager, which must arrive at the
    // 22050 Hz and 333 samples configured for this device.
    setup.sampleRate = 0;
    setup.bufferSize = 0;
    ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), "");

    auto* device = getVirtualDevice (manager);
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), "Virtual B");
    EXPECT_EQ (device->getCurrentSampleRate(), 22050.0);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 333);

    setup = manager.getAudioDeviceSetup();
    setup.sampleRate = 96000.0;
    setup.bufferSize = 64;
    ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), "");
    // Fetched again because applying a setup may replace the device object.
    device = getVirtualDevice (manager);
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 64);

    RecordingCallback callback;
    manager.addAudioCallback (&callback);
    // Atomic because both threads add the number of blocks their own request ran.
    std::atomic<int> total{ 0 };
    std::thread driver ([&] { total += device->process (50); });
    total += device->process (50); // two drivers at once are served one request at a time
    driver.join();
    EXPECT_EQ (total.load(), 100);
    // The callback is destroyed before the manager, which was declared earlier, so it has to be
    // unregistered first.
    manager.removeAudioCallback (&callback);
}
