#include <atomic>
#include <limits>

#include <gtest/gtest.h>

#include "audio/RecordingFinisher.h"

#include "SessionTestSupport.h"
#include "support/NetTestSupport.h"

namespace
{
using namespace tambrel::test;

struct HostReports : corvala::HostSession::Listener
{
    int musicianChanges = 0;
    int songChanges = 0;
    juce::StringArray log;

    void musiciansChanged() override { ++musicianChanges; }
    void songsChanged() override { ++songChanges; }
    void sessionLog (const juce::String& text) override { log.add (text); }
};

TEST (HostSession, ServesItsSongListToAMusicianAndForgetsHimWhenHeLeaves)
{
    auto host = makeHostSessionWithOneSong ("Blue Train");
    HostReports reports;
    host->setListener (&reports);
    const auto port = startHostServer (*host);
    ASSERT_NE (port, 0);

    MusicianProbe alice;
    ASSERT_TRUE (alice.connect (port, "Alice"));
    ASSERT_TRUE (alice.waitSignedIn());
    ASSERT_TRUE (pumpUntil ([&] { return alice.songLists > 0; }));

    const auto* songs = alice.lastSongList.getArray();
    ASSERT_NE (songs, nullptr);
    ASSERT_EQ (songs->size(), 1);
    EXPECT_EQ ((*songs)[0]["name"].toString(), "Blue Train");
    ASSERT_NE ((*songs)[0]["stems"].getArray(), nullptr);
    EXPECT_EQ ((*songs)[0]["stems"].getArray()->size(), 2);

    ASSERT_TRUE (pumpUntil ([&] { return host->getMusicians() == juce::StringArray{ "Alice" }; }));
    EXPECT_GE (reports.musicianChanges, 1);

    alice.connection.disconnect();
    ASSERT_TRUE (pumpUntil ([&] { return host->getMusicians().isEmpty(); }));

    // A song added now reaches the listener, under the library lock the server's queries take too.
    const auto stems = makeTempFolder ("more");
    const auto solo = makeSoxFile (stems, { "solo.wav", 48000.0, 1, 4800 });
    juce::String error;
    {
        const juce::ScopedLock lock (host->getLibraryLock());
        ASSERT_TRUE (host->getLibrary().addSong ("Solo", { solo }, error).isNotEmpty()) << error;
    }
    ASSERT_TRUE (pumpUntil ([&] { return reports.songChanges > 0; }));
}

TEST (HostSession, ChatIsRefusedWhileTheServerIsOffAndReachesMusiciansWhileItRuns)
{
    auto host = makeHostSessionWithOneSong ("Song");
    EXPECT_FALSE (host->sendChat ("nobody hears this"));

    const auto port = startHostServer (*host);
    ASSERT_NE (port, 0);
    MusicianProbe bea;
    ASSERT_TRUE (bea.connect (port, "Bea"));
    ASSERT_TRUE (bea.waitSignedIn());

    EXPECT_TRUE (host->sendChat ("count of four"));
    ASSERT_TRUE (pumpUntil ([&] { return bea.chats.contains ("Stage: count of four"); }));
}

TEST (HostSession, ReportsNothingOnceGoneOrWithoutAListener)
{
    auto host = makeHostSessionWithOneSong ("Song");
    const auto port = startHostServer (*host);
    ASSERT_NE (port, 0);

    MusicianProbe carl;
    ASSERT_TRUE (carl.connect (port, "Carl"));
    ASSERT_TRUE (carl.waitSignedIn());
    // The session goes while its server's reports may still be queued on the message thread.
    host.reset();
    pumpFor (300);
    ASSERT_TRUE (pumpUntil ([&] { return carl.disconnects.size() > 0; }));
}
} // namespace

TEST (LeaveAfterRecording, LeavesAtOnceOrOnceTheRecordingIsCompleteAndOnlyOnce)
{
    bool busy = false;
    double progress = 0.0;
    corvala::LeaveAfterRecording leaving ({ [&] { return busy; }, [&] { return progress; } });
    int changes = 0;
    leaving.onChanged = [&] { ++changes; };

    // Nothing being finished: leaving is not held up.
    int left = 0;
    EXPECT_FALSE (leaving.leaveWhenFinished ([&] { ++left; }));
    EXPECT_EQ (left, 1);
    EXPECT_FALSE (leaving.isWaiting());

    // Right after a jam: the wait is shown and follows the progress; a second request replaces the first.
    busy = true;
    progress = 0.25;
    int first = 0, second = 0;
    EXPECT_TRUE (leaving.leaveWhenFinished ([&] { ++first; }));
    EXPECT_TRUE (leaving.isWaiting());
    EXPECT_GE (changes, 1);
    EXPECT_DOUBLE_EQ (leaving.getProgress(), 0.25);
    EXPECT_TRUE (leaving.leaveWhenFinished ([&] { ++second; }));
    const auto before = changes;
    ASSERT_TRUE (pumpUntil ([&] { return changes > before; }));
    EXPECT_EQ (first + second, 0) << "left while the recording was still being written";

    busy = false;
    ASSERT_TRUE (pumpUntil ([&] { return second > 0; }));
    pumpFor (3 * corvala::LeaveAfterRecording::pollIntervalMs);
    EXPECT_EQ (first, 0);
    EXPECT_EQ (second, 1);
    EXPECT_FALSE (leaving.isWaiting());
}

TEST (LeaveAfterRecording, ARecordingThatStopsMovingIsOfferedToBeLeftAndThenNothingWaitsForIt)
{
    // A finishing job stuck in a write: it told a quarter, then moves only when stepped, until
    // released. Its flags are shared: the job outlives its finisher here.
    struct Job
    {
        std::atomic<bool> started{ false }, release{ false };
        std::atomic<int> steps{ 0 };
    };
    const auto job = std::make_shared<Job>();
    auto finisher = std::make_unique<corvala::RecordingFinisher> (std::numeric_limits<int>::max());
    finisher->startReportingTask (
        [job] (const corvala::RecordingFinisher::ReportProgress& report)
        {
            report (0.25);
            job->started = true;
            for (int told = 0; !job->release;)
            {
                if (job->steps > told)
                    report (0.25 + 0.1 * ++told);
                juce::Thread::sleep (5);
            }
        });
    ASSERT_TRUE (pumpUntil ([&] { return job->started.load(); }));

    juce::uint32 now = 0xffff0000u; // the counter wraps while it waits
    corvala::LeaveAfterRecording leaving (
        { [&] { return finisher->isBusy(); }, [&] { return finisher->getProgress(); }, [&] { finisher->abandon(); } },
        [&] { return now; });
    int polls = 0;
    leaving.onChanged = [&] { ++polls; };
    const auto poll = [&]
    {
        const auto before = polls;
        ASSERT_TRUE (pumpUntil ([&] { return polls > before; }));
    };

    int left = 0;
    ASSERT_TRUE (leaving.leaveWhenFinished ([&] { ++left; }));
    now += corvala::LeaveAfterRecording::stallMs - 1;
    poll();
    EXPECT_FALSE (leaving.isStalled()) << "offered before the recording stood still long enough";
    // Asking again does not put the offer off.
    ASSERT_TRUE (leaving.leaveWhenFinished ([&] { left += 10; }));
    now += 1;
    poll();
    EXPECT_TRUE (leaving.isStalled());

    // It moves again: the offer goes, and comes back once it stands still for as long again.
    ++job->steps;
    ASSERT_TRUE (pumpUntil ([&] { return !leaving.isStalled(); }));
    now += corvala::LeaveAfterRecording::stallMs - 1;
    poll();
    EXPECT_FALSE (leaving.isStalled());
    now += 1;
    poll();
    EXPECT_TRUE (leaving.isStalled());
    EXPECT_EQ (left, 0);

    // Leaving anyway leaves at once, the latest request only, and nothing waits for the job any more:
    // its finisher goes while the job is still stuck.
    leaving.leaveAnyway();
    EXPECT_EQ (left, 10);
    EXPECT_FALSE (leaving.isWaiting());
    finisher.reset();
    EXPECT_FALSE (job->release.load());
    job->release = true;
    pumpFor (3 * corvala::LeaveAfterRecording::pollIntervalMs);
    EXPECT_EQ (left, 10);
}
