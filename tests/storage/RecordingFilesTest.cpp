/*
 * Tests the helpers that name recordings, takes and stems and read numbers from a meta.json, and
 * the job that writes stem snapshots from memory as WAV files with a meta.json beside them. A
 * JamRecordingJob is filled with a folder, a length, stems and take tracks, then either run
 * directly with a progress callback or moved into a RecordingFinisher, which runs it in the
 * background. The callback is called from inside the job, so a test can hold a job still by not
 * returning from it. Results are read after waitForAll, a join or the finisher's destruction,
 * except where the half-finished state is itself under test.
 */
#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "audio/RecordingFinisher.h"
#include "audio/RecordingTestSupport.h"
#include "storage/RecordingFiles.h"
#include "storage/Settings.h"

namespace rf = corvala::recordingfiles;
namespace test = tambrel::test;

namespace
{
// juce::Time counts months from 0, so 11 is December, while days count from 1.
const juce::Time evening (2026, 11, 14, 20, 5, 9); // 14 December 2026, 20:05:09 local time
} // namespace

TEST (RecordingFilesTest, NamesARecordingFromThePattern)
{
    // An empty or blank pattern falls back to song, date and time joined by underscores.
    // Characters not allowed in file names are removed and not replaced, so "../../etc" becomes
    // "....etc". A song name of only dots or spaces becomes "unnamed", because "." and ".." would
    // mean the folder itself or its parent. Placeholders are matched with their letter case, which
    // leaves {Song} as it stands, and may occur more than once.
    const struct
    {
        const char* pattern;
        const char* song;
        const char* expected;
    } cases[] = {
        { "", "Blue Night", "Blue Night_2026-12-14_20-05-09" },
        { "   ", "Blue Night", "Blue Night_2026-12-14_20-05-09" },
        { "{song}", "AC/DC: Live?", "ACDC Live" },
        { "{song}", "   ", "unnamed" },
        { "{song}", "..", "unnamed" },
        { "{song}", ".", "unnamed" },
        { "{song}", "...", "unnamed" },
        { "{song}", "../../etc", "....etc" },
        { "{song}", "v1.2 final.", "v1.2 final." },
        { "{date} {song} {time} {Song}", "X", "2026-12-14 X 20-05-09 {Song}" },
        { "{song}-{song}", "a", "a-a" },
    };

    for (const auto& c : cases)
    {
        // makeRecordingName takes the pattern from the settings, so it has to be written before
        // each call; every case overwrites the one before.
        corvala::writeSetting ("recordingNamePattern", c.pattern);
        EXPECT_EQ (rf::makeRecordingName (c.song, evening), c.expected)
            << "pattern '" << c.pattern << "' song '" << c.song << "'";
    }
}

TEST (RecordingFilesTest, RecordingFoldersAreNumberedAndAlwaysDirectChildren)
{
    const auto parent = test::makeTempFolder ("recordings");
    // The same name three times, as for recordings begun in the same second: the first gets it
    // unchanged, and the count starts at 2.
    const auto first = rf::createRecordingFolder (parent, "Blue Night_2026-12-14_20-05-09");
    const auto second = rf::createRecordingFolder (parent, "Blue Night_2026-12-14_20-05-09");
    const auto third = rf::createRecordingFolder (parent, "Blue Night_2026-12-14_20-05-09");
    ASSERT_TRUE (first.isDirectory());
    ASSERT_TRUE (second.isDirectory());
    EXPECT_EQ (first.getFileName(), "Blue Night_2026-12-14_20-05-09");
    EXPECT_EQ (second.getFileName(), "Blue Night_2026-12-14_20-05-09_2");
    EXPECT_EQ (third.getFileName(), "Blue Night_2026-12-14_20-05-09_3");

    // Joined to the parent unchecked, these names would give the grandparent, the parent itself or
    // a path outside it. Comparing the parent of the result catches each of them.
    for (const auto* name : { "..", ".", "a/../../b", "" })
    {
        const auto folder = rf::createRecordingFolder (parent, name);
        ASSERT_TRUE (folder.isDirectory()) << name;
        EXPECT_EQ (folder.getParentDirectory(), parent) << name;
    }
}

TEST (RecordingFilesTest, RecordingsFolderFollowsTheSettingElseTheDataFolder)
{
    const auto fallback = corvala::getDataFolder().getChildFile ("recordings");
    // Asking for the folder also creates it, as the next check shows.
    EXPECT_EQ (corvala::getRecordingsFolder(), fallback);
    EXPECT_TRUE (fallback.isDirectory());

    // Only the temporary folder exists at this point, so both missing levels have to be created.
    const auto chosen = test::makeTempFolder ("mine").getChildFile ("new/deeper");
    corvala::writeSetting ("recordingsFolder", chosen.getFullPathName());
    EXPECT_EQ (corvala::getRecordingsFolder(), chosen);
    EXPECT_TRUE (chosen.isDirectory());

    // A relative path would depend on the working directory of the process, so it is passed over
    // in favour of the data folder.
    corvala::writeSetting ("recordingsFolder", "relative/path");
    EXPECT_EQ (corvala::getRecordingsFolder(), fallback);
}

TEST (RecordingFilesTest, TakeNamesAreDistinctWithinOneRecording)
{
    // The object remembers the names it has given out, so one instance has to serve a whole
    // recording.
    rf::TakeNames names;
    EXPECT_EQ (names.forMusician ("Ann"), "take_Ann.wav");
    EXPECT_EQ (names.forMusician ("Ann_host"), "take_Ann_host.wav");
    EXPECT_EQ (names.forMusician ("a/b"), "take_ab.wav");
    // Clashes are judged after cleaning: "a/b" has already become "ab", so the real "ab" gets a
    // number.
    EXPECT_EQ (names.forMusician ("ab"), "take_ab_2.wav");
    EXPECT_EQ (names.forMusician ("  "), "take_unnamed.wav");
    // A blank name and ".." both clean to "unnamed", so the second one is numbered.
    EXPECT_EQ (names.forMusician (".."), "take_unnamed_2.wav");
    // The host's "_host" fallback is taken by a musician too.
    EXPECT_EQ (names.forHost ("ann"), "take_ann_host_2.wav");

    // A new instance starts with no names taken, and a host whose name is free gets no suffix.
    rf::TakeNames other;
    other.forMusician ("Bob");
    EXPECT_EQ (other.forHost ("My Instrument"), "take_My Instrument.wav");
}

TEST (RecordingFilesTest, StemFileNamesAndGainsInDb)
{
    // The number is padded to two digits and simply grows wider from 100 on.
    EXPECT_EQ (rf::stemFileName (1, "Drums"), "stem_01_Drums.wav");
    EXPECT_EQ (rf::stemFileName (10, "Bass/Low"), "stem_10_BassLow.wav");
    EXPECT_EQ (rf::stemFileName (100, ""), "stem_100_unnamed.wav");

    // The scale stops at -40 dB. 0 and negative gains have no logarithm and go straight to that
    // floor, and 0.001, which would be -60 dB, is raised to it. Half the gain is 20 * log10 (0.5),
    // about -6.02 dB.
    EXPECT_EQ (rf::gainToDb (0.0), -40.0);
    EXPECT_EQ (rf::gainToDb (-1.0), -40.0);
    EXPECT_EQ (rf::gainToDb (1.0), 0.0);
    EXPECT_EQ (rf::gainToDb (0.001), -40.0);
    EXPECT_NEAR (rf::gainToDb (0.5), -6.0206, 1e-4);
    EXPECT_NEAR (rf::gainToDb (2.0), 6.0206, 1e-4);
}

TEST (RecordingFilesTest, AReceivedMetaJsonsNumbersAreBounded)
{
    struct Case
    {
        const char* number;
        double sampleRate;
        juce::int64 lengthSamples;
        float gainDb;
    };
    constexpr auto int64Max = std::numeric_limits<juce::int64>::max();
    // Finite numbers are moved to the nearest bound, and infinity or text gives the default of
    // 44100, 0 or 0 dB. 48000 shows that the bounds differ by field: it is kept as a rate and a
    // length but cut to 1000 as a gain.
    const Case cases[] = {
        { "1e300", 1.0e6, int64Max, 1000.0f }, { "-1e300", 0.0, 0, -1000.0f },
        { "1e19", 1.0e6, int64Max, 1000.0f },  { "9.223372036854775808e18", 1.0e6, int64Max, 1000.0f },
        { "1e999", 44100.0, 0, 0.0f },         { "\"NaN\"", 44100.0, 0, 0.0f },
        { "48000", 48000.0, 48000, 1000.0f },
    };
    for (const auto& c : cases)
    {
        const juce::String n (c.number);
        const auto meta = juce::JSON::parse ("{\"sampleRate\": " + n + ", \"lengthSamples\": " + n +
                                             ", \"tracks\": [{\"file\": \"a.wav\", \"gainDb\": " + n + "}]}");
        ASSERT_TRUE (meta.isObject()) << n;
        EXPECT_EQ (rf::metaSampleRate (meta), c.sampleRate) << n;
        EXPECT_EQ (rf::metaLengthSamples (meta), c.lengthSamples) << n;
        EXPECT_EQ (rf::trackGainDb (meta["tracks"][0]), c.gainDb) << n;
    }
    // A void value, as a meta.json that does not parse would give, leads to the same defaults as
    // an unreadable number.
    EXPECT_EQ (rf::metaSampleRate ({}), 44100.0);
    EXPECT_EQ (rf::metaLengthSamples ({}), 0);
}

TEST (RecordingFilesTest, HostNameComesFromTheSetting)
{
    // Read before the test writes the setting, so this is the name used when none is set.
    EXPECT_EQ (rf::hostDisplayName(), "My Instrument");
    corvala::writeSetting ("hostName", "  Dana ");
    // The spaces around the stored name are trimmed.
    EXPECT_EQ (rf::hostDisplayName(), "Dana");
}

// Runs one job through the finisher with a stem that is too long, one that cannot be written and
// one that is too short, to show that a failed stem costs neither the others nor the meta.json.
TEST (RecordingFilesTest, FinishingJobWritesStemsCutToThePlayedLengthAndMeta)
{
    const auto folder = test::makeTempFolder ("rec");
    corvala::JamRecordingJob job;
    job.folder = folder;
    job.sampleRate = 48000.0;
    job.lengthSamples = 1000;
    job.songName = "Song";

    auto addStem = [&job] (const char* name, int channels, int samples)
    {
        corvala::StemSnapshot stem;
        stem.name = name;
        stem.audio.setSize (channels, samples);
        stem.audio.clear();
        stem.gainDb = -6.0f;
        stem.mute = true;
        stem.fx = juce::JSON::parse ("[{\"type\": \"lowcut\", \"freq\": 80.0}]");
        // Moved so that the sample buffer is handed over and not copied.
        job.stems.push_back (std::move (stem));
    };
    addStem ("Long", 2, 5000);
    addStem ("Blocked", 1, 500); // its file name is taken by a folder
    addStem ("Short", 1, 500);
    // Creating the file "keep" also creates the folder around it under the stem's file name.
    // Because it is not empty, it cannot simply be deleted to make room for the WAV.
    folder.getChildFile ("stem_02_Blocked.wav").getChildFile ("keep").create();
    // Take tracks are listed as they are handed in: this test never writes a take_Ann.wav, yet
    // meta.json is expected to name it.
    job.takeTracks.add (rf::makeTrack ("take_Ann.wav", "Ann", "musician", 0.0, false, juce::var()));

    bool saved = false;
    // The folder is captured by value because the job is moved away below. saved is captured by
    // reference, so the test has to wait for the callback before it returns.
    job.onSaved = [&saved, folder] (juce::File f)
    {
        EXPECT_EQ (f, folder);
        saved = true;
    };

    corvala::RecordingFinisher finisher;
    finisher.start (std::move (job));
    ASSERT_TRUE (finisher.waitForAll (30000));
    // Waiting for the job is not enough, as the callback is awaited separately by pumping until
    // the flag is set.
    ASSERT_TRUE (test::pumpUntil ([&saved] { return saved; }));

    const auto summary = test::inspectRecording (folder);
    const auto wavs = summary["wavs"];
    // The long stem is cut from 5000 to the 1000 samples of the recording, while the short one
    // keeps its 500 and is not padded.
    EXPECT_EQ ((int) wavs["stem_01_Long.wav"]["frames"], 1000);
    EXPECT_EQ ((int) wavs["stem_01_Long.wav"]["channels"], 2);
    EXPECT_EQ ((int) wavs["stem_01_Long.wav"]["bits"], 24);
    EXPECT_EQ ((int) wavs["stem_01_Long.wav"]["rate"], 48000);
    EXPECT_EQ ((int) wavs["stem_03_Short.wav"]["frames"], 500);
    EXPECT_EQ ((int) wavs["stem_03_Short.wav"]["channels"], 1);

    const auto meta = summary["meta"];
    EXPECT_FALSE ((bool) summary["metaHasBom"]);
    EXPECT_TRUE ((bool) summary["metaCrLf"]);
    // Compared as one joined text, so the order of the keys counts too.
    EXPECT_EQ (summary["metaKeys"].toString(),
               juce::var (juce::StringArray ({ "song", "date", "sampleRate", "lengthSamples", "tracks" })).toString());
    EXPECT_EQ (meta["song"].toString(), "Song");
    EXPECT_EQ ((double) meta["sampleRate"], 48000.0);
    EXPECT_EQ ((int) meta["lengthSamples"], 1000);
    // Two stems and the take. The blocked stem is left out, the third keeps its number 03, and
    // takes follow the stems.
    ASSERT_EQ (meta["tracks"].size(), 3);
    EXPECT_EQ (meta["tracks"][0]["file"].toString(), "stem_01_Long.wav");
    EXPECT_EQ (meta["tracks"][1]["file"].toString(), "stem_03_Short.wav");
    EXPECT_EQ (meta["tracks"][2]["file"].toString(), "take_Ann.wav");
    EXPECT_EQ (meta["tracks"][0]["kind"].toString(), "stem");
    EXPECT_EQ ((double) meta["tracks"][0]["gainDb"], -6.0);
    EXPECT_TRUE ((bool) meta["tracks"][0]["mute"]);
    EXPECT_EQ (meta["tracks"][0]["fx"][0]["type"].toString(), "lowcut");
    EXPECT_EQ (summary["trackKeys"][0].size(), 6);
}

TEST (RecordingFilesTest, WhileAStemIsStuckTheRecordingListsWhatIsWhole)
{
    // The job stands still inside its second stem, as a write stuck on a stalled share would.
    const auto folder = test::makeTempFolder ("rec");
    // Four seconds, or 192000 samples, for each of two equal stems, so the first stem ends at a
    // progress of 0.5.
    const int length = 48000 * 4;
    corvala::JamRecordingJob job;
    job.folder = folder;
    job.sampleRate = 48000.0;
    job.lengthSamples = length;
    job.songName = "Song";
    for (const auto* name : { "Drums", "Bass" })
    {
        corvala::StemSnapshot stem;
        stem.name = name;
        stem.audio.setSize (2, length);
        stem.audio.clear();
        job.stems.push_back (std::move (stem));
    }
    job.takeTracks.add (rf::makeTrack ("take_Ann.wav", "Ann", "musician", 0.0, false, juce::var()));

    struct Stuck
    {
        // If an ASSERT leaves the test early, this lets the worker go and joins it; destroying a
        // thread that is still joinable would end the program. As stuck is declared after the job
        // and the folder, it is destroyed before them, so the worker never outlives what it uses.
        ~Stuck()
        {
            release = true;
            if (worker.joinable())
                worker.join();
        }
        std::atomic<bool> reached{ false }, release{ false };
        std::thread worker;
    } stuck;
    stuck.worker = std::thread (
        [&]
        {
            job.run (
                [&] (double fraction)
                {
                    // Reports up to 0.5 belong to Drums. The first one above it comes from within
                    // Bass, and not returning from the callback holds the job there.
                    if (fraction <= 0.5)
                        return;
                    stuck.reached = true;
                    while (!stuck.release)
                        juce::Thread::sleep (5);
                });
        });
    ASSERT_TRUE (test::pumpUntil ([&] { return stuck.reached.load(); }));

    // Reads meta.json afresh on every call, so the same check serves before and after the job is
    // released.
    const auto listed = [&folder]
    {
        juce::StringArray files;
        const auto tracks = juce::JSON::parse (folder.getChildFile ("meta.json"))["tracks"];
        for (int i = 0; i < tracks.size(); ++i)
            files.add (tracks[i]["file"].toString());
        return files.joinIntoString (" ");
    };
    ASSERT_TRUE (folder.getChildFile ("meta.json").existsAsFile()) << "nothing lists the recording";
    // Bass has been started but is not whole, so it is left out, while the take is listed already.
    EXPECT_EQ (listed(), "stem_01_Drums.wav take_Ann.wav");
    // It says it is not whole yet, in a key older readers pass over; the final one has none.
    const auto incomplete = [&folder]
    { return rf::isMetaIncomplete (juce::JSON::parse (folder.getChildFile ("meta.json"))); };
    EXPECT_TRUE (incomplete());
    juce::WavAudioFormat wav;
    // The reader takes over the stream, hence release(), and the true makes the format delete it
    // if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (folder.getChildFile ("stem_01_Drums.wav").createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    // The length comes from the WAV header, so the file of a finished stem must be closed off
    // before the next stem is written.
    EXPECT_EQ (reader->lengthInSamples, length);
    EXPECT_EQ (reader->numChannels, 2u);

    stuck.release = true;
    // Joined before meta.json is read again, so that the final version is in place. The destructor
    // then finds nothing left to join.
    stuck.worker.join();
    EXPECT_EQ (listed(), "stem_01_Drums.wav stem_02_Bass.wav take_Ann.wav");
    EXPECT_FALSE (incomplete());
}

// The finisher lives in an inner block, and no waitForAll is called, so only its destructor can
// make the files complete by the time they are checked.
TEST (RecordingFilesTest, FinisherWaitsForItsJobsOnDestruction)
{
    const auto folder = test::makeTempFolder ("rec");
    {
        corvala::RecordingFinisher finisher;
        corvala::JamRecordingJob job;
        job.folder = folder;
        // A minute of stereo, 2646000 samples per channel, gives the job real work to do while the
        // block ends.
        job.lengthSamples = 44100 * 60;
        corvala::StemSnapshot stem;
        stem.name = "Big";
        stem.audio.setSize (2, 44100 * 60);
        stem.audio.clear();
        job.stems.push_back (std::move (stem));
        finisher.start (std::move (job));
    }
    EXPECT_TRUE (folder.getChildFile ("meta.json").existsAsFile());
    EXPECT_EQ ((int) test::inspectRecording (folder)["wavs"]["stem_01_Big.wav"]["frames"], 44100 * 60);
}

TEST (RecordingFilesTest, FinishingTellsHowFarTheRecordingIs)
{
    // The job: its share written rises with every slice of the stems and ends whole.
    corvala::JamRecordingJob job;
    job.folder = test::makeTempFolder ("rec");
    job.lengthSamples = 44100 * 10;
    for (const auto* name : { "One", "Two" })
    {
        corvala::StemSnapshot stem;
        stem.name = name;
        stem.audio.setSize (2, 44100 * 10);
        stem.audio.clear();
        job.stems.push_back (std::move (stem));
    }
    std::vector<double> told;
    // run works on the calling thread and returns a text, which is empty when the job succeeds.
    // The list of reports can therefore be read as soon as it returns.
    EXPECT_EQ (job.run ([&told] (double fraction) { told.push_back (fraction); }), "");
    // More than four reports for two stems means that progress is told within a stem and not just
    // at its end.
    ASSERT_GT (told.size(), 4u);
    EXPECT_TRUE (std::is_sorted (told.begin(), told.end()));
    EXPECT_GT (told.front(), 0.0);
    EXPECT_DOUBLE_EQ (told.back(), 1.0);

    // The finisher: the share of the job under way, and nothing once none runs.
    corvala::RecordingFinisher finisher;
    std::atomic<bool> release{ false }, halfway{ false };
    finisher.startReportingTask (
        [&] (const corvala::RecordingFinisher::ReportProgress& report)
        {
            report (0.5);
            // Set after the report, so once the test sees the flag, the 0.5 is already there to be
            // read.
            halfway = true;
            while (!release)
                juce::Thread::sleep (5);
        });
    ASSERT_TRUE (test::pumpUntil ([&] { return halfway.load(); }));
    EXPECT_TRUE (finisher.isBusy());
    EXPECT_DOUBLE_EQ (finisher.getProgress(), 0.5);
    release = true;
    ASSERT_TRUE (finisher.waitForAll (30000));
    // The share goes back to 0 when the task ends, so a finisher at rest does not look like one
    // that is partly done.
    EXPECT_DOUBLE_EQ (finisher.getProgress(), 0.0);
}
