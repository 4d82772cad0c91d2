#pragma once

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "audio/PlayCaptureEngine.h"
#include "EngineTestRig.h"

namespace tambrel::test
{
/** Blocks a sender handed over, collected across threads. */
class SentBlocks
{
public:
    struct Block
    {
        juce::int64 position = 0;
        std::vector<float> samples;
    };

    corvala::PlayCaptureEngine::BlockSink sink()
    {
        return [this] (juce::int64 position, const float* samples, int count)
        {
            if (gate)
                gate();
            const std::lock_guard<std::mutex> lock (mutex);
            blocks.push_back ({ position, std::vector<float> (samples, samples + count) });
        };
    }

    std::vector<Block> snapshot() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return blocks;
    }

    /** One past the last sample sent. */
    juce::int64 end() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return blocks.empty() ? 0 : blocks.back().position + (juce::int64) blocks.back().samples.size();
    }

    size_t count() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return blocks.size();
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        blocks.clear();
    }

    /** Runs on the sender thread before each block is stored (a test's stalled network). */
    std::function<void()> gate;

private:
    mutable std::mutex mutex;
    std::vector<Block> blocks;
};

/** The samples of blocks laid out at their positions (zeros where nothing arrived). Counts the
    places where a block did not start where the one before it ended. */
inline std::vector<float> layOut (const std::vector<SentBlocks::Block>& blocks, int* discontinuities = nullptr)
{
    std::vector<float> line;
    juce::int64 expected = 0;
    int breaks = 0;
    for (const auto& b : blocks)
    {
        if (b.position != expected)
            ++breaks;
        expected = b.position + (juce::int64) b.samples.size();
        if ((juce::int64) line.size() < expected)
            line.resize ((size_t) expected, 0.0f);
        std::copy (b.samples.begin(), b.samples.end(), line.begin() + b.position);
    }
    if (discontinuities != nullptr)
        *discontinuities = breaks;
    return line;
}

/** Index of the largest magnitude in [from, to), -1 when all are below threshold. */
inline juce::int64 peakIndex (const std::vector<float>& line, juce::int64 from = 0, juce::int64 to = -1,
                              float threshold = 0.1f)
{
    if (to < 0 || to > (juce::int64) line.size())
        to = (juce::int64) line.size();
    juce::int64 best = -1;
    float bestValue = threshold;
    for (auto i = juce::jmax (from, (juce::int64) 0); i < to; ++i)
        if (std::abs (line[(size_t) i]) > bestValue)
        {
            bestValue = std::abs (line[(size_t) i]);
            best = i;
        }
    return best;
}

/** A play/capture engine on a virtual device driven block by block by the test. */
struct CaptureRig
{
    explicit CaptureRig (VirtualDeviceSettings settings = fixedDevice(), VirtualDeviceSettings stream = {})
    {
        stream.name = "Stream Device";
        corvala::PlayCaptureEngine::Options options;
        options.deviceTypes = [settings] (juce::OwnedArray<juce::AudioIODeviceType>& types)
        { types.add (new VirtualAudioDeviceType ({ settings })); };
        options.streamDeviceType = [stream]
        { return std::make_unique<VirtualAudioDeviceType> (std::vector<VirtualDeviceSettings>{ stream }); };
        engine = std::make_unique<corvala::PlayCaptureEngine> (options);
        engine->onJamBlock = jam.sink();
        engine->onMonitorBlock = monitor.sink();
        engine->openAudioDevice();
        device = getVirtualDevice (engine->deviceManager);
        if (device != nullptr)
            device->setLatencies (settings.inputLatency, settings.outputLatency);
    }

    /** A silent stereo song of the given length in device samples. */
    bool loadSong (double songRate, int deviceSamples, juce::String& error)
    {
        auto list = stems (makeStem ("Backing", 2, deviceSamples));
        return engine->loadStems (songAt (songRate), list, error);
    }

    /** Starts the jam between two device blocks; returns the device frame the jam starts at. */
    juce::int64 startJam()
    {
        juce::String error;
        EXPECT_TRUE (engine->startJam (error)) << error;
        return device->getFramePosition();
    }

    /** Runs device blocks until at least frames more frames have passed. */
    void run (juce::int64 frames)
    {
        const auto block = device->getCurrentBufferSizeSamples();
        device->process ((int) ((frames + block - 1) / block));
    }

    std::unique_ptr<corvala::PlayCaptureEngine> engine;
    VirtualAudioDevice* device = nullptr;
    SentBlocks jam, monitor;
};
} // namespace tambrel::test
