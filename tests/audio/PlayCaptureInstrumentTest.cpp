// The play/capture engine with a hosted instrument (the test synth of tests/plugins: left = 0.5 and
// right = 0.25 while a note is held, so its mono mix is 0.375).

#include "PlayCaptureTestRig.h"

using namespace tambrel::test;
using corvala::PlayCaptureEngine;

namespace
{
const juce::String synthPath =
    juce::File (TAMBREL_TEST_PLUGIN_DIR).getChildFile ("TambrelTestSynth.vst3").getFullPathName();

constexpr float hardwareInput = 0.9f;

VirtualDeviceSettings loudInputDevice()
{
    auto s = fixedDevice (48000, 256);
    s.numInputChannels = 1;
    s.inputLatency = 240;
    s.outputLatency = 480;
    s.inputSignal = [] (int, juce::int64) { return hardwareInput; };
    return s;
}

struct InstrumentRig : CaptureRig
{
    InstrumentRig() : CaptureRig (loudInputDevice(), fixedDevice (48000, 256))
    {
        juce::String error;
        EXPECT_TRUE (engine->loadInstrument (synthPath, error)) << error;
    }

    /** The note sounds from the next block the engine renders, however late that block comes. */
    void holdNote()
    {
        // The collector places a note by the clock and drops one stamped more than 32 blocks
        // before the block that takes it, while the test's first block may come later than that.
        // Stamped ahead, the note goes to the next block's end; ten seconds is a generous bound.
        auto on = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
        on.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001 + 10.0);
        engine->instrument.handleIncomingMidiMessage (nullptr, on);
    }

    /** The left stream sample after both devices ran side by side for a while. */
    float streamLeft()
    {
        auto* stream = getVirtualDevice (engine->streamOutput.getDeviceManager());
        for (int i = 0; i < 40; ++i)
        {
            device->process (1);
            stream->process (1);
        }
        const auto out = stream->getRecordedOutput();
        return out.getSample (0, out.getNumSamples() - 1);
    }
};
} // namespace

TEST (PlayCaptureInstrumentTest, AnInstrumentCountsOnlyTheOutputLatencyAndIsThePlayedPart)
{
    InstrumentRig rig;
    rig.engine->setManualOffsetMs (10.0);
    juce::String error;
    ASSERT_TRUE (rig.loadSong (48000, 48000, error)) << error;
    rig.holdNote();
    juce::Thread::sleep (250); // a slow start (a loaded machine): the first block comes late
    rig.startJam();
    EXPECT_EQ (rig.engine->getLatencyOffset(), 480 + 480);

    rig.run (9600);
    ASSERT_TRUE (pumpUntil ([&] { return rig.jam.end() > 4096; }));
    rig.engine->stopJam();
    const auto line = layOut (rig.jam.snapshot());
    EXPECT_FLOAT_EQ (line[2048], 0.375f); // the instrument's mono mix, not the hardware input
}

TEST (PlayCaptureInstrumentTest, IncludeInputDecidesWhetherTheInstrumentIsStreamed)
{
    InstrumentRig rig;
    juce::String error;
    ASSERT_TRUE (rig.engine->streamOutput.open ("Stream Device", {}, error)) << error;
    auto song = stems (makeStem ("Backing", 2, 48000 * 10, [] (int, int) { return 0.1f; }));
    ASSERT_TRUE (rig.engine->loadStems (songAt (48000), song, error)) << error;
    rig.engine->startPreview();
    rig.holdNote();

    struct Case
    {
        bool includeSong, includeInput;
        float left;
    };
    const Case cases[] = {
        { true, true, 0.1f + 0.5f }, // the song with the instrument as heard
        { true, false, 0.1f },       // the song alone: the instrument stays out
        { false, true, 0.375f },     // the played part alone
        { false, false, 0.0f },
    };
    for (const auto& c : cases)
    {
        rig.engine->streamIncludeSong = c.includeSong;
        rig.engine->streamIncludeInput = c.includeInput;
        EXPECT_NEAR (rig.streamLeft(), c.left, 1e-4f) << "song " << c.includeSong << ", input " << c.includeInput;
    }
}

TEST (PlayCaptureInstrumentTest, ABlockLongerThanTheWorkBufferSendsSilenceNotTheHardwareInput)
{
    InstrumentRig rig;
    juce::String error;
    rig.holdNote();
    ASSERT_TRUE (rig.engine->startMonitor (error)) << error;

    // A driver handing over more than it announced; the device thread is idle meanwhile.
    constexpr int longBlock = 4096;
    std::vector<float> input (longBlock, hardwareInput), left (longBlock), right (longBlock);
    const float* inputs[] = { input.data() };
    float* outputs[] = { left.data(), right.data() };
    rig.engine->audioDeviceIOCallbackWithContext (inputs, 1, outputs, 2, longBlock, {});
    rig.run (2048); // normal blocks: the instrument again

    ASSERT_TRUE (pumpUntil ([&] { return rig.monitor.end() > 5000; }));
    rig.engine->stopMonitor();
    const auto line = layOut (rig.monitor.snapshot());
    const auto longBlockAtSongRate = (size_t) (longBlock * 44100 / 48000);
    EXPECT_EQ (juce::FloatVectorOperations::findMaximum (line.data(), (int) longBlockAtSongRate - 8), 0.0f);
    EXPECT_NEAR (line[longBlockAtSongRate + 200], 0.375f, 1e-3f);
}
