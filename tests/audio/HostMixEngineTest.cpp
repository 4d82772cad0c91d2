/*
 * Drives a HostMixEngine through a virtual audio device and checks what it plays, records and
 * reports. The tests load stems as a preview or a jam, step the device by whole blocks, then
 * inspect the output, the written WAV and JSON files or the engine's level fields. Test signals
 * have a mean or peak known in advance, so one number shows which sources reached a destination.
 * Order matters: a song recording needs a loaded preview, and a jam is prepared, started and taken
 * past its buffering timeout before its audio is measured.
 */
#include <cmath>

#include "EngineTestRig.h"
#include "RecordingTestSupport.h"
#include "storage/RecordingFiles.h"

using namespace tambrel::test;
using corvala::HostMixEngine;
using corvala::JamPhase;

namespace
{
// The mean of a constant signal is its level wherever it is measured, so 0.25 or 0 tells whether
// the input arrived. Float holds 0.25 exactly.
constexpr float dc = 0.25f;

// Mean left-channel level of the host input at each destination: near dc where it got through,
// near 0 where it was muted.
struct Routing
{
    float heard = 0, songRecorded = 0, jamTake = 0;
};

/** Runs the host input (a DC level) through preview idle, a song recording and
 * a jam take. */
Routing routeHostInput (bool monitorMute, bool captureMute)
{
    auto settings = fixedDevice();
    settings.inputSignal = [] (int, juce::int64) { return dc; };
    EngineRig rig (settings);
    auto& engine = *rig.engine;
    // Both mutes are set before anything is recorded. Switching one midway would put two levels
    // into one file and blur its mean.
    engine.monitorMute = monitorMute;
    engine.captureMute = captureMute;
    Routing r;

    // Heard and song-recorded, with a silent preview loaded.
    auto preview = stems (makeStem ("Silence", 2, 48000));
    juce::String error;
    // Checks here are EXPECT, not ASSERT: a fatal GoogleTest assertion returns without a value,
    // which does not compile in a function returning Routing.
    EXPECT_TRUE (engine.loadPreview ("Preview", preview, error)) << error;
    EXPECT_TRUE (engine.startSongRecording (error)) << error;
    const auto out = rig.device->playBlocks (20);
    // The preview is loaded but never started, so whatever is heard can only be the host input.
    r.heard = meanOf (out, 0, 0, out.getNumSamples());
    EXPECT_EQ (meanOf (out, 1, 0, out.getNumSamples()), r.heard);

    juce::File songFolder;
    // Set before the stop, because the folder is used as soon as stopSongRecording returns.
    engine.onSongRecordingSaved = [&songFolder] (juce::File f) { songFolder = f; };
    engine.stopSongRecording();
    const auto mix = readWav (songFolder.getChildFile ("mix.wav"));
    // An idle preview still records: all 20 blocks count, 20 * 256 = 5120 samples.
    EXPECT_EQ (mix.getNumSamples(), 20 * 256);
    r.songRecorded = meanOf (mix, 0, 0, mix.getNumSamples());

    // The host's jam take.
    auto jamStems = stems (makeStem ("Backing", 2, 48000));
    EXPECT_TRUE (engine.prepareJam (songAt (48000), jamStems, {}, 0.5, error)) << error;
    engine.startJam (true);
    rig.passBufferingTimeout();
    rig.device->process (20);
    // The folder is asked for while the jam is open, but its files are read only after
    // waitForRecordings has succeeded.
    const auto folder = engine.getJamRecordingFolder();
    engine.stopAndClose();
    EXPECT_TRUE (engine.waitForRecordings (30000));
    const auto take = readWav (folder.getChildFile ("take_My Instrument.wav"));
    EXPECT_EQ (take.getNumChannels(), 2);
    // The take holds just the 20 blocks processed after the buffering timeout, nothing from the
    // wait before them.
    EXPECT_EQ (take.getNumSamples(), 20 * 256);
    // Leaves out the first block and averages the other 4864 samples, so a start below full level
    // cannot shift the result.
    r.jamTake = meanOf (take, 0, 256, take.getNumSamples() - 256);
    return r;
}
} // namespace

TEST (HostMixEngineTest, MonitorMuteOnlyChangesWhatTheHostHearsCaptureMuteKeepsTheInputOutOfRecordings)
{
    // All four combinations. The expected heard is the opposite of monitorMute and recorded the
    // opposite of captureMute; in the first row the output is silent while both recordings still
    // carry 0.25.
    const struct
    {
        bool monitorMute, captureMute;
        bool heard, recorded;
    } cases[] = {
        { true, false, false, true },
        { true, true, false, false },
        { false, false, true, true },
        { false, true, true, false },
    };

    for (const auto& c : cases)
    {
        // Also labels failures raised inside routeHostInput, which would otherwise not tell which
        // case was running.
        SCOPED_TRACE (juce::String ("monitorMute ") + (c.monitorMute ? "on" : "off") + ", captureMute " +
                      (c.captureMute ? "on" : "off"));
        const auto r = routeHostInput (c.monitorMute, c.captureMute);
        EXPECT_NEAR (r.heard, c.heard ? dc : 0.0f, 1e-6f);
        // The recorded levels have been through a WAV file, so they get a wider tolerance than the
        // direct output.
        EXPECT_NEAR (r.songRecorded, c.recorded ? dc : 0.0f, 1e-4f);
        EXPECT_NEAR (r.jamTake, c.recorded ? dc : 0.0f, 1e-4f);
    }
}

TEST (HostMixEngineTest, HostTakeMuteInMetaIsTheCaptureMuteAlone)
{
    for (const bool captureMute : { false, true })
    {
        EngineRig rig;
        auto& engine = *rig.engine;
        // Stays on in both passes: if the monitor mute leaked into the metadata, the pass with
        // captureMute off would read true and fail.
        engine.monitorMute = true;
        engine.captureMute = captureMute;
        auto jamStems = stems (makeStem ("Backing", 2, 4800));
        juce::String error;
        ASSERT_TRUE (engine.prepareJam (songAt (48000), jamStems, {}, 0.5, error));
        engine.startJam (true);
        const auto folder = engine.getJamRecordingFolder();
        engine.stopAndClose();
        ASSERT_TRUE (engine.waitForRecordings (30000));
        const auto meta = juce::JSON::parse (folder.getChildFile ("meta.json"));
        // The host is expected as the second track; checking its kind first makes sure the mute is
        // read from the right one.
        const auto host = meta["tracks"][1];
        EXPECT_EQ (host["kind"].toString(), "host");
        EXPECT_EQ ((bool) host["mute"], captureMute);
    }
}

TEST (HostMixEngineTest, MonoOutputPlaysTheLeftSourcesOnly)
{
    EngineRig rig (fixedDevice (48000, 256, 1));
    auto& engine = *rig.engine;
    // The sides differ so that a downmix would show: averaging gives 0.2 and summing 0.4, only the
    // left alone gives 0.1.
    auto preview = stems (makeStem ("Stereo", 2, 48000, [] (int c, int) { return c == 0 ? 0.1f : 0.3f; }));
    juce::String error;
    ASSERT_TRUE (engine.loadPreview ("P", preview, error)) << error;
    engine.playPreview();
    rig.device->process (4);
    const auto out = rig.device->getRecordedOutput();
    ASSERT_EQ (out.getNumChannels(), 1);
    EXPECT_FLOAT_EQ (meanOf (out, 0, 0, out.getNumSamples()), 0.1f);

    // And a jam resampled for a mono device needs no right output.
    auto jamStems = stems (makeStem ("Backing", 2, 44100 * 2, [] (int, int) { return 0.2f; }));
    ASSERT_TRUE (engine.prepareJam (songAt (44100), jamStems, {}, 0.5, error)) << error;
    engine.startJam (false);
    rig.passBufferingTimeout();
    const auto jam = rig.device->playBlocks (40);
    // Measured from sample 4096 on, once playback and resampling have settled. Two seconds of
    // backing are about 96000 samples at 48000 Hz, so the 40 blocks (10240) end well before it
    // does.
    EXPECT_NEAR (meanOf (jam, 0, 4096, 4096), 0.2f, 1e-3f);
}

TEST (HostMixEngineTest, AnOversizedBlockPlaysDryWithoutCrashing)
{
    EngineRig rig;
    auto& engine = *rig.engine;
    // Neighbouring samples differ, so a shifted, repeated or processed stretch cannot pass for the
    // dry signal.
    auto preview = stems (makeStem ("Ramp", 2, 48000, [] (int, int i) { return (float) (i % 100) / 200.0f; }));
    juce::String error;
    ASSERT_TRUE (engine.loadPreview ("P", preview, error)) << error;
    // With these two effects set, output equal to the source shows that the chain was bypassed for
    // this block.
    engine.setPreviewStemFx (0, { corvala::makeDefaultFxEffect ("dist"), corvala::makeDefaultFxEffect ("chorus") });
    ASSERT_TRUE (engine.startSongRecording (error));
    engine.playPreview();

    // A driver that delivers more than it announced: 8192 samples against work
    // buffers of 2048.
    constexpr int n = 8192;
    juce::AudioBuffer<float> in (2, n), out (2, n);
    in.clear();
    // Calls the device callback directly, as the block must be larger than the size the engine was
    // prepared for. The running song recording receives it too.
    engine.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, n, {});
    // ASSERT stops at the first wrong sample instead of reporting up to 8192 of them.
    for (int i = 0; i < n; ++i)
        ASSERT_FLOAT_EQ (out.getSample (0, i), (float) (i % 100) / 200.0f) << i;
    engine.stopSongRecording();
}

TEST (HostMixEngineTest, PreviewTransportSeeksClampAndEndsRewind)
{
    EngineRig rig;
    auto& engine = *rig.engine;
    std::vector<corvala::songloader::DecodedStem> preview;
    // The longest stem sets the preview's length: 4000 samples here, though the mono stem ends at
    // 1000.
    preview.push_back (makeStem ("Long", 2, 4000, [] (int, int) { return 0.1f; }));
    preview.push_back (makeStem ("Short mono", 1, 1000, [] (int, int) { return 0.2f; }));
    juce::String error;
    ASSERT_TRUE (engine.loadPreview ("Song", preview, error)) << error;
    EXPECT_TRUE (engine.isPreviewLoaded ("Song"));
    // Song names are compared with case.
    EXPECT_FALSE (engine.isPreviewLoaded ("song"));
    EXPECT_EQ (engine.getPreviewStemName (1), "Short mono");
    // Indexes outside the stem list give an empty name or level 0 instead of failing.
    EXPECT_EQ (engine.getPreviewStemName (7), "");
    EXPECT_EQ (engine.getPreviewStemLevel (-1), 0.0f);

    engine.setPreviewPosition (-3.0);
    EXPECT_EQ (engine.getPreviewPositionSeconds(), 0.0);
    // A seek past the end lands on the end itself, 4000 / 48000 or about 0.083 s.
    engine.setPreviewPosition (100.0);
    EXPECT_DOUBLE_EQ (engine.getPreviewPositionSeconds(), 4000.0 / 48000.0);
    EXPECT_DOUBLE_EQ (engine.getPreviewLengthSeconds(), 4000.0 / 48000.0);
    engine.setPreviewPosition (0.0);

    engine.playPreview();
    rig.device->process (1);
    auto out = rig.device->getRecordedOutput();
    // The mono stem plays the same samples on both outputs.
    EXPECT_FLOAT_EQ (out.getSample (0, 10), 0.3f);
    EXPECT_FLOAT_EQ (out.getSample (1, 10), 0.3f);
    EXPECT_FLOAT_EQ (engine.getPreviewStemLevel (1), 0.2f);

    // Past the short stem's end it reads level 0 and contributes nothing.
    engine.setPreviewPosition (2000.0 / 48000.0);
    // Drops the earlier block, so that index 10 below is sample 2010 of the song.
    rig.device->clearRecordedOutput();
    rig.device->process (1);
    out = rig.device->getRecordedOutput();
    EXPECT_FLOAT_EQ (out.getSample (0, 10), 0.1f);
    EXPECT_EQ (engine.getPreviewStemLevel (1), 0.0f);

    // The end stops playback and rewinds to 0.
    rig.device->process (20);
    EXPECT_FALSE (engine.isPreviewPlaying());
    EXPECT_EQ (engine.getPreviewPositionSeconds(), 0.0);
    EXPECT_TRUE (engine.isPreviewLoaded ("Song"));

    // Reaching the end keeps the song loaded; stopPreview is what unloads it.
    engine.stopPreview();
    EXPECT_FALSE (engine.isPreviewLoaded ("Song"));
    EXPECT_EQ (engine.getNumPreviewStems(), 0);
}

TEST (HostMixEngineTest, PreviewRefusedDuringAJam)
{
    EngineRig rig;
    auto& engine = *rig.engine;
    auto jamStems = stems (makeStem ("Backing", 2, 4800));
    juce::String error;
    // Preparing is enough to block previews: startJam is never called here.
    ASSERT_TRUE (engine.prepareJam (songAt (48000), jamStems, { "ann" }, 3.0, error));
    auto preview = stems (makeStem ("P", 2, 100));
    EXPECT_FALSE (engine.loadPreview ("P", preview, error));
    EXPECT_EQ (error, "A jam is active - stop it before previewing a song.");
    EXPECT_FALSE (engine.isPlayerFree());
}

TEST (HostMixEngineTest, DeviceRestartWithABiggerBlockPreparesPreviewChainsAgain)
{
    EngineRig rig (fixedDevice (48000, 256));
    auto& engine = *rig.engine;
    auto preview = stems (makeStem ("Tone", 2, 48000 * 2, [] (int, int i) { return 0.3f * std::sin (i * 0.05f); }));
    juce::String error;
    ASSERT_TRUE (engine.loadPreview ("P", preview, error)) << error;
    engine.setPreviewStemFx (0, { corvala::makeDefaultFxEffect ("chorus") });
    engine.playPreview();
    rig.device->process (4);

    // Blocks grow from 256 to 4096 samples, beyond what the chorus was first prepared for. The
    // sample rate stays the same, so playback must survive the restart.
    rig.device->restart (4096);
    rig.device->process (8);
    const auto out = rig.device->getRecordedOutput();
    EXPECT_GT (out.getMagnitude (0, 0, out.getNumSamples()), 0.0f);
    EXPECT_TRUE (engine.isPreviewPlaying());
}

TEST (HostMixEngineTest, DeviceRateChangeStopsThePreviewAndEndsTheSongRecording)
{
    auto settings = fixedDevice (48000, 256);
    settings.otherSampleRates = { 44100.0 };
    EngineRig rig (settings);
    auto& engine = *rig.engine;
    auto preview = stems (makeStem ("DC", 2, 48000 * 2, [] (int, int) { return 0.1f; }));
    juce::String error;
    ASSERT_TRUE (engine.loadPreview ("P", preview, error)) << error;
    ASSERT_TRUE (engine.startSongRecording (error));
    engine.playPreview();
    rig.device->process (4);

    juce::File saved;
    engine.onSongRecordingSaved = [&saved] (juce::File f) { saved = f; };
    rig.device->restart (0, 44100.0);
    EXPECT_FALSE (engine.isPreviewPlaying());
    // Starting again must have no effect: the stems were loaded for 48000 Hz and the device now
    // runs at 44100.
    engine.playPreview();
    EXPECT_FALSE (engine.isPreviewPlaying());
    rig.device->process (4);
    // Here the saved callback is awaited by pumping messages, unlike after stopSongRecording,
    // where it has run by the time the call returns.
    ASSERT_TRUE (pumpUntil ([&saved] { return saved != juce::File(); }));
    EXPECT_FALSE (engine.isSongRecording());

    const auto mix = readWav (saved.getChildFile ("mix.wav"));
    // Only the four blocks before the rate change belong to the file; the four after it must not
    // be added. The metadata keeps the rate they were recorded at.
    EXPECT_EQ (mix.getNumSamples(), 4 * 256);
    const auto meta = juce::JSON::parse (saved.getChildFile ("meta.json"));
    EXPECT_EQ ((double) meta["sampleRate"], 48000.0);
    EXPECT_EQ ((int) meta["lengthSamples"], 4 * 256);
}

TEST (HostMixEngineTest, SongRecordingWritesMixAndMeta)
{
    EngineRig rig;
    auto& engine = *rig.engine;
    juce::String error;
    EXPECT_FALSE (engine.startSongRecording (error));
    EXPECT_EQ (error, "No song loaded.");

    auto preview = stems (makeStem ("DC", 2, 48000, [] (int, int) { return 0.1f; }));
    ASSERT_TRUE (engine.loadPreview ("", preview, error));
    ASSERT_TRUE (engine.startSongRecording (error));
    // A second start while recording succeeds but opens nothing new, which the folder count below
    // confirms.
    ASSERT_TRUE (engine.startSongRecording (error));
    engine.playPreview();
    rig.device->process (10);
    juce::File folder;
    engine.onSongRecordingSaved = [&folder] (juce::File f) { folder = f; };
    // Unloading the preview also ends the recording and reports its folder before returning.
    engine.stopPreview();
    ASSERT_TRUE (folder.isDirectory());
    EXPECT_EQ (corvala::getRecordingsFolder().findChildFiles (juce::File::findDirectories, false).size(), 1);

    const auto summary = inspectRecording (folder);
    EXPECT_EQ ((int) summary["wavs"]["mix.wav"]["frames"], 2560);
    EXPECT_EQ ((int) summary["wavs"]["mix.wav"]["channels"], 2);
    EXPECT_EQ ((int) summary["wavs"]["mix.wav"]["bits"], 24);
    EXPECT_EQ ((int) summary["wavs"]["mix.wav"]["rate"], 48000);
    const auto meta = summary["meta"];
    // The preview was loaded with an empty name, so the metadata falls back to this title.
    EXPECT_EQ (meta["song"].toString(), "Recording");
    EXPECT_EQ ((int) meta["lengthSamples"], 2560);
    EXPECT_EQ (meta["tracks"].size(), 1);
    EXPECT_EQ (meta["tracks"][0]["name"].toString(), "Mix");
    EXPECT_EQ (summary["trackKeys"][0].size(), 3);
}

TEST (HostMixEngineTest, AChosenDeviceSetupIsSavedAndRestored)
{
    {
        EngineRig rig;
        // Opening the default device is no choice of the user's: nothing to save yet.
        pumpFor (50);
        EXPECT_FALSE (HostMixEngine::getDeviceSettingsFile().exists());

        // The audio page chooses another block size.
        auto& manager = rig.engine->deviceManager;
        auto setup = manager.getAudioDeviceSetup();
        setup.bufferSize = 512;
        ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), "");
        ASSERT_TRUE (pumpUntil ([] { return HostMixEngine::getDeviceSettingsFile().existsAsFile(); }));
    }

    const auto text = HostMixEngine::getDeviceSettingsFile().loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // With the CRLF pairs removed, a remaining line feed would reveal a line with a bare ending.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    // The first rig is gone by now, so the 512 can only come from the saved file.
    EngineRig again;
    ASSERT_NE (again.device, nullptr);
    EXPECT_EQ (again.device->getCurrentBufferSizeSamples(), 512);
}

TEST (HostMixEngineTest, AStateNamingAMissingDeviceFallsBackToTheDefault)
{
    // Written before the rig exists, because the engine restores its device while the rig is set
    // up.
    HostMixEngine::getDeviceSettingsFile().replaceWithText (
        "<DEVICESETUP deviceType=\"Virtual\" audioOutputDeviceName=\"Gone\" audioInputDeviceName=\"Gone\"/>");
    EngineRig rig;
    ASSERT_NE (rig.device, nullptr);
    EXPECT_EQ (rig.device->getName(), "Virtual Device");
}

TEST (HostMixEngineTest, LevelsAreTheStemsWhileTheyPlayAndSilenceOnceNothingRenders)
{
    EngineRig rig;
    auto& engine = *rig.engine;
    const auto twoStems = []
    {
        std::vector<corvala::songloader::DecodedStem> list;
        // Alternating signs give a mean of 0 but a steady peak, so the levels must be peaks. Both
        // stems flip together, so their peaks add up.
        list.push_back (makeStem ("Low", 2, 48000, [] (int, int i) { return i % 2 == 0 ? 0.2f : -0.2f; }));
        list.push_back (makeStem ("High", 2, 48000, [] (int, int i) { return i % 2 == 0 ? 0.3f : -0.3f; }));
        return list;
    };
    struct Levels
    {
        float mix, backing, first, second;
    };
    const auto levels = [&] (bool jam) -> Levels
    {
        return { engine.mixLevel.load(), engine.backingLevel.load(),
                 jam ? engine.getJamStemLevel (0) : engine.getPreviewStemLevel (0),
                 jam ? engine.getJamStemLevel (1) : engine.getPreviewStemLevel (1) };
    };

    // The preview: each stem after its gain, all stems together, the mix; silence from the first
    // block after a stop, and at once for the meters.
    auto preview = twoStems();
    juce::String error;
    ASSERT_TRUE (engine.loadPreview ("Song", preview, error)) << error;
    engine.setPreviewStemGainDb (1, -6.0f);
    engine.playPreview();
    rig.device->process (2);
    auto l = levels (false);
    EXPECT_FLOAT_EQ (l.first, 0.2f);
    // -6 dB is a factor of about 0.501, so 0.3 becomes 0.150 and the sum with the first stem
    // 0.350.
    EXPECT_NEAR (l.second, 0.15f, 0.001f);
    EXPECT_NEAR (l.backing, 0.35f, 0.001f);
    EXPECT_NEAR (l.mix, 0.35f, 0.001f);
    EXPECT_NEAR (engine.getMixLevel(), 0.35f, 0.001f);

    engine.stopPreviewPlayback();
    // The getters report silence as soon as playback stops, while the mixLevel and backingLevel
    // fields are checked only after another block has been rendered.
    EXPECT_EQ (engine.getMixLevel(), 0.0f) << "the meters see the stop before the next block";
    EXPECT_EQ (engine.getBackingLevel(), 0.0f);
    EXPECT_EQ (engine.getPreviewStemLevel (0), 0.0f);
    rig.device->process (1);
    EXPECT_EQ (engine.mixLevel.load(), 0.0f) << "the stream window reads the engine's own level";
    EXPECT_EQ (engine.backingLevel.load(), 0.0f);

    // The jam's stems the same way, a muted one at 0; the soundcheck plays no backing.
    auto backing = twoStems();
    ASSERT_TRUE (engine.prepareJam (songAt (48000), backing, {}, 0.1, error)) << error;
    rig.device->process (2);
    // The jam is prepared but not started, so its stems must not sound yet.
    EXPECT_EQ (levels (true).backing, 0.0f);
    engine.setJamStemMute (0, true);
    engine.startJam (false);
    rig.passBufferingTimeout();
    rig.device->process (4);
    l = levels (true);
    EXPECT_EQ (l.first, 0.0f);
    EXPECT_FLOAT_EQ (l.second, 0.3f);
    // The muted stem is missing from the sum too, leaving the second stem's 0.3 in both backing
    // and mix.
    EXPECT_FLOAT_EQ (l.backing, 0.3f);
    EXPECT_FLOAT_EQ (l.mix, 0.3f);

    engine.stopAndClose();
    rig.device->process (1);
    l = levels (true);
    EXPECT_EQ (l.mix, 0.0f);
    EXPECT_EQ (l.backing, 0.0f);
}
