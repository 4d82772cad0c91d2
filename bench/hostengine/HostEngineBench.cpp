// The host engine's audio callback at 48 kHz with 256-sample blocks: a song of
// 8 stereo stems, each with low cut, compressor and limiter, and N musicians,
// each with low cut, gate, compressor and reverb, every ring kept fed and the
// jam recorded. Prints the callback's time as a fraction of the block's
// duration.
#include <chrono>
#include <cmath>
#include <cstdio>

#include <juce_events/juce_events.h>

#include "audio/HostMixEngine.h"
#include "support/TestEnvironment.h"
#include "support/VirtualAudioDevice.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

corvala::FxSettings chainOf (std::initializer_list<const char*> types)
{
    corvala::FxSettings settings;
    for (auto* type : types)
        settings.push_back (corvala::makeDefaultFxEffect (type));
    return settings;
}

// One generator with a fixed seed runs through the stems in turn, so their noise differs from stem
// to stem but is the same on every run. Values lie within about 0.1 of zero.
std::vector<corvala::songloader::DecodedStem> makeSong (int numStems, int seconds)
{
    std::vector<corvala::songloader::DecodedStem> stems ((size_t) numStems);
    juce::Random random (7);
    for (auto& stem : stems)
    {
        stem.name = "stem";
        stem.audio.setSize (2, (int) rate * seconds);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < stem.audio.getNumSamples(); ++i)
                stem.audio.setSample (c, i, 0.2f * (random.nextFloat() - 0.5f));
    }
    return stems;
}

// Returns the time spent inside the callback divided by the duration of the audio it produced, or
// -1.0 if the jam cannot be prepared. The engine holds a reference to clock through its options,
// so clock must outlive it. Nothing here advances the clock, so the engine reads 0 from it
// throughout.
double measure (int numMusicians, std::atomic<juce::uint32>& clock)
{
    corvala::HostMixEngine::Options options;
    tambrel::test::VirtualDeviceSettings device;
    device.sampleRate = rate;
    device.blockSize = block;
    device.otherSampleRates = {};
    device.otherBlockSizes = {};
    options.deviceTypes = [device] (juce::OwnedArray<juce::AudioIODeviceType>& types)
    { types.add (new tambrel::test::VirtualAudioDeviceType ({ device })); };
    options.clock = [&clock] { return clock.load(); };

    corvala::HostMixEngine engine (options);
    engine.openAudioDevice();

    corvala::LibrarySong song;
    song.name = "Bench";
    song.sampleRate = rate;
    // The run takes 4200 blocks of 256 samples, 22.4 s at 48 kHz, so 30 s of song outlasts it.
    // More blocks below need a longer song here.
    auto stems = makeSong (8, 30);
    juce::StringArray ids;
    for (int m = 0; m < numMusicians; ++m)
        ids.add ("musician" + juce::String (m));

    juce::String error;
    if (!engine.prepareJam (song, stems, ids, 0.5, error))
    {
        std::fprintf (stderr, "prepareJam failed: %s\n", error.toRawUTF8());
        return -1.0;
    }
    for (int s = 0; s < engine.getNumJamStems(); ++s)
        engine.setJamStemFx (s, chainOf ({ "lowcut", "comp", "limiter" }));
    for (const auto& id : ids)
        engine.setMusicianFx (id, chainOf ({ "lowcut", "gate", "comp", "reverb" }));

    engine.startJam (true);

    std::vector<juce::int16> part ((size_t) block);
    juce::Random random (3);
    for (auto& s : part)
        s = (juce::int16) random.nextInt ({ -3000, 3000 });

    // Shared by all calls of feed, so a position is pushed once per musician and in rising order.
    // Only whole blocks go out: from 0, an upTo of 1000 pushes at 0, 256, 512 and 768 and leaves
    // pushed at 1024.
    juce::int64 pushed = 0;
    auto feed = [&] (juce::int64 upTo)
    {
        for (; pushed < upTo; pushed += block)
            for (const auto& id : ids)
                engine.pushMusicianAudio (id, pushed, part.data(), block);
    };

    juce::AudioBuffer<float> in (2, block), out (2, block);
    in.clear();
    const juce::AudioIODeviceCallbackContext context{};
    auto runBlock = [&]
    {
        engine.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2,
                                                 block, context);
    };

    // Buffer the lead, start, and warm up.
    feed (engine.getLeadSamples() + block);
    // About 1.07 s of audio runs untimed first, so start-up costs stay out of the figure.
    for (int i = 0; i < 200; ++i)
    {
        feed (engine.getJamPositionSamples() + engine.getLeadSamples());
        runBlock();
    }

    constexpr int blocks = 4000;
    double busy = 0.0;
    for (int i = 0; i < blocks; ++i)
    {
        // The position moves on as callbacks run, so the rings are topped up to the full lead
        // before the next one. This happens before the clock is read, which leaves the cost of
        // pushing out of busy.
        feed (engine.getJamPositionSamples() + engine.getLeadSamples());
        const auto start = std::chrono::steady_clock::now();
        runBlock();
        busy += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    engine.stopAndClose();
    engine.waitForRecordings (60000);
    // The 4000 timed blocks last 21.33 s, so a busy time of 2 s would give 0.094, printed as 9.4
    // %.
    return busy / (blocks * block / rate);
}
} // namespace

int main()
{
    // The home is isolated before JUCE starts and removed after the inner scope has shut JUCE
    // down, so nothing inside that scope outlives it.
    tambrel::test::isolateHome();
    {
        juce::ScopedJuceInitialiser_GUI juce;
        std::atomic<juce::uint32> clock{ 0 };
        std::printf ("host engine callback, 48 kHz, 256-sample blocks, 8 stereo "
                     "stems, jam recorded\n");
        for (int n : { 4, 8, 16, 32 })
        {
            const auto load = measure (n, clock);
            std::printf ("N = %2d musicians: %6.2f %% of one core\n", n, load * 100.0);
        }
        std::printf ("goal: N = 16 under 15 %%\n");
    }
    tambrel::test::removeIsolatedHome();
    return 0;
}
