// The musician's jam phases against a host speaking the wire (a scripted host) and the test device:
// what the host hears of the preparation, when countdown and start are obeyed, and the switch from
// the soundcheck stream to the played part.

#include "MusicianSessionRig.h"
#include "net/wire/AudioChunk.h"

using namespace tambrel::test;
using corvala::MessageType;
using corvala::MusicianJamPhase;

namespace
{
// Pairs a scripted host with one song of two stems. The rig is built by start() and not in
// SetUp(), so that a test can choose its device or hold its decodes first; until start() has run,
// rig is null. Being declared after the host, the rig is destroyed before it.
struct JamFixture : ::testing::Test
{
    void SetUp() override
    {
        // At 44100 Hz the stems last 0.5 s and 1 s. The unequal lengths show that progress counts
        // stems and not bytes, and the longer one gives the song its length of 1 s.
        const auto folder = makeTempFolder ("offered");
        stems = { { "st1", makeSoxFile (folder, { "bass.wav", 44100.0, 1, 22050, "sine 110" }) },
                  { "st2", makeSoxFile (folder, { "keys.wav", 44100.0, 1, 44100, "sine 330" }) } };
    }

    void start (MusicianRig::Setup setup = {})
    {
        rig = std::make_unique<MusicianRig> (setup);
        ASSERT_TRUE (rig->connectTo (host));
        ASSERT_TRUE (rig->offerSongs (host, juce::Array<juce::var>{ songEntry ("s1", "Blue Hour", 44100.0, stems) }));
    }

    // Returns the result instead of asserting, so that a failed send stops the calling test
    // itself. The title stays "Blue Hour" even when songId names a song that was never offered.
    bool sendPrepare (const juce::String& jamId = "j1", const juce::String& songId = "s1")
    {
        return host.send (MessageType::jamPrepare,
                          corvala::JamPrepareMessage{ jamId, songId, "Blue Hour", 3.0 }.toVar());
    }

    /** The song on disk, prepared and loaded: phase Ready. */
    void prepareReady (const juce::String& jamId = "j1")
    {
        // With every stem in place before the prepare, no download phase comes between, and the
        // first report must be "loading". Both reports are consumed here, so a test's next
        // readJamState() sees only what follows.
        for (const auto& stem : stems)
            rig->placeStem ("s1", stem);
        ASSERT_TRUE (sendPrepare (jamId));
        ASSERT_EQ (readJamState (host).state, "loading");
        ASSERT_EQ (readJamState (host).state, "ready");
        ASSERT_TRUE (pumpUntil ([this] { return rig->phase() == MusicianJamPhase::Ready; }));
    }

    void sendCountdown (int seconds)
    {
        ASSERT_TRUE (host.send (MessageType::jamCountdown, object ({ { "seconds", seconds } })));
    }
    void sendGo (const juce::String& jamId)
    {
        ASSERT_TRUE (host.send (MessageType::jamGo, object ({ { "jamId", jamId } })));
    }

    ScriptedHost host;
    std::vector<OfferedStem> stems;
    std::unique_ptr<MusicianRig> rig;
};

// Puts a whole report on one line for comparison, such as "j1 ready 100". The error is added only
// when there is one, so an unexpected error makes the comparison fail.
juce::String describe (const corvala::JamStateMessage& m)
{
    return m.jamId + " " + m.state + " " + juce::String (m.percent) + (m.error.isNotEmpty() ? " " + m.error : "");
}
} // namespace

TEST_F (JamFixture, ASongOnDiskGoesStraightToLoadingAndReady)
{
    start();
    for (const auto& stem : stems)
        rig->placeStem ("s1", stem);
    ASSERT_TRUE (sendPrepare());

    EXPECT_EQ (describe (readJamState (host)), "j1 loading 100");
    EXPECT_EQ (describe (readJamState (host)), "j1 ready 100");
    ASSERT_TRUE (pumpUntil ([this] { return rig->phase() == MusicianJamPhase::Ready; }));
    // Compared with the whole list, so selecting the song twice would fail as well.
    EXPECT_EQ (rig->selected, juce::StringArray ("s1"));
    EXPECT_EQ (rig->session->getEngine().getLoadedSongId(), "s1");
    EXPECT_TRUE (rig->session->getEngine().isMonitoring());
    EXPECT_EQ (rig->jamText(), "Ready! Preview & set your mix - the host starts the jam.");
    // The first text has long been replaced by now, so it is taken from the recorded history.
    EXPECT_EQ (rig->jamTexts[0], "Jam \"Blue Hour\": checking song...");
    EXPECT_EQ (rig->session->getPlayerText(), "Blue Hour");

    // The host's status counts the ready participants; an empty list changes nothing.
    ASSERT_TRUE (host.send (MessageType::jamStatus,
                            object ({ { "participants", juce::Array<juce::var>{ object ({ { "ready", true } }),
                                                                                object ({ { "name", "b" } }) } } })));
    // The list before this one has two entries, one of them without a "ready" flag, which counts
    // as not ready: 1/2. This empty one must not turn that into 0/0 or remove it.
    ASSERT_TRUE (host.send (MessageType::jamStatus, object ({ { "participants", juce::Array<juce::var>() } })));
    ASSERT_TRUE (rig->sync (host));
    EXPECT_EQ (rig->jamText(), "Ready! Preview & set your mix (1/2 ready) - the host starts the jam.");
}

TEST_F (JamFixture, AHalfPresentSongReportsItsDownloadAtMostEvery400Ms)
{
    start();
    rig->placeStem ("s1", stems[0]);
    rig->now = 0xffffffffu - 450; // the reports' spacing is measured across the counter's wrap

    ASSERT_TRUE (sendPrepare());
    // One of two stems is present, hence 50, although it holds only a third of the samples. This
    // report also starts the spacing for the next one.
    EXPECT_EQ (describe (readJamState (host)), "j1 downloading 50");
    ASSERT_EQ (readStemRequest (host).stemId, "st2");

    const auto bytes = fileBytes (stems[1].file);
    const auto quarter = bytes.getSize() / 4;
    ASSERT_TRUE (
        host.send (MessageType::stemBegin,
                   corvala::StemBeginMessage{ "s1", "st2", "keys.wav", (juce::int64) bytes.getSize() }.toVar()));
    // Quarters handled at +100 ms (62 %, too soon), +500 ms (75 %, sent), +600 and +700 ms (too soon).
    const std::pair<juce::uint32, int> steps[] = { { 100, 62 }, { 400, 75 }, { 100, 87 }, { 100, 100 } };
    // Each quarter of the second stem is worth an eighth of the song: 50 + 12.5 gives 62 after
    // truncation, then 75, 87 and 100. The second step carries the counter over its end to 49, yet
    // the 500 ms since the first report must still count as 500.
    for (size_t i = 0; i < 4; ++i)
    {
        // The clock moves before the data is sent, because the report is judged by the time at
        // which the piece is handled.
        rig->now += steps[i].first;
        // The last piece takes the rest, since a size that four does not divide would leave bytes
        // over.
        const auto size = i < 3 ? quarter : bytes.getSize() - 3 * quarter;
        ASSERT_TRUE (
            host.sendData (MessageType::stemData, static_cast<const char*> (bytes.getData()) + i * quarter, size));
        const auto label = "Jam download... " + juce::String (steps[i].second) + " %";
        // Waiting for the label shows that this piece has been handled. Without it the next step
        // could move the clock first, and two pieces would be judged at the same time.
        EXPECT_TRUE (pumpUntil ([&] { return rig->transferText() == label; })) << rig->transferText();
        EXPECT_EQ (rig->jamText(), "Downloading song: " + juce::String (steps[i].second) + " %");
    }
    ASSERT_TRUE (host.send (MessageType::stemEnd, corvala::StemEndMessage{ "s1", "st2", true, {} }.toVar()));

    // The host reads its messages in order, so finding 75 directly followed by "loading" proves
    // that 62, 87 and 100 were never sent.
    EXPECT_EQ (describe (readJamState (host)), "j1 downloading 75");
    EXPECT_EQ (describe (readJamState (host)), "j1 loading 100");
    EXPECT_EQ (describe (readJamState (host)), "j1 ready 100");
}

TEST_F (JamFixture, AFinishedQueueThatStillLeavesStemsMissingFailsInsteadOfQueueingAgain)
{
    start();
    rig->placeStem ("s1", stems[0]);
    ASSERT_TRUE (sendPrepare());
    EXPECT_EQ (readJamState (host).state, "downloading");
    ASSERT_EQ (readStemRequest (host).stemId, "st2");

    // While the stem arrives the host lists a third one: the queue ends with a stem still missing.
    auto more = stems;
    // The copy gives the third stem a real file for its list entry. It goes into a separate
    // vector, so the fixture's own two stems stay as they are.
    more.push_back ({ "st3", stems[0].file.getSiblingFile ("drums.wav") });
    ASSERT_TRUE (stems[0].file.copyFileTo (more.back().file));
    // Must be sent before the answer for st2: the queue was filled from the two-stem list, and the
    // new stem has to be known when that queue ends.
    ASSERT_TRUE (rig->offerSongs (host, juce::Array<juce::var>{ songEntry ("s1", "Blue Hour", 44100.0, more) }));
    ASSERT_TRUE (serveStem (host, "s1", "st2", fileBytes (stems[1].file)));

    EXPECT_EQ (describe (readJamState (host)), "j1 error 0 Stems incomplete");
    ASSERT_TRUE (pumpUntil ([this] { return rig->phase() == MusicianJamPhase::Idle; }));
    EXPECT_EQ (rig->jamText(), "Jam preparation failed: Stems incomplete");
}

TEST_F (JamFixture, PreparationFailuresAreReportedToTheHost)
{
    start();
    // An unknown song, then a download that fails.
    ASSERT_TRUE (sendPrepare ("j1", "nope"));
    EXPECT_EQ (describe (readJamState (host)), "j1 error 0 Song not in the list (song list out of date?)");

    // The failed j1 must not block a new preparation. The host's error text comes back with a
    // prefix for each place: "Download error: " in the report, "Jam preparation failed: " before
    // that in the jam text, and plain "Error: " in the transfer text.
    ASSERT_TRUE (sendPrepare ("j2"));
    EXPECT_EQ (readJamState (host).state, "downloading");
    ASSERT_EQ (readStemRequest (host).stemId, "st1");
    ASSERT_TRUE (
        host.send (MessageType::stemEnd, corvala::StemEndMessage{ "s1", "st1", false, "File not found." }.toVar()));
    EXPECT_EQ (describe (readJamState (host)), "j2 error 0 Download error: File not found.");
    ASSERT_TRUE (
        pumpUntil ([this] { return rig->jamText() == "Jam preparation failed: Download error: File not found."; }));
    EXPECT_EQ (rig->transferText(), "Error: File not found.");
}

TEST_F (JamFixture, AJamEndedBeforeTheDecodeFinishesSendsNoReady)
{
    MusicianRig::Setup setup;
    // Holding the decode fixes the order of events: the jam surely ends while the song is still
    // loading, however fast the machine is.
    setup.holdDecodes = true;
    start (setup);
    for (const auto& stem : stems)
        rig->placeStem ("s1", stem);
    ASSERT_TRUE (sendPrepare());
    EXPECT_EQ (describe (readJamState (host)), "j1 loading 100");
    ASSERT_TRUE (pumpUntil ([this] { return !rig->held.empty(); }));

    ASSERT_TRUE (host.send (MessageType::jamEnded, object ({ { "reason", "Host stopped" } })));
    ASSERT_TRUE (pumpUntil ([this] { return rig->jamText() == "Jam ended: Host stopped"; }));
    rig->holdDecodes = false;
    rig->releaseDecodes();
    // A fixed wait, because a dropped decode leaves nothing to wait for.
    pumpFor (500); // the decode finishes and is dropped

    // The next report the host gets is the next preparation's, not a late "ready".
    ASSERT_TRUE (sendPrepare ("j2", "nope"));
    EXPECT_EQ (describe (readJamState (host)), "j2 error 0 Song not in the list (song list out of date?)");
    EXPECT_FALSE (rig->session->getEngine().isSongLoaded());
    EXPECT_EQ (rig->phase(), MusicianJamPhase::Idle);
}

TEST_F (JamFixture, AfterGoTheSoundcheckStreamStopsAndThePlayedPartStartsAtZeroWithoutGaps)
{
    start();
    prepareReady();
    ASSERT_NE (rig->device, nullptr);

    corvala::Message message;
    // Shows that the soundcheck stream really runs before the start; otherwise its absence
    // afterwards would prove nothing.
    rig->device->process (20);
    ASSERT_TRUE (host.readUntil (MessageType::monitorAudio, message));

    sendCountdown (3);
    ASSERT_TRUE (pumpUntil ([this] { return rig->phase() == MusicianJamPhase::Countdown; }));
    EXPECT_TRUE (rig->session->getJam().isCountdownShown());
    EXPECT_EQ (rig->jamText(), "Here we go!");
    sendGo ("j1");
    ASSERT_TRUE (pumpUntil ([this] { return rig->phase() == MusicianJamPhase::Running; }));
    EXPECT_EQ (rig->jamText(), "JAM RUNNING - play along to \"Blue Hour\"!");
    EXPECT_FALSE (rig->session->getJam().isCountdownShown());
    rig->device->process (150); // 1.5 s

    juce::int64 expected = 0, jamSamples = 0;
    bool jamStarted = false;
    // The sample count is tested first, so the loop does not wait for another message once it has
    // enough. The 1.5 s played amount to 66150 samples at 44.1 kHz, well over the 44100 needed.
    while (jamSamples < 44100 && host.read (message))
    {
        if (corvala::isType (message.type, MessageType::monitorAudio))
        {
            // Soundcheck blocks sent before the start may still be waiting to be read, so they are
            // an error only once a jam block has been seen.
            EXPECT_FALSE (jamStarted) << "a soundcheck block after the first jam block";
        }
        else if (corvala::isType (message.type, MessageType::jamAudio))
        {
            juce::int64 position = -1;
            const juce::int16* samples = nullptr;
            int count = 0;
            ASSERT_TRUE (corvala::parseAudioChunk (message, position, samples, count));
            EXPECT_EQ (position, expected) << "a gap or overlap in the played part";
            // Taken from the block's own position and not added up, so a single gap is reported
            // once and not again for every later block. A block of 441 samples at 0 makes 441 the
            // next expected position.
            expected = position + count;
            jamSamples += count;
            jamStarted = true;
        }
    }
    // The loop also ends when a read fails; this catches a stream that stopped early.
    EXPECT_GE (jamSamples, 44100);
}

TEST_F (JamFixture, CountdownAndStartAreObeyedOnlyForThePreparedJam)
{
    start();
    const auto engineMode = [this] { return rig->session->getEngine().getMode(); };

    // Idle: neither is obeyed.
    sendCountdown (3);
    // With no jam prepared, an empty id is the one most likely to match, so the phase has to
    // refuse it too.
    sendGo ("");
    // Nothing visible happens when a message is ignored. The sync makes sure that both were
    // handled before the unchanged state is checked.
    ASSERT_TRUE (rig->sync (host));
    EXPECT_EQ (rig->phase(), MusicianJamPhase::Idle);
    EXPECT_FALSE (rig->session->getJam().isCountdownShown());
    EXPECT_EQ (rig->jamText(), "No jam active.");

    prepareReady ("j1");
    sendGo ("other");
    ASSERT_TRUE (rig->sync (host));
    EXPECT_EQ (rig->phase(), MusicianJamPhase::Ready);
    EXPECT_NE (engineMode(), corvala::PlayCaptureEngine::jam);

    sendCountdown (3);
    // A wrong id must be refused during the countdown too, and must not cancel it.
    sendGo ("j0");
    ASSERT_TRUE (rig->sync (host));
    EXPECT_EQ (rig->phase(), MusicianJamPhase::Countdown);

    sendGo ("j1");
    ASSERT_TRUE (rig->sync (host));
    EXPECT_EQ (rig->phase(), MusicianJamPhase::Running);
    EXPECT_EQ (engineMode(), corvala::PlayCaptureEngine::jam);

    // A countdown during the run does not stop it.
    sendCountdown (3);
    ASSERT_TRUE (rig->sync (host));
    EXPECT_EQ (rig->phase(), MusicianJamPhase::Running);
    EXPECT_FALSE (rig->session->getJam().isCountdownShown());

    // The second pass meets a jam that is already idle: its reason must still be shown, and
    // nothing may start again.
    for (const auto* reason : { "", "Host stopped" })
    {
        ASSERT_TRUE (host.send (MessageType::jamEnded, object ({ { "reason", reason } })));
        ASSERT_TRUE (rig->sync (host));
        EXPECT_EQ (rig->phase(), MusicianJamPhase::Idle);
        EXPECT_EQ (rig->jamText(),
                   *reason == 0 ? juce::String ("Jam ended.") : juce::String ("Jam ended: Host stopped"));
        EXPECT_NE (engineMode(), corvala::PlayCaptureEngine::jam);
        EXPECT_FALSE (rig->session->getEngine().isMonitoring());
    }
}

TEST_F (JamFixture, AStartQueuedBeforeTheConnectionWasLostNeverStartsAJam)
{
    start();
    prepareReady();
    // The id matches and the phase is Ready, so only the lost connection can keep this start from
    // being obeyed.
    sendGo ("j1");
    host.dropMusician();

    // Both the start and the end are posted before the message loop runs again.
    for (int i = 0; i < 1000 && rig->session->getConnection().isConnected(); ++i)
        juce::Thread::sleep (10);
    ASSERT_FALSE (rig->session->getConnection().isConnected());
    ASSERT_TRUE (pumpUntil ([this] { return !rig->disconnects.isEmpty(); }));

    // Searches every text so far, since a jam that ran for a moment would already be hidden by the
    // final "No jam active.".
    EXPECT_FALSE (rig->jamTexts.joinIntoString ("|").contains ("JAM RUNNING")) << rig->jamTexts.joinIntoString ("|");
    EXPECT_NE (rig->session->getEngine().getMode(), corvala::PlayCaptureEngine::jam);
    EXPECT_EQ (rig->phase(), MusicianJamPhase::Idle);
    EXPECT_EQ (rig->jamText(), "No jam active.");
    EXPECT_EQ (rig->session->getStatusText(), "Connection lost.");
}

TEST_F (JamFixture, TheCountdownSurvivesTheCounterWrapAndAHugeCountIsClamped)
{
    start();
    prepareReady();
    // The countdown's end lies beyond the wrap, at 1999, so comparing it directly with the current
    // time would make it look long past.
    rig->now = 0xffffffffu - 1000;
    sendCountdown (3);
    ASSERT_TRUE (pumpUntil ([this] { return rig->phase() == MusicianJamPhase::Countdown; }));

    const auto& jam = rig->session->getJam();
    EXPECT_EQ (jam.countdownText(), "3");
    rig->now += 700;
    EXPECT_EQ (jam.countdownText(), "3"); // 2.3 s left: a started second counts
    rig->now += 1800;                     // past the wrap
    // 2500 ms have gone and 500 are left, rounded up to 1.
    EXPECT_EQ (jam.countdownText(), "1");
    rig->now += 500;
    EXPECT_EQ (jam.countdownText(), "GO!");
    // Far past the end the remaining time must not wrap round to a huge count.
    rig->now += 100000;
    EXPECT_EQ (jam.countdownText(), "GO!");

    // A count past any sane length is cut before it is turned into milliseconds.
    ASSERT_TRUE (host.send (MessageType::jamEnded, object ({ { "reason", "" } })));
    prepareReady ("j2");
    // This many seconds times 1000 would overflow an int, so the limit has to be applied before
    // the multiplication.
    sendCountdown (std::numeric_limits<int>::max());
    ASSERT_TRUE (pumpUntil ([this] { return rig->phase() == MusicianJamPhase::Countdown; }));
    // An exact comparison works because the rig's clock moves only when the test moves it.
    EXPECT_EQ (jam.countdownRemainingMs(), corvala::MusicianJam::maxCountdownSeconds * 1000);
}

TEST_F (JamFixture, ADeviceRateChangeReloadsTheSongAtTheNewRate)
{
    MusicianRig::Setup setup;
    setup.device.otherSampleRates = { 44100.0, 48000.0 };
    start (setup);
    prepareReady();
    const auto length = rig->session->getEngine().getLengthSeconds();
    EXPECT_NEAR (length, 1.0, 0.01);

    auto deviceSetup = rig->session->getEngine().deviceManager.getAudioDeviceSetup();
    deviceSetup.sampleRate = 44100.0;
    // JUCE returns an error text here; an empty one means that the device took the new rate.
    ASSERT_TRUE (rig->session->getEngine().deviceManager.setAudioDeviceSetup (deviceSetup, true).isEmpty());

    // Prepared and waiting: loaded again and reported again.
    EXPECT_EQ (describe (readJamState (host)), "j1 loading 100");
    EXPECT_EQ (describe (readJamState (host)), "j1 ready 100");
    ASSERT_TRUE (pumpUntil ([this] { return rig->phase() == MusicianJamPhase::Ready; }));
    // The length in seconds must survive the change. One second decoded for 48 kHz but counted at
    // 44.1 kHz would come out as about 1.09 s, far outside the tolerance.
    EXPECT_NEAR (rig->session->getEngine().getLengthSeconds(), length, 0.001);

    // In the player, outside a jam: loaded again too.
    ASSERT_TRUE (host.send (MessageType::jamEnded, object ({ { "reason", "" } })));
    ASSERT_TRUE (rig->sync (host));
    // Counted before the change, because isLoadingSong() is also false before the reload begins.
    // Only a higher count together with a finished load shows that the song was loaded again.
    const auto decodes = rig->decodesStarted;
    deviceSetup.sampleRate = 48000.0;
    ASSERT_TRUE (rig->session->getEngine().deviceManager.setAudioDeviceSetup (deviceSetup, true).isEmpty());
    ASSERT_TRUE (pumpUntil ([&] { return rig->decodesStarted > decodes && !rig->session->isLoadingSong(); }));
    EXPECT_EQ (rig->session->getPlayerText(), "Blue Hour");
    EXPECT_NEAR (rig->session->getEngine().getLengthSeconds(), length, 0.001);
}
