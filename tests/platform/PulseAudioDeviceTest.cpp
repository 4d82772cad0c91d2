#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include "platform/InputTimeline.h"
#include "platform/SharedAudioDeviceType.h"
#include "stream/AudioDeviceNames.h"
#include "support/PulseTestServer.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using tambrel::test::PrivatePulseServer;

namespace
{
/** Plays a sine on every output channel and keeps the first input channel of each block, with the
    glitches the device reports meanwhile. Can sleep once inside a block, as a process held up. */
class ToneLoopback final : public juce::AudioIODeviceCallback
{
public:
    explicit ToneLoopback (int maxRecordedSamples) { recorded.resize ((size_t) maxRecordedSamples); }

    void audioDeviceAboutToStart (juce::AudioIODevice* d) override
    {
        device = d;
        timeline = dynamic_cast<platform::InputTimeline*> (d);
        rate = device->getCurrentSampleRate();
        started = true;
    }

    void audioDeviceStopped() override {}

    void audioDeviceError (const juce::String&) override { errors++; }

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        if (firstBlockSize == 0)
            firstBlockSize = numSamples;
        else if (numSamples != firstBlockSize)
            blockSizeChanged = true;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto value = (float) (amplitude * std::sin (phase));
            phase += juce::MathConstants<double>::twoPi * frequency / rate;

            for (int c = 0; c < numOutputs; ++c)
                if (outputs[c] != nullptr)
                    outputs[c][i] = value;
        }

        const auto count = recordedCount.load();
        noteGlitches (count);

        if (numInputs > 0 && inputs[0] != nullptr)
        {
            const auto n = juce::jmin (numSamples, (int) recorded.size() - count);
            std::copy (inputs[0], inputs[0] + n, recorded.begin() + count);
            recordedCount = count + n;
        }

        if (stallAt >= 0 && count <= stallAt && stallAt < count + numSamples)
            std::this_thread::sleep_for (std::chrono::milliseconds (stallMs));

        blocks++;
    }

    static constexpr double frequency = 440.0, amplitude = 0.5;
    double rate = 48000.0, phase = 0.0;
    std::vector<float> recorded;
    std::atomic<int> recordedCount{ 0 }, blocks{ 0 }, errors{ 0 };
    std::atomic<int> firstBlockSize{ 0 };
    std::atomic<bool> blockSizeChanged{ false }, started{ false };
    int stallAt = -1, stallMs = 0; // the recorded sample whose block sleeps, and for how long
    int settledAt = 0;             // glitches count from this recorded sample on
    int glitches = 0;              // underruns and input frames inserted or dropped since then

private:
    void noteGlitches (int count)
    {
        const auto xruns = device->getXRunCount();
        const auto shift = timeline != nullptr ? timeline->getInputShift() : 0;

        if (count >= settledAt)
            glitches += (lastXRuns >= 0 ? xruns - lastXRuns : 0) + (shift != 0 ? 1 : 0);

        lastXRuns = xruns;
    }

    juce::AudioIODevice* device = nullptr;
    platform::InputTimeline* timeline = nullptr;
    int lastXRuns = -1;
};

/** The level of a recorded tone over its first windows that hold no dropout (a run of silence). */
struct ToneLevel
{
    double rms = 0.0;
    int clean = 0;    // windows measured
    int examined = 0; // windows looked at, those with a dropout too
};

ToneLevel measureToneLevel (const float* samples, int count, int windowLength, int wantedWindows)
{
    // A sine crosses zero in a sample or two; a dropout is silent for far longer.
    constexpr int dropoutRun = 16;
    constexpr float silent = 1.0e-4f;
    ToneLevel result;
    double sumSquares = 0.0;

    for (const auto* window = samples; window + windowLength <= samples + count && result.clean < wantedWindows;
         window += windowLength)
    {
        double windowSquares = 0.0;
        int run = 0, longestRun = 0;

        for (int i = 0; i < windowLength; ++i)
        {
            windowSquares += (double) window[i] * window[i];
            run = std::abs (window[i]) < silent ? run + 1 : 0;
            longestRun = std::max (longestRun, run);
        }

        ++result.examined;

        if (longestRun < dropoutRun)
        {
            sumSquares += windowSquares;
            ++result.clean;
        }
    }

    if (result.clean > 0)
        result.rms = std::sqrt (sumSquares / (double) (result.clean * windowLength));
    return result;
}

juce::String openShared (juce::AudioDeviceManager& manager, const juce::String& output, const juce::String& input,
                         double rate, int bufferSize)
{
    platform::addSharedDeviceType (manager);
    manager.setCurrentAudioDeviceType (platform::sharedDeviceTypeName(), false);

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = output;
    setup.inputDeviceName = input;
    setup.sampleRate = rate;
    setup.bufferSize = bufferSize;
    return manager.initialise (input.isEmpty() ? 0 : 2, 2, nullptr, false, {}, &setup);
}
} // namespace

TEST (PulseAudioDeviceType, ListsSinksAndRealSourcesByDescription)
{
    TAMBREL_REQUIRE_PULSE_SERVER();

    const auto outputs = listOutputDeviceNames();
    const auto inputs = listInputDeviceNames();

    EXPECT_TRUE (outputs.contains ("CABLE Input")) << outputs.joinIntoString (", ");
    EXPECT_TRUE (outputs.contains ("Speakers")) << outputs.joinIntoString (", ");
    EXPECT_TRUE (inputs.contains ("CABLE Output")) << inputs.joinIntoString (", ");
    EXPECT_TRUE (inputs.contains ("TalkMic")) << inputs.joinIntoString (", ");

    for (auto& name : inputs)
        EXPECT_FALSE (name.startsWith ("Monitor of")) << "a sink monitor is listed as an input: " << name;

    EXPECT_EQ (platform::createSharedDeviceType()->getTypeName(), "PulseAudio");
}

TEST (PulseAudioDeviceType, PutsTheDefaultFirstAndKeepsNamesUnique)
{
    PrivatePulseServer server;

    if (!server.isRunning())
        GTEST_SKIP() << "The private PulseAudio daemon did not start.";

    ASSERT_EQ (tambrel::test::runPactl ("set-default-sink cable"), 0);
    ASSERT_EQ (tambrel::test::runPactl ("set-default-source cable_out"), 0);
    ASSERT_EQ (tambrel::test::runPactl (
                   "load-module module-null-sink sink_name=twin sink_properties=device.description=Speakers"),
               0);

    EXPECT_EQ (listOutputDeviceNames(), juce::StringArray ("CABLE Input", "Speakers", "Speakers (2)"));
    EXPECT_EQ (listInputDeviceNames(), juce::StringArray ("CABLE Output", "TalkMic"));

    auto type = platform::createSharedDeviceType();
    type->scanForDevices();
    EXPECT_EQ (type->getDefaultDeviceIndex (false), 0);
    EXPECT_EQ (type->getDefaultDeviceIndex (true), 0);
}

TEST (PulseAudioDeviceType, UnreachableServerGivesEmptyListsAndNoDevice)
{
    const auto missing = tambrel::test::makeTempFolder ("nopulse").getChildFile ("native");
    setenv ("PULSE_SERVER", ("unix:" + missing.getFullPathName()).toRawUTF8(), 1);

    EXPECT_TRUE (listOutputDeviceNames().isEmpty());
    EXPECT_TRUE (listInputDeviceNames().isEmpty());

    juce::AudioDeviceManager manager;
    EXPECT_TRUE (openShared (manager, "CABLE Input", {}, 0.0, 0).isNotEmpty());
    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
}

// A scan on the message thread waits only briefly: a server that answers late (a loaded machine,
// here a frozen daemon) is not a server without devices.
TEST (PulseAudioDeviceType, AServerThatAnswersLateKeepsItsDevicesListed)
{
    PrivatePulseServer server;

    if (!server.isRunning())
        GTEST_SKIP() << "The private PulseAudio daemon did not start.";

    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
    const juce::StringArray inputs ("TalkMic", "CABLE Output");
    const juce::StringArray outputs ("Speakers", "CABLE Input");
    ASSERT_EQ (listInputDeviceNames(), inputs);

    server.pause();
    EXPECT_EQ (listInputDeviceNames().joinIntoString (", "), inputs.joinIntoString (", "))
        << "the scan that runs out of time";
    EXPECT_EQ (listOutputDeviceNames().joinIntoString (", "), outputs.joinIntoString (", "))
        << "while the server is still frozen";

    server.resume();
    // A source both servers can make (PipeWire has no module-null-source).
    ASSERT_EQ (tambrel::test::runPactl ("load-module module-remap-source source_name=late master=speakers.monitor "
                                        "source_properties=device.description=LateMic"),
               0);
    EXPECT_TRUE (tambrel::test::pumpUntil ([] { return listInputDeviceNames().contains ("LateMic"); }))
        << "a server that answers again is listed as it is now";

    server.kill();
    EXPECT_TRUE (listInputDeviceNames().isEmpty()) << "a server that is gone has no devices";
}

// The program's first scan (the talk-mic list, the engine's default device) has no devices to fall
// back on: a server slower to answer than the message thread's usual wait (a loaded machine at start,
// here a daemon frozen across the scan) must still give its devices rather than none.
TEST (PulseAudioDeviceType, TheFirstScanOfAServerThatAnswersLateStillGivesItsDevices)
{
    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());

    struct Case
    {
        const char* name;
        std::function<juce::String()> firstLook; // what the program sees of the devices first
    };
    const Case cases[] = {
        { "the talk-mic list", [] { return listInputDeviceNames().joinIntoString (", "); } },
        { "the engine's default device",
          []
          {
              juce::AudioDeviceManager manager;
              platform::addSharedDeviceType (manager);
              manager.setCurrentAudioDeviceType (platform::sharedDeviceTypeName(), false);
              const auto error = manager.initialise (0, 2, nullptr, true);
              auto* device = manager.getCurrentAudioDevice();
              return device != nullptr ? device->getName() : "no device: " + error;
          } },
    };
    const juce::String expected[] = { "TalkMic, CABLE Output", "Speakers" };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].name);
        PrivatePulseServer server; // a new server: the process has not listed its devices yet

        if (!server.isRunning())
            GTEST_SKIP() << "The private PulseAudio daemon did not start.";

        // Longer than the message thread's usual wait, well within a start's patience.
        server.pause();
        std::thread resumer (
            [&server]
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (1500));
                server.resume();
            });
        const auto seen = cases[i].firstLook();
        resumer.join();
        EXPECT_EQ (seen, expected[i]);

        // The next case starts before its server's first answer again.
        server.kill();
        ASSERT_TRUE (tambrel::test::pumpUntil ([] { return listOutputDeviceNames().isEmpty(); }));
    }
}

TEST (PulseAudioDevice, AnUnknownNameFailsTheWholeDevice)
{
    TAMBREL_REQUIRE_PULSE_SERVER();

    auto type = platform::createSharedDeviceType();
    type->scanForDevices();
    EXPECT_EQ (std::unique_ptr<juce::AudioIODevice> (type->createDevice ("CABLE Input", "No Such Mic")), nullptr);
    EXPECT_EQ (std::unique_ptr<juce::AudioIODevice> (type->createDevice ("No Such Output", {})), nullptr);

    juce::AudioDeviceManager manager;
    EXPECT_EQ (openShared (manager, "No Such Output", {}, 0.0, 0), "No such device: No Such Output");
}

// A loaded machine may hold the device up (here its callback or the whole sound server, once after
// the first second): the silence that leaves is a glitch the device reports, not a wrong level. The
// level is taken over a second of tone without a dropout, gathered from the first second on.
TEST (PulseAudioDevice, PlaysIntoTheCableAndRecordsItBackAtTheAskedRateAndBlockSize)
{
#if defined(__SANITIZE_THREAD__)
    // A real-time loopback: ThreadSanitizer slows the I/O thread enough to underrun, which the
    // tone check would read as a fault of the device. The ASan build runs it.
    GTEST_SKIP() << "real-time tone check does not run under ThreadSanitizer";
#endif
    constexpr int rate = 96000;
    constexpr int window = rate / 20; // whole periods of the tone
    constexpr int wantedWindows = 20, maxSeconds = 10;

    struct Case
    {
        const char* name;
        int callbackStallMs, serverStallMs; // held up once, half a second into the measured tone
    };

    for (const auto c :
         { Case{ "steady", 0, 0 }, Case{ "a callback held up", 150, 0 }, Case{ "a frozen server", 0, 150 } })
    {
        SCOPED_TRACE (c.name);
        PrivatePulseServer server; // its own cable: nothing else may play into it meanwhile

        if (!server.isRunning())
            GTEST_SKIP() << "The private PulseAudio daemon did not start.";

        juce::AudioDeviceManager manager;
        ToneLoopback loopback (rate * maxSeconds);
        loopback.settledAt = rate / 2;
        loopback.stallAt = c.callbackStallMs > 0 ? rate * 3 / 2 : -1;
        loopback.stallMs = c.callbackStallMs;
        ASSERT_EQ (openShared (manager, "CABLE Input", "CABLE Output", (double) rate, 480), "");

        auto* device = manager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getTypeName(), "PulseAudio");
        EXPECT_EQ (device->getCurrentSampleRate(), (double) rate);
        EXPECT_EQ (device->getCurrentBufferSizeSamples(), 480);
        EXPECT_GT (device->getOutputLatencyInSamples(), 0);

        // The tone from the first second on (the loop fills meanwhile).
        const auto* tone = loopback.recorded.data() + rate;
        const auto toneLevel = [&]
        { return measureToneLevel (tone, loopback.recordedCount.load() - rate, window, wantedWindows); };

        manager.addAudioCallback (&loopback);
        if (c.serverStallMs > 0)
        {
            ASSERT_TRUE (tambrel::test::pumpUntil ([&] { return loopback.recordedCount.load() >= rate * 3 / 2; }));
            server.pause();
            std::this_thread::sleep_for (std::chrono::milliseconds (c.serverStallMs));
            server.resume();
        }
        ASSERT_TRUE (tambrel::test::pumpUntil (
            [&]
            {
                const auto count = loopback.recordedCount.load();
                return count >= rate * maxSeconds || (count >= rate * 2 && toneLevel().clean == wantedWindows);
            },
            60000))
            << "recorded " << loopback.recordedCount.load() << " samples in " << loopback.blocks.load() << " blocks";
        manager.removeAudioCallback (&loopback);
        manager.closeAudioDevice();

        EXPECT_EQ (loopback.firstBlockSize.load(), 480);
        EXPECT_FALSE (loopback.blockSizeChanged.load());
        EXPECT_EQ (loopback.errors.load(), 0);

        // A glitch the device reports (an underrun plays silence, input that came late is a block
        // of silence) is allowed and left out of the level; a dropout it does not report is a fault.
        const auto level = toneLevel();
        std::cout << c.name << ": level " << level.rms << " over " << level.clean << " of " << level.examined
                  << " windows, " << loopback.glitches << " glitches reported\n";
        if (c.callbackStallMs > 0 || c.serverStallMs > 0)
        {
            EXPECT_GT (loopback.glitches, 0) << "a stall longer than the playback buffer underruns";
        }
        if (loopback.glitches == 0)
        {
            EXPECT_EQ (level.examined, level.clean) << "a dropout the device did not report";
        }
        ASSERT_EQ (level.clean, wantedWindows) << "no second of tone without a dropout in " << maxSeconds << " s";
        EXPECT_NEAR (level.rms, ToneLoopback::amplitude / std::sqrt (2.0), 0.02);

        // Its dominant frequency: a spectrum peak, which a dropout only smears a little, and which a
        // wrong rate moves by several percent.
        constexpr int fftOrder = 16;
        constexpr int fftSize = 1 << fftOrder;
        juce::dsp::FFT fft (fftOrder);
        std::vector<float> spectrum (2 * fftSize, 0.0f);
        std::copy (tone, tone + fftSize, spectrum.begin());
        fft.performFrequencyOnlyForwardTransform (spectrum.data());
        const auto peak = std::max_element (spectrum.begin() + 1, spectrum.begin() + fftSize / 2) - spectrum.begin();
        EXPECT_NEAR ((double) peak * rate / fftSize, ToneLoopback::frequency, 8.0);
    }
}

TEST (PulseAudioDevice, ReportsAnErrorAndClosesWhenTheServerGoesAway)
{
    PrivatePulseServer server;

    if (!server.isRunning())
        GTEST_SKIP() << "The private PulseAudio daemon did not start.";

    juce::AudioDeviceManager manager;
    ToneLoopback loopback (48000);
    ASSERT_EQ (openShared (manager, "Speakers", "TalkMic", 48000.0, 512), "");
    manager.addAudioCallback (&loopback);
    ASSERT_TRUE (tambrel::test::pumpUntil ([&] { return loopback.blocks.load() > 10; }));

    server.kill();

    EXPECT_TRUE (tambrel::test::pumpUntil ([&] { return loopback.errors.load() > 0; }));
    manager.removeAudioCallback (&loopback);
    manager.closeAudioDevice(); // must return: the I/O thread has ended on its own
    EXPECT_TRUE (listOutputDeviceNames().isEmpty());
}

namespace
{
/** Writes clicks at known output samples and finds the first that comes back in the input (an
    underrun may lose one: its frames play as silence). Can sleep at regular frames, as a process
    that is held up again and again. */
class ClickLoopback final : public juce::AudioIODeviceCallback
{
public:
    ClickLoopback (int stallEvery, int stallMs) : stallEvery (stallEvery), stallMs (stallMs) {}

    void audioDeviceAboutToStart (juce::AudioIODevice* d) override { device = d; }
    void audioDeviceStopped() override {}

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::clear (outputs[c], numSamples);

        for (int i = 0; i < numSamples; ++i)
            if (position + i >= clickAt && (position + i - clickAt) % clickSpacing == 0)
                for (int c = 0; c < numOutputs; ++c)
                    if (outputs[c] != nullptr)
                        outputs[c][i] = 0.8f;

        if (numInputs > 0 && inputs[0] != nullptr && found.load() < 0)
            for (int i = 0; i < numSamples; ++i)
                if (position + i > clickAt && std::abs (inputs[0][i]) > 0.4f)
                {
                    // The figure as it stands when the click comes back: input the device inserts
                    // or drops later moves the loop and the figure after this, as they should.
                    reportedOutput = device->getOutputLatencyInSamples();
                    reportedInput = device->getInputLatencyInSamples();
                    // The loop is far shorter than the clicks' spacing.
                    found = (int) ((position + i - clickAt) % clickSpacing);
                    break;
                }

        if (stallEvery > 0 && (position + numSamples) / stallEvery > position / stallEvery)
            std::this_thread::sleep_for (std::chrono::milliseconds (stallMs));

        position += numSamples;
        framesRun = position;
    }

    static constexpr juce::int64 clickAt = 48000, clickSpacing = 24000;
    juce::int64 position = 0;
    std::atomic<juce::int64> framesRun{ 0 };
    std::atomic<int> reportedOutput{ 0 }, reportedInput{ 0 };
    std::atomic<int> found{ -1 };

private:
    juce::AudioIODevice* device = nullptr;
    const int stallEvery, stallMs;
};
} // namespace

// The reported latency is what the engine shifts a played part by: it must be the loop the
// device really has, not the most an idle device could buffer. The loop differs from one start
// of the device to the next (how the record fragments fall against the playback requests), so
// several starts are measured at each block size; the figure is read while the device runs, as
// a jam start reads it. A callback held up past the playback buffer (a loaded machine) leaves
// blocks whose output is dropped and whose input is a backlog: the figure must not come from them.
TEST (PulseAudioDevice, ReportsTheLatencyTheLoopReallyHasAtEveryStart)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "real-time loopback does not run under ThreadSanitizer";
#endif
    PrivatePulseServer server;

    if (!server.isRunning())
        GTEST_SKIP() << "The private PulseAudio daemon did not start.";

    constexpr int startsPerBlockSize = 4;
    constexpr int toleranceSamples = 48; // 1 ms at 48 kHz

    // The callback held up (every 9600 frames for 60 ms), or the sound server itself stopped
    // (50 ms every 220 ms): its fragments then come in bursts, and its timing replies late. Not a
    // divisor of the clicks' spacing (500 ms): a click lost in one stop's glitch is not lost in
    // the same place of every later one.
    struct Stalls
    {
        int every, ms, serverMs;
    };

    for (const auto stalls : { Stalls{ 0, 0, 0 }, Stalls{ 9600, 60, 0 }, Stalls{ 0, 0, 50 } })
    {
        for (const auto blockSize : { 256, 512 })
        {
            for (int start = 0; start < startsPerBlockSize; ++start)
            {
                SCOPED_TRACE ("stalls of " + std::to_string (stalls.ms) + " ms, server stopped for " +
                              std::to_string (stalls.serverMs) + " ms, block size " + std::to_string (blockSize) +
                              ", start " + std::to_string (start));
                juce::AudioDeviceManager manager;
                ASSERT_EQ (openShared (manager, "CABLE Input", "CABLE Output", 48000.0, blockSize), "");
                auto* device = manager.getCurrentAudioDevice();
                ASSERT_NE (device, nullptr);

                ClickLoopback loopback (stalls.every, stalls.ms);
                std::atomic<bool> measuring{ true };
                std::thread stopper (
                    [&]
                    {
                        while (stalls.serverMs > 0 && measuring)
                        {
                            std::this_thread::sleep_for (std::chrono::milliseconds (170));
                            server.pause();
                            std::this_thread::sleep_for (std::chrono::milliseconds (stalls.serverMs));
                            server.resume();
                        }
                    });
                manager.addAudioCallback (&loopback);
                const auto found = tambrel::test::pumpUntil ([&] { return loopback.found.load() >= 0; }, 15000);
                measuring = false;
                stopper.join();
                ASSERT_TRUE (found) << "no click came back in " << loopback.framesRun.load() << " frames, "
                                    << device->getXRunCount() << " glitches";
                const auto output = loopback.reportedOutput.load(), input = loopback.reportedInput.load();
                const auto reported = output + input;
                manager.removeAudioCallback (&loopback);
                manager.closeAudioDevice();

                const auto measured = loopback.found.load();
                std::cout << "stalls " << stalls.ms << " ms, server " << stalls.serverMs << " ms, block " << blockSize
                          << ", start " << start << ": reported " << reported << " samples (output " << output
                          << ", input " << input << "), measured " << measured << ", difference " << reported - measured
                          << "\n";
                EXPECT_NEAR (reported, measured, toleranceSamples);
            }
        }
    }
}

namespace
{
/**
    Clicks at fixed output frames and finds each again in the input, which it stamps as the
    engine stamps a take: block by block, moved by the input frames the device says it inserted
    or dropped. Sleeps inside the callback at fixed frames, as a process that is held up.
*/
class StampedClickLoop final : public juce::AudioIODeviceCallback
{
public:
    explicit StampedClickLoop (int stallMs) : stallMs (stallMs) { lags.fill (notFound); }

    void audioDeviceAboutToStart (juce::AudioIODevice* d) override
    {
        device = d;
        timeline = dynamic_cast<platform::InputTimeline*> (d);
    }

    void audioDeviceStopped() override {}

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                writeClicks (outputs[c], numSamples);

        if (timeline != nullptr)
            shift += timeline->getInputShift();

        if (numInputs > 0 && inputs[0] != nullptr)
            findClicks (inputs[0], numSamples, position - shift);

        for (const auto at : stallsAt)
        {
            if (at >= position && at < position + numSamples)
            {
                if (xrunsBeforeStalls < 0)
                    xrunsBeforeStalls = device->getXRunCount();
                std::this_thread::sleep_for (std::chrono::milliseconds (stallMs));
            }
        }

        position += numSamples;
        if (position > clickFrame (numClicks) + 48000)
            done = true;
    }

    static constexpr int numClicks = 32, notFound = std::numeric_limits<int>::min();
    static constexpr juce::int64 firstClick = 24000, spacing = 4800, clickLength = 8;
    static constexpr std::array<juce::int64, 2> stallsAt{ 60000, 120000 };

    static juce::int64 clickFrame (juce::int64 k) { return firstClick + k * spacing; }

    std::array<int, numClicks> lags{};
    int xrunsAtFirstClick = -1, xrunsBeforeStalls = -1;
    std::atomic<bool> done{ false };

private:
    void writeClicks (float* out, int n) const
    {
        juce::FloatVectorOperations::clear (out, n);
        for (int i = 0; i < n; ++i)
        {
            const auto t = position + i - firstClick;
            if (t >= 0 && t % spacing < clickLength && t / spacing < numClicks)
                out[i] = 0.8f;
        }
    }

    // stamp: the song position of the block's first input sample
    void findClicks (const float* in, int n, juce::int64 stamp)
    {
        for (int i = 0; i < n; ++i)
        {
            if (std::abs (in[i]) <= 0.4f)
            {
                ++quiet;
                continue;
            }
            const auto at = stamp + i;
            if (quiet > spacing / 2 && at > firstClick)
            {
                const auto k = (at - firstClick) / spacing;
                if (xrunsAtFirstClick < 0)
                    xrunsAtFirstClick = device->getXRunCount();
                if (k < numClicks)
                    lags[(size_t) k] = (int) (at - clickFrame (k));
            }
            quiet = 0;
        }
    }

    const int stallMs;
    juce::AudioIODevice* device = nullptr;
    platform::InputTimeline* timeline = nullptr;
    juce::int64 position = 0, shift = 0, quiet = 0;
};
} // namespace

// A glitch in the sound (here the callback itself held up) must not move a take: the output keeps
// its timeline through an underrun, and the input frames the device inserts or drops are told to
// the callback, so every click comes back with the first click's lag. Where the server converts
// the rate a click's edge may move by a sample or two.
TEST (PulseAudioDevice, EveryClickKeepsItsLagThroughAStalledCallback)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "real-time loopback does not run under ThreadSanitizer";
#endif
    PrivatePulseServer server;

    if (!server.isRunning())
        GTEST_SKIP() << "The private PulseAudio daemon did not start.";

    // Each underrun makes the server rewind the stream, and where it converts the rate that may
    // move the stream by a sample or two: a loaded machine adds underruns of its own.
    constexpr int samplesPerUnderrun = 3;

    for (const auto blockSize : { 256, 512 })
    {
        for (const auto stallMs : { 10, 40, 120 })
        {
            SCOPED_TRACE ("block size " + std::to_string (blockSize) + ", stall " + std::to_string (stallMs) + " ms");
            juce::AudioDeviceManager manager;
            ASSERT_EQ (openShared (manager, "CABLE Input", "CABLE Output", 48000.0, blockSize), "");
            auto* device = manager.getCurrentAudioDevice();
            ASSERT_NE (device, nullptr);

            StampedClickLoop loop (stallMs);
            manager.addAudioCallback (&loop);
            ASSERT_TRUE (tambrel::test::pumpUntil ([&] { return loop.done.load(); }, 30000));
            manager.removeAudioCallback (&loop);
            const auto xruns = device->getXRunCount();
            manager.closeAudioDevice();

            const auto first = std::find_if (loop.lags.begin(), loop.lags.end(),
                                             [] (int lag) { return lag != StampedClickLoop::notFound; });
            ASSERT_NE (first, loop.lags.end());
            int found = 0, worst = 0, lastFound = 0;
            for (int k = 0; k < StampedClickLoop::numClicks; ++k)
            {
                const auto lag = loop.lags[(size_t) k];
                if (lag == StampedClickLoop::notFound)
                    continue;
                ++found;
                lastFound = k;
                worst = std::max (worst, std::abs (lag - *first));
            }
            std::cout << "block " << blockSize << ", stall " << stallMs << " ms: first lag " << *first << ", " << found
                      << " of " << StampedClickLoop::numClicks << " clicks, largest deviation " << worst
                      << " samples, xruns " << loop.xrunsAtFirstClick << " at the first click, "
                      << loop.xrunsBeforeStalls << " before the stalls, " << xruns << " at the end\n";
            // A stall longer than the playback buffer (three blocks) underruns; a shorter one may not.
            if (stallMs * 48 > 3 * blockSize)
                EXPECT_GT (xruns, loop.xrunsBeforeStalls) << "the stall did not make the device underrun";
            EXPECT_LE (worst, samplesPerUnderrun * (xruns - loop.xrunsAtFirstClick));
            // The output of an underrun is lost (the server played silence meanwhile); most clicks
            // come back, some after the last stall.
            EXPECT_GE (found, StampedClickLoop::numClicks / 2);
            EXPECT_GT (StampedClickLoop::clickFrame (lastFound), StampedClickLoop::stallsAt.back() + stallMs * 48);
        }
    }
}
