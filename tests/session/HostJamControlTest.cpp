// The host's jam from "Prepare Jam" to its end, on the test's clock, with real musicians' connections.

#include "HostJamFixture.h"
#include "storage/RecordingFiles.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

namespace
{
using namespace tambrel::test;
using Phase = corvala::HostJamControl::Phase;

// Plays whole jams against a real host session and checks phase, status text, log and what the
// musicians were told. A test joins musicians, prepares the song, lets them report, starts the jam
// and moves the clock by hand, in that order, since each step needs the phase the one before it
// reached. Calls made on the jam itself can be checked at once. Whatever crosses a socket has to
// be waited for with pumpUntil or hasState. Musicians record what they receive as text such as
// "prepare Blue Train", which the two helpers search by beginning or by number.
bool hasEventStarting (const MusicianProbe& musician, const juce::String& start)
{
    for (const auto& event : musician.events)
        if (event.startsWith (start))
            return true;
    return false;
}

// Whole strings are compared, so this can tell a message sent twice from one sent once, where
// contains() would be content with the first.
int countOf (const juce::StringArray& events, const juce::String& event)
{
    int count = 0;
    for (const auto& e : events)
        count += e == event ? 1 : 0;
    return count;
}

using HostJam = HostJamFixture;

// Two refusals with different outcomes: a song without musicians explains itself in the status
// text, while a row that does not exist leaves no trace.
TEST_F (HostJam, PreparingWithoutMusiciansSaysSoAndSendsNothing)
{
    EXPECT_FALSE (host->prepareJam (0));
    EXPECT_EQ (jam().getPhase(), Phase::idle);
    EXPECT_EQ (jam().getStatusText(), "No musician is connected.");
    EXPECT_EQ (host->getEngine().getPhase(), corvala::JamPhase::idle);
    // Searched by its beginning because the full line goes on with the song and the musicians'
    // names.
    EXPECT_FALSE (reports.loggedStart ("Prepare Jam"));

    // No song at that row: nothing at all.
    auto& alice = join ("Alice");
    // The library holds one song, so row 0 is the only valid one. Alice is connected by now, which
    // leaves the missing song as the sole cause of the refusal.
    EXPECT_FALSE (host->prepareJam (5));
    EXPECT_EQ (jam().getPhase(), Phase::idle);
    EXPECT_TRUE (alice.events.isEmpty());
}

// The decoder is replaced by one that only keeps its arguments. The jam therefore stays in loading
// until the test itself calls the kept callback, at a moment a real decode could hit only by
// chance.
TEST_F (HostJam, StopWhileLoadingTellsTheMusiciansAndTheLateDecodeChangesNothing)
{
    std::vector<corvala::songloader::StemRequest> requested;
    corvala::songloader::Callback pending;
    jam().decode =
        [&] (std::vector<corvala::songloader::StemRequest> requests, double, corvala::songloader::Callback done)
    {
        requested = std::move (requests);
        pending = std::move (done);
    };

    auto& alice = join ("Alice");
    // Called directly and not through prepare(), which would wait for the loading phase to end.
    ASSERT_TRUE (host->prepareJam (0));
    EXPECT_EQ (jam().getPhase(), Phase::loading);
    EXPECT_EQ (jam().getStatusText(), "Loading \"Blue Train\" ...");
    // Must hold before requested[0] is read below.
    ASSERT_EQ (requested.size(), 2u);
    EXPECT_TRUE (requested[0].file.existsAsFile());
    EXPECT_EQ (requested[0].gainDb, 0.0f);
    // Both arguments are true, a running server and a selected song, so only the loading phase can
    // be what disables the button.
    EXPECT_FALSE (jam().controls (true, true).prepare.enabled);

    host->stopJam ("Stopped by host", true);
    EXPECT_EQ (jam().getPhase(), Phase::idle);
    EXPECT_EQ (jam().getStatusText(), "Jam ended: Stopped by host");
    ASSERT_TRUE (pumpUntil ([&] { return alice.events.contains ("ended Stopped by host"); }));

    // The decode finishes after the stop: dropped.
    auto late = std::make_shared<corvala::songloader::Result>();
    // A complete success with both stems: nothing in the result gives a reason to reject it, only
    // the stop that came before.
    late->ok = true;
    late->sampleRate = 48000.0;
    late->stems.push_back (makeStem ("bass", 2, 4800));
    late->stems.push_back (makeStem ("drums", 2, 4800));
    // Calling an empty std::function would throw, so the test ends here if the decoder was never
    // asked.
    ASSERT_TRUE (pending);
    pending (late);
    EXPECT_EQ (jam().getPhase(), Phase::idle);
    // An id here would mean that the late result had brought the stopped jam back.
    EXPECT_TRUE (jam().getJamId().isEmpty());
    EXPECT_EQ (host->getEngine().getPhase(), corvala::JamPhase::idle);
    EXPECT_EQ (reports.prepared, 0);
    EXPECT_EQ (jam().getStatusText(), "Jam ended: Stopped by host");

    // A stop while idle does nothing at all.
    const auto lines = reports.log.size();
    // The return value and the unchanged log show that a second stop does not announce the end
    // again.
    EXPECT_FALSE (jam().stop ("Stopped by host", true));
    EXPECT_EQ (reports.log.size(), lines);
}

// Follows one fraction through reports and departures: 0/3, 2/3, 1/2, then everyone ready.
TEST_F (HostJam, ReadinessCountsOnlyTheParticipantsStillConnected)
{
    auto& alice = join ("Alice");
    auto& bob = join ("Bob");
    auto& carl = join ("Carl");
    ASSERT_TRUE (prepare());
    EXPECT_EQ (jam().getParticipants(), juce::StringArray ({ "Alice", "Bob", "Carl" }));
    EXPECT_EQ (jam().getStatusText(), "Distributing song... 0/3 ready");
    EXPECT_TRUE (reports.logged ("Prepare Jam: Blue Train (\"Alice\", \"Bob\", \"Carl\")"));
    EXPECT_EQ (reports.prepared, 1);
    for (auto* musician : { &alice, &bob, &carl })
        EXPECT_TRUE (pumpUntil ([&] { return musician->events.contains ("prepare Blue Train"); }));

    // The three reports travel on separate connections and may arrive in any order, so each state
    // is waited for before the text is read.
    report (alice, "ready");
    report (bob, "downloading");
    report (carl, "ready");
    ASSERT_TRUE (hasState ("Alice", "ready") && hasState ("Bob", "downloading") && hasState ("Carl", "ready"));
    EXPECT_EQ (jam().getStatusText(), "Distributing song... 2/3 ready");
    EXPECT_FALSE (jam().controls (true, true).start.enabled);

    // A ready musician leaves: his readiness no longer counts.
    leave (carl, "Carl");
    // Both numbers drop, from 2/3 to 1/2. If Carl's "ready" were still counted, two reports would
    // stand against two participants and the jam could start without Bob.
    EXPECT_EQ (jam().getParticipants(), juce::StringArray ({ "Alice", "Bob" }));
    EXPECT_EQ (jam().getStatusText(), "Distributing song... 1/2 ready");
    EXPECT_FALSE (jam().controls (true, true).start.enabled);
    EXPECT_EQ (host->findPrepareStatus ("Carl"), nullptr);

    // The one not ready leaves: everyone left is ready.
    leave (bob, "Bob");
    // Alice has sent nothing new. Bob's departure alone turns 1/2 into everyone ready, so
    // readiness has to be worked out again when somebody leaves.
    EXPECT_EQ (jam().getStatusText(), "All musicians ready - soundcheck running. Hit \"Start Jam\"!");
    EXPECT_TRUE (jam().controls (true, true).start.enabled);
    EXPECT_EQ (jam().getPhase(), Phase::prepared);
}

// Dave is still connected when the jam ends: what counts is the participants fixed at "Prepare
// Jam", not the connections.
TEST_F (HostJam, TheLastParticipantLeavingEndsTheJamForEveryone)
{
    auto& alice = join ("Alice");
    ASSERT_TRUE (prepare());
    auto& dave = join ("Dave"); // signed in after "Prepare Jam": not in the jam

    leave (alice, "Alice");
    EXPECT_EQ (jam().getPhase(), Phase::idle);
    EXPECT_EQ (jam().getStatusText(), "Jam ended: All musicians disconnected");
    EXPECT_TRUE (reports.logged ("Jam ended: All musicians disconnected"));
    EXPECT_EQ (reports.ended, 1);
    EXPECT_EQ (host->getEngine().getPhase(), corvala::JamPhase::idle);
    // The end goes to everyone connected, also to a musician who was never in the jam.
    EXPECT_TRUE (pumpUntil ([&] { return dave.events.contains ("ended All musicians disconnected"); }));
}

TEST_F (HostJam, ReportsOfAnotherJamAreIgnoredAndFailuresAreLogged)
{
    auto& alice = join ("Alice");
    auto& bob = join ("Bob");

    // Before any jam, a report changes nothing.
    report (alice, "ready", {}, "00112233445566778899aabbccddeeff");
    ASSERT_TRUE (prepare());

    // The id has the form of a real one, 32 hex digits, so it differs from the current jam's in
    // value alone.
    report (alice, "ready", {}, "00112233445566778899aabbccddeeff");
    report (alice, "loading"); // arrives after the one above
    ASSERT_TRUE (hasState ("Alice", "loading"));
    EXPECT_EQ (jam().getStatusText(), "Distributing song... 0/2 ready");

    // The line break in the error becomes one space in the log, "disk full", so a musician's text
    // cannot spread over several log lines. The stored detail keeps it as sent.
    report (bob, "error", "disk\r\nfull");
    // Without an error text the log says "unknown".
    report (alice, "error");
    ASSERT_TRUE (hasState ("Bob", "error") && hasState ("Alice", "error"));
    EXPECT_TRUE (reports.logged ("\"Bob\": preparation failed - disk full"));
    EXPECT_TRUE (reports.logged ("\"Alice\": preparation failed - unknown"));
    EXPECT_FALSE (jam().controls (true, true).start.enabled);
    // The pointer may be used unchecked because hasState has already found Bob's status.
    EXPECT_EQ (host->findPrepareStatus ("Bob")->detail, "disk\r\nfull");
}

TEST_F (HostJam, ALateJoinerHearsNoneOfTheJamsControlMessages)
{
    auto& alice = join ("Alice");
    ASSERT_TRUE (prepare());
    auto& dave = join ("Dave");
    // Dave reports too, as allReady() goes through every connected musician, but the wait asks
    // only about the participants.
    ASSERT_TRUE (allReady());
    countIn();
    // Has to come before the stop: the id is read anew on each round and is empty once the jam has
    // ended.
    ASSERT_TRUE (pumpUntil ([&] { return alice.events.contains ("go " + jam().getJamId()); }));
    EXPECT_TRUE (alice.events.contains ("countdown 3"));

    host->stopJam ("Stopped by host", true);
    // Dave's messages arrive in order: once the end is there, everything before it is too.
    ASSERT_TRUE (pumpUntil ([&] { return dave.events.contains ("ended Stopped by host"); }));
    // Shows that Dave does hear about the jam, so the absences below are not just silence. "status
    // preparing" does not begin with "prepare" and cannot upset the next check.
    EXPECT_TRUE (hasEventStarting (dave, "status preparing"));
    EXPECT_FALSE (hasEventStarting (dave, "prepare"));
    EXPECT_FALSE (hasEventStarting (dave, "countdown"));
    EXPECT_FALSE (hasEventStarting (dave, "go"));
}

// Losing the connection takes away a participant's readiness but not the place in the jam.
TEST_F (HostJam, AParticipantWhoseConnectionEndedMustReportReadyAgain)
{
    auto& alice = join ("Alice");
    join ("Bob");
    ASSERT_TRUE (prepare());
    ASSERT_TRUE (allReady());
    EXPECT_TRUE (jam().controls (true, true).start.enabled);

    // Alice's connection ends and she is back before the session has seen the list change.
    jam().musicianLeft ("Alice");
    // Her socket stays open; only the jam was told that she left. The status is gone while the
    // participant remains, hence 1/2 and not 1/1.
    EXPECT_EQ (host->findPrepareStatus ("Alice"), nullptr);
    EXPECT_EQ (jam().getStatusText(), "Distributing song... 1/2 ready");
    EXPECT_FALSE (jam().controls (true, true).start.enabled);

    // Still a participant: she is told of the jam again and must report once more.
    jam().connectionsChanged ({ "Alice", "Bob" });
    // The first "prepare" came from prepare(), so only a count of two proves that she was told
    // again.
    ASSERT_TRUE (pumpUntil ([&] { return countOf (alice.events, "prepare Blue Train") == 2; }));
    report (alice, "ready");
    EXPECT_TRUE (pumpUntil ([&] { return jam().controls (true, true).start.enabled; }));
}

TEST_F (HostJam, ButtonsFollowThePhaseTheServerAndTheSelection)
{
    // One row holds the two inputs of controls() and then the expected state of the six buttons.
    struct Case
    {
        const char* label;
        bool server, song;
        bool prepare, start, stop, record, remove, load;
    };

    // Idle: the server and the selection decide.
    const Case idle[] = {
        { "idle, all there", true, true, true, false, false, true, true, true },
        { "idle, server off", false, true, false, false, false, true, true, true },
        { "idle, no song", true, false, false, false, false, true, false, false },
    };
    // Without the server only preparing is blocked. Without a song, removing and previewing are
    // blocked as well. Recording can be chosen in all three rows, and with no jam there is nothing
    // to start or stop.
    for (const auto& c : idle)
    {
        SCOPED_TRACE (c.label);
        const auto controls = jam().controls (c.server, c.song);
        EXPECT_EQ (controls.prepare.enabled, c.prepare);
        EXPECT_EQ (controls.start.enabled, c.start);
        EXPECT_EQ (controls.stop.enabled, c.stop);
        EXPECT_EQ (controls.record.enabled, c.record);
        EXPECT_EQ (controls.removeSong.enabled, c.remove);
        EXPECT_EQ (controls.loadPreview.enabled, c.load);
        // A disabled control says why, an enabled one says nothing.
        EXPECT_EQ (controls.prepare.why.isEmpty(), controls.prepare.enabled);
        // Compares two truth values, so it fails both for a disabled button without a reason and
        // for an enabled one with a leftover reason.
        EXPECT_EQ (controls.start.why.isEmpty(), controls.start.enabled);
    }

    join ("Alice");
    ASSERT_TRUE (prepare());
    // Server and song stay true from here on, so the differences come from the jam.
    auto controls = jam().controls (true, true);
    EXPECT_FALSE (controls.prepare.enabled);
    EXPECT_FALSE (controls.start.enabled);
    EXPECT_TRUE (controls.stop.enabled && controls.record.enabled);
    EXPECT_FALSE (controls.removeSong.enabled || controls.loadPreview.enabled);

    ASSERT_TRUE (allReady());
    // start() and not countIn(): the clock stands still and the jam stays in its countdown, where
    // the recording choice is locked too.
    ASSERT_TRUE (jam().start());
    controls = jam().controls (true, true);
    EXPECT_FALSE (controls.start.enabled || controls.record.enabled || controls.prepare.enabled);
    EXPECT_TRUE (controls.stop.enabled);
}

// The digit is the remaining time in whole seconds, rounded up: at 999 ms there are 2001 ms left,
// which shows 3, and at 1000 ms there are 2000 left, which shows 2.
TEST_F (HostJam, TheCountdownShowsThreeTwoOneAndNeverZero)
{
    join ("Alice");
    ASSERT_TRUE (prepare());
    ASSERT_TRUE (allReady());
    // Zero stands for no countdown, which is why it must not appear during one.
    EXPECT_EQ (jam().countdownDigit(), 0);

    const auto startedAt = now.load();
    ASSERT_TRUE (jam().start());
    EXPECT_TRUE (reports.logged ("Start Jam - Countdown!"));
    // The pairs sit on both sides of each change, the last millisecond of one digit and the first
    // of the next.
    const std::pair<juce::uint32, int> digits[] = { { 0, 3 },    { 999, 3 },  { 1000, 2 },
                                                    { 1999, 2 }, { 2000, 1 }, { 2999, 1 } };
    for (const auto& [after, digit] : digits)
    {
        SCOPED_TRACE (after);
        now = startedAt + after;
        jam().tick();
        EXPECT_EQ (jam().getPhase(), Phase::countdown);
        EXPECT_EQ (jam().countdownDigit(), digit);
    }
    // The countdown ends at exactly 3000 ms; at 2999 it still showed 1.
    now = startedAt + 3000;
    jam().tick();
    EXPECT_EQ (jam().getPhase(), Phase::running);
    EXPECT_EQ (jam().countdownDigit(), 0);
    EXPECT_TRUE (reports.logged ("GO! Waiting for 3.0 s of buffer from everyone ..."));
    // Nobody drives the virtual device and Alice sends no audio, so the jam stays at collecting.
    EXPECT_EQ (jam().getStatusText(), "Collecting buffer... waiting for: Alice");
}

//==============================================================================
struct RecordCase
{
    const char* label;
    // toggle is the Record button, autoRecord the stored setting, and folderWritable decides
    // whether a recording can be created at all.
    bool toggle, autoRecord, folderWritable;
    juce::String expectedStart; // the log line's beginning; empty: no recording line
    bool recording;
};

TEST_F (HostJam, ARecordingIsAnnouncedOnlyWhenItReallyStarted)
{
    // When both are on, the button wins: the line then lacks the "Auto-record: " beginning.
    const RecordCase cases[] = {
        { "Record on", true, false, true, "Recording stems into: ", true },
        { "auto-record only", false, true, true, "Auto-record: Recording stems into: ", true },
        { "both", true, true, true, "Recording stems into: ", true },
        { "neither", false, false, true, "", false },
        { "folder cannot be made", true, false, false, "Recording failed: ", false },
    };

    auto& alice = join ("Alice");
    // A plain file can have no folder beneath it, so creating "takes" there fails whatever the
    // user's rights.
    const auto blocker = makeTempFolder ("blocked").getChildFile ("a file");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Settings and button are set on every round because the values of the round before would
        // otherwise carry over.
        corvala::writeSetting (corvala::settingskeys::autoRecordOnJam, c.autoRecord);
        corvala::writeSetting (corvala::settingskeys::recordingsFolder,
                               c.folderWritable ? makeTempFolder ("takes").getFullPathName()
                                                : blocker.getChildFile ("takes").getFullPathName());
        if (!c.folderWritable)
        {
            // The fallback, the data folder's "recordings", is a file as well.
            const auto fallback = corvala::getDataFolder().getChildFile ("recordings");
            ASSERT_TRUE (fallback.deleteRecursively() && fallback.replaceWithText ("not a folder"));
        }
        jam().setRecord (c.toggle);
        // Lines from the jam before would otherwise be taken for this one's.
        reports.log.clear();

        ASSERT_TRUE (prepare());
        report (alice, "ready");
        ASSERT_TRUE (pumpUntil ([&] { return jam().allParticipantsReady(); }));
        countIn();

        EXPECT_EQ (host->getEngine().isJamRecording(), c.recording);
        juce::String recordingLine;
        // The capital R matters, as the search respects case. It finds "Recording stems" and
        // "Recording failed", also behind "Auto-record: ".
        for (const auto& line : reports.log)
            if (line.contains ("Recording"))
                recordingLine = line;
        if (c.expectedStart.isEmpty())
            EXPECT_TRUE (recordingLine.isEmpty()) << recordingLine;
        else
            EXPECT_TRUE (recordingLine.startsWith (c.expectedStart)) << recordingLine;
        // The announced path must be the folder the engine really writes to.
        if (c.recording)
            EXPECT_TRUE (recordingLine.endsWith (host->getEngine().getJamRecordingFolder().getFullPathName()));

        host->stopJam ("Stopped by host", true);
        // The files must be finished before the next round prepares a new jam on the same engine.
        EXPECT_TRUE (host->getEngine().waitForRecordings (30000));
    }
}

TEST_F (HostJam, ClosingMidJamTellsEveryoneWhyBeforeTheSocketsCloseAndKeepsTheTake)
{
    const auto takes = makeTempFolder ("takes");
    corvala::writeSetting (corvala::settingskeys::recordingsFolder, takes.getFullPathName());

    auto& alice = join ("Alice");
    ASSERT_TRUE (prepare());
    // Joins too late to be a participant, yet must hear why the host goes.
    auto& dave = join ("Dave");
    ASSERT_TRUE (allReady());
    // The choice is still open while the jam is prepared and takes effect when it starts.
    jam().setRecord (true);
    countIn();
    // Kept as a copy because the engine is gone after the reset.
    const auto folder = host->getEngine().getJamRecordingFolder();
    ASSERT_TRUE (folder.isDirectory());

    host.reset();
    for (auto* musician : { &alice, &dave })
    {
        // Once the disconnect is seen, whatever was sent before it has arrived, so the reason can
        // be checked without another wait.
        ASSERT_TRUE (pumpUntil ([&] { return !musician->disconnects.isEmpty(); }));
        EXPECT_TRUE (musician->events.contains ("ended Host closed"));
    }
    // The engine waited for the recording to be finished before it went.
    EXPECT_TRUE (folder.getChildFile ("meta.json").existsAsFile());
}
} // namespace
