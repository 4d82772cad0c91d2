/*
 * Runs the host's preview player, mixer plan, automatic song recording and recording offers on
 * working engines, servers and files. The preview and mixer tests share a rig whose engine plays
 * on a virtual device; the tests on the sound server and those for offers build a whole host
 * session, the latter with probes signed in as musicians. Loads, offers and saved recordings
 * arrive later than the call that starts them, so a test first pumps until it sees the result and
 * then compares. Where nothing may arrive, it pumps for a fixed time and checks that the counts
 * stayed the same.
 */
#include <gtest/gtest.h>

#include "audio/RecordingFinisher.h"
#include "net/wire/Messages.h"
#include "peer/PeerText.h"
#include "session/HostMixerPlan.h"
#include "session/HostPreview.h"
#include "session/HostRecordingOffers.h"
#include "session/RecordingList.h"
#include "SessionTestSupport.h"
#include "storage/RecordingFiles.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "support/NetTestSupport.h"
#include "support/PulseTestServer.h"
#include "support/VirtualAudioDevice.h"

namespace
{
using namespace tambrel::test;
using corvala::HostMixerPlan;
using corvala::HostPreview;

/** An engine on a virtual device, a library of sox-made songs and a preview player over both. */
struct PreviewRig
{
    // The callback stores into this rig through the captured pointer, so a rig has to stay where
    // it was built and is not to be copied or moved.
    PreviewRig() : engine (options()), library (makeTempFolder ("library"))
    {
        device = openVirtualDevice (engine.deviceManager, deviceSettings());
        engine.openAudioDevice();
        preview.onLoaded = [this] (const HostPreview::Outcome& outcome) { outcomes.push_back (outcome); };
    }

    // Static because options() needs it in the initialiser list, before the rig's members exist. A
    // block of 480 frames at 48000 Hz lasts 10 ms.
    static VirtualDeviceSettings deviceSettings()
    {
        VirtualDeviceSettings settings;
        settings.sampleRate = 48000.0;
        settings.blockSize = 480;
        return settings;
    }

    static corvala::HostMixEngine::Options options()
    {
        corvala::HostMixEngine::Options o;
        // The engine gets the virtual device type in place of the system's own, so the tests that
        // use the rig need no sound card.
        o.deviceTypes = [] (juce::OwnedArray<juce::AudioIODeviceType>& types)
        { types.add (new VirtualAudioDeviceType ({ deviceSettings() })); };
        return o;
    }

    const corvala::LibrarySong& addSong (const juce::String& name, int numStems)
    {
        const auto folder = makeTempFolder ("stems");
        juce::Array<juce::File> files;
        // 24000 frames at 48000 Hz make each stem half a second long; the rate change test relies
        // on that length.
        for (int i = 0; i < numStems; ++i)
            files.add (makeSoxFile (folder, { "stem" + juce::String (i) + ".wav", 48000.0, 2, 24000, "sine 220" }));
        juce::String error;
        const auto id = library.addSong (name, files, error);
        EXPECT_TRUE (id.isNotEmpty()) << error;
        return *library.findSong (id);
    }

    // The count covers all outcomes since the rig was made, not those since this call: a second
    // load has to be awaited with 2.
    bool waitForOutcomes (size_t count)
    {
        return pumpUntil ([&] { return outcomes.size() >= count; });
    }

    // The order of these members matters: preview takes the engine and reads jamIdle through its
    // lambda, so both are built before it and destroyed after it.
    corvala::HostMixEngine engine;
    corvala::SongLibrary library;
    VirtualAudioDevice* device = nullptr;
    // Tests set this to false to act as a jam that has begun. The lambda reads it anew at each
    // call, so the change also reaches a load already under way.
    bool jamIdle = true;
    HostPreview preview{ engine, [this] { return jamIdle; } };
    std::vector<HostPreview::Outcome> outcomes;
};

TEST (HostPreview, OnlyTheNewestLoadCountsAndNoneAfterTheJamTookOver)
{
    PreviewRig rig;
    const auto& first = rig.addSong ("First", 1);
    const auto& second = rig.addSong ("Second", 2);

    // The return value only tells that the load was accepted; the finished song is reported later
    // through onLoaded.
    EXPECT_EQ (rig.preview.load (first).status, "Loading \"First\" for preview...");
    EXPECT_TRUE (rig.preview.load (second).ok);
    ASSERT_TRUE (rig.waitForOutcomes (1));
    pumpFor (300); // the first decode's result, arriving late or early, is dropped
    // Exactly one outcome: the overtaken load must not report at all, not even as a failure.
    ASSERT_EQ (rig.outcomes.size(), 1u);
    EXPECT_EQ (rig.outcomes[0].status, "Loaded \"Second\" - press Play.");
    EXPECT_EQ (rig.engine.getPreviewName(), "Second");
    // The songs have one and two stems, so the count shows whose audio is in the engine, apart
    // from the name.
    EXPECT_EQ (rig.engine.getNumPreviewStems(), 2);

    // Prepare Jam drops the preview and what is still decoding.
    rig.preview.load (first);
    rig.preview.unload();
    pumpFor (500);
    // Still the one outcome from "Second": a load dropped by unload() stays silent, and
    // isLoading() must not remain true after it.
    EXPECT_EQ (rig.outcomes.size(), 1u);
    EXPECT_FALSE (rig.engine.hasPreview());
    EXPECT_FALSE (rig.preview.isLoading());

    // A result that arrives once the jam is on is dropped too.
    rig.preview.load (first);
    // The flag changes after the load was accepted, so the check has to be made again when the
    // result comes in, not just at the start.
    rig.jamIdle = false;
    pumpFor (500);
    EXPECT_EQ (rig.outcomes.size(), 1u);
    EXPECT_FALSE (rig.engine.hasPreview());
    EXPECT_FALSE (rig.preview.load (first).ok) << "no load while the jam is on";
}

TEST (HostPreview, ADeviceRateChangeDecodesTheSongAgainAndKeepsItsMixAndPosition)
{
    PreviewRig rig;
    rig.preview.load (rig.addSong ("Rates", 2));
    ASSERT_TRUE (rig.waitForOutcomes (1));
    // Both stems get values that differ from a fresh load's, so that a reload which resets the mix
    // would be noticed. -6 dB is a gain of 10^(-6/20), about 0.501.
    rig.engine.setPreviewStemGainDb (0, -6.0f);
    rig.engine.setPreviewStemMute (1, true);
    // The position is in seconds: 0.25 is the middle of the half-second song.
    rig.preview.seek (0.25);

    auto setup = rig.engine.deviceManager.getAudioDeviceSetup();
    setup.sampleRate = 44100.0;
    ASSERT_EQ (rig.engine.deviceManager.setAudioDeviceSetup (setup, true), "");
    // The reload is started by the device change, not by the test, and reports through the same
    // onLoaded. The size is tested first so that index 1 is read only once it exists.
    ASSERT_TRUE (pumpUntil ([&] { return rig.outcomes.size() == 2 && rig.outcomes[1].ok; }));

    EXPECT_EQ (rig.engine.getPreviewSampleRate(), 44100.0);
    // Decoded anew, half a second is 22050 frames at 44100 Hz. The old 24000 frames played at the
    // new rate would last about 0.544 s and miss the tolerance.
    EXPECT_NEAR (rig.preview.getLength(), 0.5, 0.001) << "the same song at its own speed";
    // The position has to be kept as time, not as a frame number: 0.25 s is frame 12000 at the old
    // rate and 11025 at the new one.
    EXPECT_NEAR (rig.preview.getPosition(), 0.25, 0.001);
    EXPECT_NEAR (rig.engine.getPreviewStemGain (0), 0.501f, 0.001f);
    EXPECT_TRUE (rig.engine.isPreviewStemMuted (1));
    rig.preview.playPause();
    EXPECT_TRUE (rig.preview.isPlaying());
}

//==============================================================================
TEST (HostMixer, GainRulesBothWays)
{
    // Gain is 10^(dB/20), so -6.0206 dB halves the signal and 12 dB gives about 3.981. At -100 dB
    // and below silence is expected.
    const struct
    {
        float dB, gain;
    } toGain[] = { { 0.0f, 1.0f }, { -6.0206f, 0.5f }, { -100.0f, 0.0f }, { -150.0f, 0.0f }, { 12.0f, 3.981f } };
    for (const auto& c : toGain)
        EXPECT_NEAR (corvala::gainFromDb (c.dB), c.gain, 0.001f) << c.dB;

    // The way back stops at -40 dB, the slider's lower end. A gain of 0 has no finite dB value,
    // and 0.001 would be -60 dB, so both land on -40. Below that point the two functions do not
    // undo each other.
    const struct
    {
        float gain, dB;
    } toSlider[] = { { 1.0f, 0.0f }, { 0.5f, -6.0206f }, { 0.0f, -40.0f }, { 3.981f, 12.0f }, { 0.001f, -40.0f } };
    for (const auto& c : toSlider)
        EXPECT_NEAR (corvala::sliderDbFromGain (c.gain), c.dB, 0.001f) << c.gain;
}

TEST (HostMixer, StripsStartAtTheEnginesValues)
{
    PreviewRig rig;
    // The second argument tells whether the jam is idle; a preview is shown only when it is true
    // and the engine has one loaded.
    auto plan = HostMixerPlan::make (rig.engine, true);
    EXPECT_FALSE (plan.previewMode) << "idle without a preview: the (empty) jam set";
    EXPECT_TRUE (plan.stems.empty());
    EXPECT_FALSE (plan.showMaster);

    // As a recording loads with its meta.json gains and mutes.
    std::vector<corvala::songloader::DecodedStem> stems (2);
    // The audio gets a size but no content, as this test compares names, gains and mutes and never
    // the samples.
    for (auto& stem : stems)
        stem.audio.setSize (2, 4800);
    stems[0].name = "take_anna.wav";
    stems[0].gainDb = -6.0206f;
    stems[1].name = "mix.wav";
    stems[1].mute = true;
    juce::String error;
    // Handing the stems straight to the engine leaves out HostPreview and its decoding, so there
    // is no outcome to wait for.
    ASSERT_TRUE (rig.engine.loadPreview ("rec-1", stems, error)) << error;
    rig.engine.previewGain = 0.0f;

    plan = HostMixerPlan::make (rig.engine, true);
    ASSERT_TRUE (plan.previewMode);
    EXPECT_TRUE (plan.showMaster);
    // The engine's gain of 0 appears as the slider's lower end, -40 dB.
    EXPECT_EQ (plan.master.gainDb, -40.0f);
    ASSERT_EQ (plan.stems.size(), 2u);
    EXPECT_EQ (plan.stems[0].name, "Stem: take_anna.wav");
    EXPECT_NEAR (plan.stems[0].gainDb, -6.02f, 0.01f);
    EXPECT_FALSE (plan.stems[0].muted);
    EXPECT_TRUE (plan.stems[1].muted);

    // A strip's values are those from when the plan was made, but its setters write through to the
    // engine, which is what the next checks read.
    plan.stems[1].setGainDb (-150.0f);
    // Compared exactly: the formula alone would give about 0.00000003 for -150 dB, so a true 0
    // shows that the gain is cut off at the bottom.
    EXPECT_EQ (rig.engine.getPreviewStemGain (1), 0.0f);
    plan.master.setGainDb (0.0f);
    EXPECT_EQ (rig.engine.previewGain.load(), 1.0f);

    // With the jam on, the preview's strips give way to the jam's.
    EXPECT_FALSE (HostMixerPlan::make (rig.engine, false).previewMode);
}

TEST (HostMixer, AMusiciansStripShowsTheNameCleanedAndCut)
{
    PreviewRig rig;
    const auto& song = rig.addSong ("Song", 1);
    std::vector<corvala::songloader::DecodedStem> stems (1);
    stems[0].name = "bass.wav";
    stems[0].audio.setSize (2, 4800);
    // One id holds a line break, the other is far longer than what may be shown. Both reach the
    // engine as they are; only the strip's name is treated.
    const juce::StringArray ids{ "Eve\nServer stopped", juce::String::repeatedString ("A", 4000) };
    juce::String error;
    ASSERT_TRUE (rig.engine.prepareJam (song, stems, ids, 1.0, error)) << error;

    const auto plan = HostMixerPlan::make (rig.engine, false);
    ASSERT_EQ (plan.musicians.size(), 2u);
    // The line break becomes a space, so the name stays on one line and cannot pass for a separate
    // message.
    EXPECT_EQ (plan.musicians[0].name, "Musician: Eve Server stopped");
    EXPECT_EQ (plan.musicians[1].name,
               "Musician: " + juce::String::repeatedString ("A", corvala::maxShownPeerTextLength));
    EXPECT_EQ (plan.musicians[0].musicianId, ids[0]); // the engine's channel keeps its id
    rig.engine.stopAndClose();
}

//==============================================================================
// On the private sound server, with the host's session and a sox-made two-stem song.

struct HostLogs : corvala::HostSession::Listener
{
    // Collects the folders in the order in which they are reported as saved; a test waits on its
    // size to learn that a recording is finished.
    juce::Array<juce::File> songRecordings;
    void songRecordingSaved (const juce::File& folder) override { songRecordings.add (folder); }
};

// Returns a host with its one song loaded for preview and the device open, ready for playPause().
// The default 9600 frames are 0.2 s at 48000 Hz. It checks with EXPECT because gtest's ASSERT
// macros need a function that returns void.
std::unique_ptr<corvala::HostSession> playableHost (const juce::String& songName, int frames = 9600)
{
    auto host = makeHostSessionWithOneSong (songName, {}, frames);
    host->getEngine().openAudioDevice();
    auto& preview = host->getAudio().preview;
    auto loaded = false;
    preview.onLoaded = [&loaded] (const HostPreview::Outcome& outcome)
    {
        EXPECT_TRUE (outcome.ok) << outcome.status;
        loaded = true;
    };
    EXPECT_TRUE (preview.load (host->getLibrary().getSongs().getReference (0)).ok);
    EXPECT_TRUE (pumpUntil ([&] { return loaded; }));
    // The callback holds a reference to the local variable loaded, so it must be removed before
    // this function returns; a later load would otherwise write to a variable that is gone.
    preview.onLoaded = nullptr;
    return host;
}

TEST (HostPreviewOnSoundServer, AutoRecordOfAPlayedSongLeavesItsMixAndMeta)
{
    TAMBREL_REQUIRE_PULSE_SERVER();
    // Two seconds: the recording starts on the tick after Play, and a loaded machine may let the
    // device take a short song whole before that tick.
    auto host = playableHost ("Night Drive", 2 * 48000);
    HostLogs logs;
    host->setListener (&logs);
    auto& preview = host->getAudio().preview;
    juce::StringArray lines;
    preview.onLog = [&lines] (const juce::String& text) { lines.add (text); };

    // Switching it on also stores the choice in the settings, which the next line reads back.
    preview.setAutoRecord (true);
    EXPECT_TRUE ((bool) corvala::readSetting (corvala::settingskeys::autoRecordOnPreview, false));
    preview.playPause();
    // Playing alone does not start the recording: this call compares the player's state with the
    // recording and acts on it. The test makes the call itself instead of waiting for a tick.
    preview.updateAutoRecord();
    EXPECT_TRUE (host->getEngine().isSongRecording());
    EXPECT_EQ (lines, juce::StringArray{ "Auto-record: recording \"Night Drive\"" });
    // The sound server has taken some of the song since the recording began: on a loaded machine
    // the device may already have played a while between Play and the recording's start.
    const auto recordedFrom = preview.getPosition();
    // Waits for another 0.02 s, 960 frames at 48000 Hz, so that the mix checked below has
    // something in it.
    ASSERT_TRUE (pumpUntil ([&] { return preview.getPosition() > recordedFrom + 0.02; }));

    // Pausing ends the recording.
    preview.playPause();
    preview.updateAutoRecord();
    EXPECT_FALSE (host->getEngine().isSongRecording());
    // The recording has already stopped here, but its folder is reported only later through the
    // listener.
    ASSERT_TRUE (pumpUntil ([&] { return logs.songRecordings.size() == 1; }));

    const auto folder = logs.songRecordings[0];
    EXPECT_EQ (folder.getParentDirectory(), corvala::getRecordingsFolder());
    EXPECT_TRUE (folder.getChildFile ("meta.json").existsAsFile());
    // The path goes into a shell command and may contain spaces, hence the quotes.
    const auto mix = folder.getChildFile ("mix.wav").getFullPathName().quoted();
    juce::String channels, samples;
    // With -c soxi prints the number of channels, with -s the number of samples.
    ASSERT_EQ (runCommand ("soxi -c " + mix, &channels), 0) << channels;
    ASSERT_EQ (runCommand ("soxi -s " + mix, &samples), 0) << samples;
    EXPECT_EQ (channels.trim(), "2");
    EXPECT_GT (samples.trim().getLargeIntValue(), 0);
}

TEST (HostPreviewOnSoundServer, AnUnwritableRecordingsFolderFailsOncePerPlay)
{
    TAMBREL_REQUIRE_PULSE_SERVER();
    auto host = playableHost ("Night Drive");
    // A plain file stands where the folder should be, so no recording folder can be created below
    // it. The data folder's own "recordings" is blocked in the same way, so falling back to it
    // would fail too.
    const auto blocker = makeTextFile (makeTempFolder ("blocked"), "recordings", "a file, not a folder");
    corvala::writeSetting (corvala::settingskeys::recordingsFolder, blocker.getFullPathName());
    corvala::getDataFolder().getChildFile ("recordings").deleteRecursively();
    makeTextFile (corvala::getDataFolder(), "recordings", "a file too");

    auto& preview = host->getAudio().preview;
    juce::StringArray lines;
    preview.onLog = [&lines] (const juce::String& text) { lines.add (text); };
    preview.setAutoRecord (true);

    // Five ticks per play must add one line: the log holds 1 after the first play and 2 after the
    // second. Trying again on each tick would already give 5 in the first round.
    for (int play = 1; play <= 2; ++play)
    {
        preview.playPause();
        for (int tick = 0; tick < 5; ++tick)
            preview.updateAutoRecord();
        EXPECT_EQ (lines.size(), play);
        EXPECT_TRUE (lines[play - 1].startsWith ("Auto-record failed: ")) << lines[play - 1];
        // The pause and the tick after it end this play, so that the next round counts as a new
        // one and may report its failure again.
        preview.playPause();
        preview.updateAutoRecord();
    }
    EXPECT_FALSE (host->getEngine().isSongRecording());
}

//==============================================================================
TEST (HostRecordingOffers, TheSendMenuOffersOverTheProtocolToWhoWasChosen)
{
    auto host = makeHostSessionWithOneSong ("Song");
    const auto port = startHostServer (*host);
    ASSERT_NE (port, 0);

    auto& offers = host->getAudio().offers;
    EXPECT_TRUE (offers.makeMenu ("Blue Night").names.isEmpty());

    // Declared before the probes, whose callbacks write into it, and so destroyed after them.
    std::map<juce::String, std::vector<corvala::RecordingOfferMessage>> received;
    MusicianProbe anna, ben;
    for (auto [probe, name] : { std::pair (&anna, "Anna"), std::pair (&ben, "Ben") })
    {
        // The name is copied into each callback, since the loop's variables are gone by the time
        // an offer arrives.
        probe->connection.onRecordingOffer = [&received, who = juce::String (name)] (const juce::var& offer)
        { received[who].push_back (corvala::RecordingOfferMessage::fromVar (offer)); };
        ASSERT_TRUE (probe->connect (port, name));
        ASSERT_TRUE (probe->waitSignedIn());
    }

    const auto recording = makeTempFolder ("recordings").getChildFile ("Blue Night_2026-12-14_20-05-09");
    recording.createDirectory();
    // The sizes, 1000 and 3000 bytes in two files, are what each offer must add up to: 2 files,
    // 4000 bytes.
    recording.getChildFile ("take_anna.wav").replaceWithText (juce::String::repeatedString ("a", 1000));
    recording.getChildFile ("stem_01_bass.wav").replaceWithText (juce::String::repeatedString ("b", 3000));

    auto menu = offers.makeMenu ("Blue Night");
    EXPECT_EQ (menu.header, "Send \"Blue Night\" to");
    ASSERT_EQ (menu.names, (juce::StringArray{ "Anna", "Ben" }));
    EXPECT_TRUE (menu.withAll);

    auto report = offers.send (corvala::HostRecordingOffers::allMusiciansItem, menu, recording, "Blue Night");
    EXPECT_EQ (report.logLines, juce::StringArray{ "Recording \"Blue Night\" offered to all musicians." });
    EXPECT_TRUE (report.status.startsWith ("Offered \"Blue Night\" to all musicians"));
    ASSERT_TRUE (pumpUntil ([&] { return received["Anna"].size() == 1 && received["Ben"].size() == 1; }));
    for (const auto& who : { "Anna", "Ben" })
    {
        const auto& offer = received[who][0];
        // The id is the name of the recording's folder, not the song name shown in the menu.
        EXPECT_EQ (offer.recId, "Blue Night_2026-12-14_20-05-09") << who;
        EXPECT_EQ (offer.numFiles, 2) << who;
        EXPECT_EQ (offer.totalBytes, 4000) << who;
    }

    // One by name; dismissing the menu sends nothing.
    report = offers.send (2, menu, recording, "Blue Night");
    // Names count from 1 in menu order, so item 2 is Ben; 0 stands for a dismissed menu.
    EXPECT_EQ (report.logLines, juce::StringArray{ "Recording \"Blue Night\" offered to \"Ben\"." });
    EXPECT_FALSE (offers.send (0, menu, recording, "Blue Night").ok);
    ASSERT_TRUE (pumpUntil ([&] { return received["Ben"].size() == 2; }));
    // Ben's offer has arrived by now; the extra 200 ms let one wrongly sent to Anna show up before
    // her count is checked.
    pumpFor (200);
    EXPECT_EQ (received["Anna"].size(), 1u);

    // Ben leaves: an offer that reaches nobody says so.
    ben.connection.disconnect();
    // Until the server has noticed that Ben left, an offer to him could still count as sent. The
    // old menu is kept on purpose: it names Ben although he is gone.
    ASSERT_TRUE (pumpUntil ([&] { return host->getServer().connectedNames().size() == 1; }));
    report = offers.send (2, menu, recording, "Blue Night");
    EXPECT_FALSE (report.ok);
    EXPECT_EQ (report.status, "Could not offer the recording (musician disconnected?).");
    EXPECT_FALSE (offers.makeMenu ("x").withAll) << "one musician: no \"All musicians\"";

    // A failed jam recording is logged and offered to nobody.
    report = offers.jamRecordingSaved (recording, false, "disk full");
    EXPECT_FALSE (report.ok);
    EXPECT_EQ (report.logLines, juce::StringArray{ "Recording failed: disk full" });
    report = offers.jamRecordingSaved (recording);
    EXPECT_EQ (report.logLines, juce::StringArray{ "Recording saved (all stems): " + recording.getFullPathName() });
    pumpFor (200);
    EXPECT_EQ (received["Anna"].size(), 1u) << "Anna did not ask for automatic offers";
}
TEST (HostRecordingOffers, ARecordingBeingWrittenIsNeitherOfferedNorUsableUntilItIsWhole)
{
    // Takes one folder through three states: being written while the job is held, incomplete when
    // nobody vouches for a running job, and whole once the job has ended. Anna's count of received
    // offers shows throughout whether anything slipped out early.
    auto host = makeHostSessionWithOneSong ("Song");
    const auto port = startHostServer (*host);
    ASSERT_NE (port, 0);
    std::vector<corvala::RecordingOfferMessage> received;
    MusicianProbe anna;
    anna.connection.onRecordingOffer = [&received] (const juce::var& offer)
    { received.push_back (corvala::RecordingOfferMessage::fromVar (offer)); };
    ASSERT_TRUE (anna.connect (port, "Anna"));
    ASSERT_TRUE (anna.waitSignedIn());
    // Once the host knows Anna takes recordings automatically, a whole one goes to her.
    anna.connection.setAutoReceive (true);
    const auto earlier = corvala::getRecordingsFolder().getChildFile ("Earlier");
    ASSERT_TRUE (earlier.createDirectory().wasOk());
    ASSERT_TRUE (earlier.getChildFile ("mix.wav").replaceWithText ("mix"));
    // The server offers only recordings with a final meta.json, so this one needs it before it can
    // serve as the whole recording.
    ASSERT_TRUE (corvala::recordingfiles::writeMeta (earlier, "Earlier", 44100.0, 0, {}));
    // Anna's wish takes a while to reach the host. Until then the call returns 0 and sends
    // nothing, so it can be repeated, and she gets this recording once.
    ASSERT_TRUE (pumpUntil ([&] { return host->getServer().autoSendRecording (earlier) == 1; }));
    ASSERT_TRUE (pumpUntil ([&] { return received.size() == 1; }));

    // A jam recording whose finishing job stands still before its second stem, as on a slow disk.
    corvala::RecordingFinisher finisher;
    // A failed ASSERT leaves the test early. Without the release in the destructor the held job
    // would loop for ever and the finisher's wait for it would not end.
    struct Hold
    {
        ~Hold() { release = true; } // before the finisher waits for the job
        // Atomic because the job runs on another thread: it sets reached and reads release, while
        // the test does the reverse.
        std::atomic<bool> reached{ false }, release{ false };
    } hold;
    const auto folder = corvala::recordingfiles::createRecordingFolder (corvala::getRecordingsFolder(), "Blue Night");
    ASSERT_TRUE (folder.isDirectory());
    ASSERT_TRUE (folder.getChildFile ("take_Anna.wav").replaceWithText ("take"));
    corvala::JamRecordingJob job;
    job.folder = folder;
    job.lengthSamples = 4410;
    job.songName = "Blue Night";
    job.takeTracks.add (corvala::recordingfiles::makeTrack ("take_Anna.wav", "Anna", "musician", 0.0, false, {}));
    for (const auto* name : { "Drums", "Bass" })
    {
        corvala::StemSnapshot stem;
        stem.name = name;
        stem.audio.setSize (2, 4410);
        stem.audio.clear();
        job.stems.push_back (std::move (stem));
    }
    // Stems are numbered from 1. The call for the first returns at once and the call for the
    // second waits, so the take and "Drums" are in place while "Bass" is still to come.
    job.beforeStem = [&hold] (int number)
    {
        if (number < 2)
            return;
        hold.reached = true;
        while (!hold.release)
            juce::Thread::sleep (5);
    };
    finisher.start (std::move (job));
    ASSERT_TRUE (pumpUntil ([&] { return hold.reached.load(); }));

    // The window's model and the offers ask the same: is it still being written?
    const corvala::RecordingList::IsBeingWritten writing = [&finisher] (const juce::File& f)
    { return finisher.isFinishing (f); };
    // Built here rather than taken from the host, so that it asks this test's finisher whether a
    // folder is still being written.
    corvala::HostRecordingOffers offers (host->getServer(), writing);
    const auto menu = offers.makeMenu ("Blue Night");
    ASSERT_EQ (menu.names, juce::StringArray{ "Anna" });

    auto entry = corvala::RecordingList::read (folder, writing);
    ASSERT_TRUE (entry.has_value()) << "listed as soon as its first meta.json is there";
    // The state comes from two things: a meta.json that is not final, and the answer of writing.
    // The same folder read without that answer is incomplete, as shown further down.
    EXPECT_EQ (entry->state, corvala::RecordingState::beingWritten);
    EXPECT_EQ (entry->trackCount, 2) << "the take and the first stem";
    EXPECT_FALSE (corvala::RecordingList::canLoad (*entry));
    EXPECT_FALSE (corvala::RecordingList::canSend (*entry));
    EXPECT_FALSE (corvala::RecordingList::canDelete (*entry));
    EXPECT_TRUE (corvala::RecordingList::detailLine (*entry).endsWith ("being written..."))
        << corvala::RecordingList::detailLine (*entry);

    auto report = offers.send (1, menu, folder, "Blue Night");
    EXPECT_FALSE (report.ok);
    EXPECT_EQ (report.status, "\"Blue Night\" is still being written - wait until it is finished.");
    EXPECT_TRUE (report.logLines.isEmpty());
    // Below the offers too: the server offers no recording whose meta.json is not final.
    EXPECT_EQ (host->getServer().offerRecording ({}, folder), 0);
    // Both calls return how many musicians were reached. Anna is connected and takes recordings
    // automatically, so 0 can only come from the unfinished folder.
    EXPECT_EQ (host->getServer().autoSendRecording (folder), 0);

    // Without the job (the program was left with "Quit anyway"): incomplete, heard but never sent.
    entry = corvala::RecordingList::read (folder, {});
    ASSERT_TRUE (entry.has_value());
    EXPECT_EQ (entry->state, corvala::RecordingState::incomplete);
    // An incomplete recording may be played or deleted, as no job is writing to it any more as far
    // as this reader knows; sending it stays barred.
    EXPECT_TRUE (corvala::RecordingList::canLoad (*entry));
    EXPECT_TRUE (corvala::RecordingList::canDelete (*entry));
    EXPECT_FALSE (corvala::RecordingList::canSend (*entry));
    EXPECT_TRUE (corvala::RecordingList::detailLine (*entry).endsWith ("   -   incomplete"));
    report = corvala::HostRecordingOffers (host->getServer()).send (1, menu, folder, "Blue Night");
    EXPECT_FALSE (report.ok);
    EXPECT_TRUE (report.status.contains ("is incomplete")) << report.status;

    // Once whole, both take it.
    hold.release = true;
    // The job must be released before this wait, or it would run into its 30 second limit.
    ASSERT_TRUE (finisher.waitForAll (30000));
    EXPECT_FALSE (finisher.isFinishing (folder));
    entry = corvala::RecordingList::read (folder, writing);
    ASSERT_TRUE (entry.has_value());
    EXPECT_EQ (entry->state, corvala::RecordingState::whole);
    EXPECT_EQ (entry->trackCount, 3);
    EXPECT_TRUE (corvala::RecordingList::canLoad (*entry));
    EXPECT_TRUE (corvala::RecordingList::canSend (*entry));
    EXPECT_TRUE (corvala::RecordingList::canDelete (*entry));
    pumpFor (200);
    // The one offer is "Earlier", from before the job began.
    EXPECT_EQ (received.size(), 1u) << "nothing was offered while it was written";

    report = offers.send (1, menu, folder, "Blue Night");
    EXPECT_TRUE (report.ok) << report.status;
    EXPECT_EQ (host->getServer().autoSendRecording (folder), 1);
    // Three in all: "Earlier", then the one sent from the menu, then the automatic one. Index 1
    // below is therefore the first offer of the finished recording.
    ASSERT_TRUE (pumpUntil ([&] { return received.size() == 3; }));
    EXPECT_EQ (received[1].recId, folder.getFileName());
    EXPECT_EQ (received[1].numFiles, 4) << "the take, two stems and meta.json";
}
} // namespace
