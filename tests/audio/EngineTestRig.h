#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "audio/HostMixEngine.h"
#include "storage/RecordingFiles.h"
#include "storage/Settings.h"
#include "support/TestEnvironment.h"
#include "support/VirtualAudioDevice.h"

namespace tambrel::test
{
/** A device with exactly the given rate and block size, stereo in and out. */
inline VirtualDeviceSettings fixedDevice (double rate = 48000.0, int block = 256, int outputs = 2)
{
    VirtualDeviceSettings s;
    s.sampleRate = rate;
    s.blockSize = block;
    s.numOutputChannels = outputs;
    s.otherSampleRates = {};
    s.otherBlockSizes = { 128, 512, 1024, 4096 };
    return s;
}

/** A host engine on a virtual device, with a clock the test moves. */
struct EngineRig
{
    explicit EngineRig (VirtualDeviceSettings settings = fixedDevice())
    {
        corvala::HostMixEngine::Options options;
        options.deviceTypes = [settings] (juce::OwnedArray<juce::AudioIODeviceType>& types)
        { types.add (new VirtualAudioDeviceType ({ settings })); };
        options.clock = [this] { return now.load(); };
        engine = std::make_unique<corvala::HostMixEngine> (options);
        engine->openAudioDevice();
        device = getVirtualDevice (engine->deviceManager);
    }

    /** Lets the buffering time-out pass on the engine's clock. */
    void passBufferingTimeout() { now += 20000; }

    std::atomic<juce::uint32> now{ 1000 };
    std::unique_ptr<corvala::HostMixEngine> engine;
    VirtualAudioDevice* device = nullptr;
};

/** Runs the device's callback block after block on its own thread for as long as it lives, as a
    sound card does while the message thread works. */
class KeepPlaying
{
public:
    explicit KeepPlaying (VirtualAudioDevice& d) : device (d), thread ([this] { play(); }) {}
    ~KeepPlaying()
    {
        playing = false;
        thread.join();
    }

private:
    void play()
    {
        // A gap after every block, as a sound card leaves one: the message thread gets the
        // device manager's lock between blocks. What was played is not kept: a long run's
        // recording would cost more than the run.
        for (int block = 1; playing.load(); ++block)
        {
            device.process (1);
            if (block % 64 == 0)
                device.clearRecordedOutput();
            std::this_thread::yield();
        }
    }

    VirtualAudioDevice& device;
    std::atomic<bool> playing{ true };
    std::thread thread;
};

inline corvala::songloader::DecodedStem makeStem (const juce::String& name, int channels, int samples,
                                                  std::function<float (int channel, int index)> fill = {})
{
    corvala::songloader::DecodedStem stem;
    stem.name = name;
    stem.audio.setSize (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            stem.audio.setSample (c, i, fill ? fill (c, i) : 0.0f);
    return stem;
}

inline std::vector<corvala::songloader::DecodedStem> stems (corvala::songloader::DecodedStem stem)
{
    std::vector<corvala::songloader::DecodedStem> list;
    list.push_back (std::move (stem));
    return list;
}

inline corvala::LibrarySong songAt (double rate, const juce::String& name = "Song")
{
    corvala::LibrarySong song;
    song.name = name;
    song.sampleRate = rate;
    return song;
}

inline juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> buffer;
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return buffer;
    }
    buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    return buffer;
}

/** The mean of a channel over [start, start + count). */
inline float meanOf (const juce::AudioBuffer<float>& b, int channel, int start, int count)
{
    if (count <= 0 || start + count > b.getNumSamples())
        return -1.0f;
    double sum = 0;
    for (int i = start; i < start + count; ++i)
        sum += b.getSample (channel, i);
    return (float) (sum / count);
}

/** The only subfolder of the recordings folder whose name starts with prefix.
 */
inline juce::File findRecording (const juce::String& prefix)
{
    for (const auto& f :
         corvala::getRecordingsFolder().findChildFiles (juce::File::findDirectories, false, prefix + "*"))
        return f;
    return {};
}
} // namespace tambrel::test
