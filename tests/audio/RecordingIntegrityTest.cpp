// A recording keeps its timing when the disk falls behind, and says so when it could not be saved.
#include <algorithm>

#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "audio/RecordingFinisher.h"
#include "EngineTestRig.h"
#include "RecordingTestSupport.h"

namespace corvala
{
class HostMixEngineTestAccess
{
public:
    static juce::TimeSliceThread& recordThread (HostMixEngine& engine) { return engine.recordThread; }

    // Also true when the engine has no takes, so the answer means something only while a jam is
    // being recorded.
    static bool writersCaughtUp (const HostMixEngine& engine)
    {
        for (auto* take : engine.takes)
            if (!take->writer->hasCaughtUp())
                return false;
        return true;
    }
};
} // namespace corvala

using namespace tambrel::test;
using corvala::HostMixEngine;
using corvala::JamPhase;

namespace
{
constexpr double rate = 48000.0;

/** A click of the given height every half second, 1000 samples in. */
bool isClick (juce::int64 index)
{
    // True at 1000, 25000, 49000 and so on. The backing and the musician both use this rule, so a
    // click in a take can be compared with the stem's click by index alone.
    return index % 24000 == 1000;
}

/** Holds a writer thread as a stalled disk would: blocks it until released. */
class WriterHold : private juce::TimeSliceClient
{
public:
    // Returns once the thread is inside useTimeSlice(), so from then on the writers get no turn.
    // If the thread does not come round within 10 seconds the test records a failure and goes on.
    explicit WriterHold (juce::TimeSliceThread& t) : thread (t)
    {
        thread.addTimeSliceClient (this);
        EXPECT_TRUE (entered.wait (10000)) << "the writer thread never came round";
    }

    ~WriterHold() override
    {
        // Must come before the removal, which waits for a running callback to finish and would
        // otherwise sit there until that callback's own timeout.
        release();
        thread.removeTimeSliceClient (this);
    }

    void release() { released.signal(); }

private:
    // A TimeSliceThread serves its clients one after another, so blocking in this one holds up
    // every writer on the thread. The 60 second cap keeps a missed release from hanging the run,
    // and a negative result takes this client off the thread.
    int useTimeSlice() override
    {
        entered.signal();
        released.wait (60000);
        return -1; // once
    }

    juce::TimeSliceThread& thread;
    // Both events keep a signal that comes before the wait, so a release given early is not lost.
    juce::WaitableEvent entered, released;
};

/** A small tmpfs mounted for the test's life, as a disk that fills up; needs root. */
class SmallDisk
{
public:
    explicit SmallDisk (int kilobytes) : folder (makeTempFolder ("disk"))
    {
        const auto options = "size=" + juce::String (kilobytes) + "k";
        // Without root, or when the mount fails, folder remains an ordinary temporary folder with
        // no size limit. Tests must therefore check mounted before they rely on a full disk.
        mounted = ::geteuid() == 0 &&
                  ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, options.toRawUTF8()) == 0;
    }

    ~SmallDisk()
    {
        // A detached unmount succeeds even if some file on the disk is still open.
        if (mounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    /** Takes up every byte left. */
    void fill() const
    {
        juce::FileOutputStream filler (folder.getChildFile ("filler"));
        const std::vector<char> block (4096, 'x');
        // Each block is flushed so that it goes to the disk at once and does not wait in the
        // stream's buffer; the loop ends when a write reports failure.
        while (filler.write (block.data(), block.size()))
            filler.flush();
    }

    juce::File folder;
    bool mounted = false;
};

/** Collects what the engine reports, as the host's log would. */
struct Reports
{
    // The callbacks point at this object, so it must stay where it is and outlive the last report.
    // Jam and song recordings share the saved list, and errors[i] belongs to failed[i].
    explicit Reports (HostMixEngine& engine)
    {
        engine.onLog = [this] (juce::String line) { log.add (line); };
        engine.onJamRecordingSaved = [this] (juce::File f) { saved.push_back (f); };
        engine.onSongRecordingSaved = [this] (juce::File f) { saved.push_back (f); };
        engine.onRecordingFailed = [this] (juce::File f, juce::String error)
        {
            failed.push_back (f);
            errors.add (error);
        };
    }

    juce::StringArray log, errors;
    std::vector<juce::File> saved, failed;
};

/** Runs the device block by block for the given time, a musician whose playing arrives 0.2 s late
    and the engine's clock following the device. */
struct Jam
{
    explicit Jam (EngineRig& r) : rig (r) {}

    // Runs whole blocks of 256, so the rig's device must use that size for deviceTime to stay
    // true. One second is 187.5 blocks and becomes 188; the next call continues from there.
    void run (double seconds)
    {
        const auto until = deviceTime + (juce::int64) (seconds * rate);
        std::vector<juce::int16> block (256);
        while (deviceTime < until)
        {
            // Holds the musician 9600 samples behind the device. The first packet needs deviceTime
            // to be at least 9856, which the block grid reaches at 9984.
            while (sent + 256 <= deviceTime - (juce::int64) (0.2 * rate))
            {
                // 6554 of 32768 is a height of 0.2, twice that of the backing's click.
                for (int k = 0; k < 256; ++k)
                    block[(size_t) k] = isClick (sent + k) ? (juce::int16) 6554 : (juce::int16) 0;
                rig.engine->pushMusicianAudio ("ann", sent, block.data(), 256);
                sent += 256;
            }
            // The engine's clock is derived from the samples played, not from real time: 48000
            // samples give 2000 ms. It is set before the block so that the engine sees the
            // matching time while processing.
            rig.now = 1000 + (juce::uint32) (deviceTime * 1000 / (juce::int64) rate);
            rig.device->process (1);
            deviceTime += 256;
        }
    }

    EngineRig& rig;
    juce::int64 deviceTime = 0, sent = 0;
};

// Gives an empty list when the file or its peaks are absent from the summary. A caller has to
// check for that, since a loop over an empty list would pass without testing anything.
juce::Array<juce::var> peaksOf (const juce::var& summary, const char* file)
{
    auto* list = summary["wavs"][file]["peaks"].getArray();
    return list != nullptr ? *list : juce::Array<juce::var>();
}
} // namespace

TEST (RecordingIntegrityTest, TakesKeepTheJamsLengthAndTimingWhenTheWriterIsHeldBackFiveSeconds)
{
    EngineRig rig (fixedDevice (rate, 256));
    auto& engine = *rig.engine;
    Reports reports (engine);
    juce::String error;
    // Twelve seconds of clicks outlast the roughly nine seconds played, so there is a click to
    // compare with throughout the jam.
    auto backing =
        stems (makeStem ("Click", 2, (int) rate * 12, [] (int, int i) { return isClick (i) ? 0.1f : 0.0f; }));
    ASSERT_TRUE (engine.prepareJam (songAt (rate), backing, { "ann" }, 0.5, error)) << error;
    engine.startJam (true);
    const auto folder = engine.getJamRecordingFolder();

    Jam jam (rig);
    jam.run (2.0);
    ASSERT_EQ (engine.getPhase(), JamPhase::running);
    {
        // Five seconds of jam while nothing reaches the disk: more than the writers' FIFOs hold.
        WriterHold hold (corvala::HostMixEngineTestAccess::recordThread (engine));
        jam.run (5.0);
    }
    // The test plays faster than a device would; a real one gives the writer this time.
    ASSERT_TRUE (pumpUntil ([&engine] { return corvala::HostMixEngineTestAccess::writersCaughtUp (engine); }));
    jam.run (2.0);
    // Read before the engine closes; every file's length is measured against this position.
    const auto played = engine.getJamPositionSamples();
    engine.stopAndClose();
    ASSERT_TRUE (engine.waitForRecordings (30000));
    // waitForRecordings() covers the finishing work, but the report may still be on its way
    // through the message loop, so that is pumped until it arrives.
    ASSERT_TRUE (pumpUntil ([&reports] { return !reports.saved.empty(); }));
    EXPECT_EQ (reports.saved, std::vector<juce::File>{ folder });
    EXPECT_TRUE (reports.failed.empty()) << reports.errors.joinIntoString ("\n");

    const auto summary = inspectRecording (folder, true);
    EXPECT_EQ ((juce::int64) summary["meta"]["lengthSamples"], played);
    // Equal frame counts show that lost audio was replaced by silence of the same length. A file
    // that simply skipped the gap would be shorter, and everything after the gap would be early.
    for (const auto* file : { "take_ann.wav", "take_My Instrument.wav", "stem_01_Click.wav" })
        EXPECT_EQ ((juce::int64) summary["wavs"][file]["frames"], played) << file;

    // Every click the take kept sits where the backing's click is; the held-back stretch is
    // silent, and the clicks after it are all there.
    const auto take = peaksOf (summary, "take_ann.wav");
    // The finishing job writes the stems from memory after the jam, so the stall costs this file
    // no clicks and it can serve as the reference.
    const auto stem = peaksOf (summary, "stem_01_Click.wav");
    ASSERT_FALSE (take.isEmpty());
    // Guards the test itself: if no click was lost, the hold was too short to overflow anything
    // and the checks below would prove little.
    EXPECT_LT (take.size(), stem.size()) << "the hold-back lost nothing: the test did not stall the writer";
    for (const auto& index : take)
        EXPECT_TRUE (stem.contains (index)) << "a click of the take at " << (int) index << " is off the backing's";
    // The last run was 2 seconds, exactly 375 blocks, and began after the writers had caught up.
    // From this index on no click may be missing.
    const auto afterTheHold = played - (juce::int64) (2.0 * rate);
    for (const auto& index : stem)
        if ((juce::int64) index >= afterTheHold)
            EXPECT_TRUE (take.contains (index)) << "the take lost the click at " << (int) index;

    EXPECT_TRUE (reports.log.contains ("Finishing the recording " + folder.getFileName().quoted() + "..."))
        << reports.log.joinIntoString ("\n");
    for (const auto* file : { "take_ann.wav", "take_My Instrument.wav" })
    {
        // Exactly one line per take: the silence is reported as a total for the file, not once for
        // each block that was dropped.
        const auto mentions =
            std::count_if (reports.log.begin(), reports.log.end(),
                           [file] (const juce::String& line) {
                               return line.contains (juce::String (file) + " has ") && line.contains (" s of silence");
                           });
        EXPECT_EQ (mentions, 1) << file << "\n" << reports.log.joinIntoString ("\n");
    }
}

TEST (RecordingIntegrityTest, AJamRecordingWhoseFilesCannotBeWrittenReportsFailureAndIsNeverListed)
{
    struct Case
    {
        const char* label;
        std::function<void (const juce::File& folder)> spoil; // while the jam runs
        bool fullDisk = false;
    };
    const Case cases[] = {
        { "the folder is deleted", [] (const juce::File& f) { f.deleteRecursively(); } },
        { "a file takes the folder's place",
          [] (const juce::File& f)
          {
              // A plain file under the folder's name means that the path exists but nothing can be
              // created below it, unlike the case where the folder is merely gone.
              f.deleteRecursively();
              f.create();
          } },
        { "the disk is full", [] (const juce::File&) {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Declared ahead of the rig's block, so the engine is closed before the disk is unmounted.
        SmallDisk disk (160);
        if (c.fullDisk)
        {
            if (!disk.mounted)
            {
                std::cout << "[  NOTE    ] " << c.label << ": skipped, a tmpfs cannot be mounted (needs root)\n";
                // Moves on to the next case rather than skipping the test, so the cases that need
                // no root still count.
                continue;
            }
            // Has to be set before startJam(), which is where the recording's folder comes into
            // being.
            corvala::writeSetting ("recordingsFolder", disk.folder.getFullPathName());
        }

        // Kept outside the block so that meta.json is looked for after the engine has been
        // destroyed.
        juce::File folder;
        {
            EngineRig rig (fixedDevice (rate, 256));
            auto& engine = *rig.engine;
            Reports reports (engine);
            juce::String error;
            auto backing = stems (makeStem ("Backing", 2, (int) rate * 4, [] (int, int) { return 0.1f; }));
            ASSERT_TRUE (engine.prepareJam (songAt (rate), backing, { "ann" }, 0.5, error)) << error;
            engine.startJam (true);
            folder = engine.getJamRecordingFolder();
            // Shows that the recording began normally, so the failure below is the result of
            // spoil().
            ASSERT_TRUE (folder.isDirectory());

            Jam jam (rig);
            jam.run (1.0);
            c.spoil (folder);
            jam.run (1.5);
            engine.stopAndClose();
            ASSERT_TRUE (engine.waitForRecordings (30000));
            ASSERT_TRUE (pumpUntil ([&reports] { return !reports.failed.empty(); }));
            // Leaves time for a second report or a wrong "saved" to arrive, so that the checks
            // below would notice it.
            pumpFor (100);

            EXPECT_TRUE (reports.saved.empty());
            EXPECT_EQ (reports.failed, std::vector<juce::File>{ folder });
            EXPECT_TRUE (reports.errors[0].startsWith ("Could not save the recording")) << reports.errors[0];
        }
        EXPECT_FALSE (folder.getChildFile ("meta.json").exists()) << "a broken recording would be listed";
        corvala::writeSetting ("recordingsFolder", "");
    }
}

TEST (RecordingIntegrityTest, ASongRecordingOnAFullDiskReportsFailure)
{
    SmallDisk disk (64);
    if (!disk.mounted)
        GTEST_SKIP() << "a tmpfs cannot be mounted (needs root)";
    corvala::writeSetting ("recordingsFolder", disk.folder.getFullPathName());

    EngineRig rig;
    auto& engine = *rig.engine;
    Reports reports (engine);
    juce::String error;
    auto preview = stems (makeStem ("DC", 2, (int) rate * 2, [] (int, int) { return 0.1f; }));
    ASSERT_TRUE (engine.loadPreview ("Song", preview, error)) << error;
    ASSERT_TRUE (engine.startSongRecording (error)) << error;
    engine.playPreview();
    rig.device->process (200); // about a second: 288 KB of mix for a 64 KB disk
    engine.stopSongRecording();

    EXPECT_TRUE (reports.saved.empty());
    // No messages are pumped here: unlike a jam's, the failure of a song recording must be
    // reported by the time stopSongRecording() returns.
    ASSERT_EQ (reports.failed.size(), 1u);
    EXPECT_TRUE (reports.errors[0].contains ("writing mix.wav failed")) << reports.errors[0];
    EXPECT_FALSE (reports.failed[0].getChildFile ("meta.json").exists());
    corvala::writeSetting ("recordingsFolder", "");
}

TEST (RecordingIntegrityTest, AFinishingJobOnAFullDiskSavesNothingAndSaysWhy)
{
    SmallDisk disk (64);
    if (!disk.mounted)
        GTEST_SKIP() << "a tmpfs cannot be mounted (needs root)";
    const auto folder = disk.folder.getChildFile ("rec");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    // The disk is filled after the recording's folder is made, since a full disk might refuse the
    // folder itself and the job would then fail for another reason.
    disk.fill();

    corvala::JamRecordingJob job;
    job.folder = folder;
    job.sampleRate = rate;
    job.lengthSamples = 48000;
    job.songName = "Song";
    corvala::StemSnapshot stem;
    stem.name = "Drums";
    stem.audio.setSize (2, 48000);
    // setSize() does not promise silence in newly allocated samples, so the buffer is cleared.
    stem.audio.clear();
    job.stems.push_back (std::move (stem));

    bool saved = false;
    juce::String failure;
    juce::StringArray log;
    job.onSaved = [&saved] (juce::File) { saved = true; };
    job.onFailed = [&failure] (juce::File, juce::String error) { failure = error; };
    job.onLog = [&log] (juce::String line) { log.add (line); };

    // The job runs right here on the test's thread and returns its error, while its callbacks need
    // the message loop. They refer to local variables, so they must be pumped before the test
    // ends.
    const auto error = job.run();
    // The returned error is about meta.json, the file that makes a recording count as saved; the
    // stem's failure is found in the log instead.
    EXPECT_TRUE (error.contains ("writing meta.json failed")) << error;
    ASSERT_TRUE (pumpUntil ([&failure] { return failure.isNotEmpty(); }));
    pumpFor (100);
    EXPECT_EQ (failure, error);
    EXPECT_FALSE (saved);
    EXPECT_TRUE (log.joinIntoString ("\n").contains ("stem_01_Drums.wav could not be written"))
        << log.joinIntoString ("\n");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0)
        << "no partial stem and no meta.json stay behind";
}

TEST (RecordingIntegrityTest, AJobStillRunningWhenItsFinisherGoesTouchesNothingOfIt)
{
    // Shared with the job: its thread ends unjoined, after the test may have returned.
    auto release = std::make_shared<juce::WaitableEvent>();
    // Zero means that the task has not started yet.
    auto jobThread = std::make_shared<std::atomic<pid_t>> (0);
    {
        // The 50 is how long the finisher waits for its job, in milliseconds, far less than the
        // job's own wait of up to 30 seconds.
        corvala::RecordingFinisher finisher (50);
        finisher.startTask (
            [release, jobThread]
            {
                *jobThread = (pid_t)::syscall (SYS_gettid);
                release->wait (30000);
            });
        EXPECT_TRUE (finisher.isBusy());
    } // waits 50 ms for the job, then leaves it running

    // The job ends after its finisher; under the address sanitizer a touch of the finisher fails here.
    release->signal();
    ASSERT_TRUE (pumpUntil (
        [jobThread]
        {
            // Linux lists a thread under /proc/self/task for as long as it lives, so this also
            // waits for the code that runs after the task itself returns. The test for zero is
            // needed because there is no entry 0, and a task that had not yet started would look
            // finished.
            const auto tid = jobThread->load();
            return tid != 0 && !juce::File ("/proc/self/task/" + juce::String (tid)).exists();
        }))
        << "the job's thread did not end";
}
