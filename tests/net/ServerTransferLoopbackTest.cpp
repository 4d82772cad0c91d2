// The three transfers end to end between the real server and the real musician's connection over
// loopback: stems with their progress, a drop in the middle of a stem, recordings moved into place,
// and a song upload, each checked by content and, for audio, read back with sox.

#include <atomic>
#include <filesystem>
#include <memory>

#include "MusicianTransferSupport.h"
#include "ServerTransferFixture.h"
#include "storage/RecordingFiles.h"
#include "storage/Settings.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
// Uses std::filesystem because its file times are finer than the milliseconds of juce::Time, which
// matters when files written right after one another are compared. This overload throws when the
// file is missing, so a missing copy fails the test.
std::filesystem::file_time_type modified (const juce::File& file)
{
    return std::filesystem::last_write_time (file.getFullPathName().toStdString());
}

struct LoopbackFixture : TransferFixture
{
    void SetUp() override
    {
        TransferFixture::SetUp();
        ASSERT_TRUE (musician.connect (port, "Ben"));
        ASSERT_TRUE (musician.waitSignedIn());
    }

    /** The size the host's song list would give: the stem's file as it is now. */
    juce::int64 listedSize (const juce::String& stemId)
    {
        // Stems are keyed by song and stem id joined with a slash, as in "song/bass", and read
        // under the fixture's mutex. An id that was not added gives 0, which is the size
        // download() passes on for "missing".
        const std::lock_guard<std::mutex> lock (stemMutex);
        const auto found = stems.find ("song/" + stemId);
        return found != stems.end() ? found->second.getSize() : 0;
    }

    /** Requests a stem and waits for its end; false when the request was refused or no end came. */
    bool download (const juce::String& stemId, const juce::File& target)
    {
        // Counted before the request, so that results of earlier downloads are not mistaken for
        // this one. A refused request returns at once without waiting. The caller finds its result
        // at the old count: the first download is stems[0], the second stems[1].
        const auto before = musician.stems.size();
        return musician.connection.requestStem ("song", stemId, target, listedSize (stemId)) &&
               pumpUntil ([&] { return musician.stems.size() == before + 1; }, 60000);
    }

    TransferProbe musician;
};
} // namespace

TEST_F (LoopbackFixture, StemsArriveWholeWithProgressAfterEachChunk)
{
    const auto library = makeTempFolder ("library");
    ASSERT_TRUE (writeTestBytes (library.getChildFile ("bass.wav"), 600000, 1));
    ASSERT_TRUE (writeTestBytes (library.getChildFile ("empty.wav"), 0, 2));
    addStem ("song", "bass", library.getChildFile ("bass.wav"));
    addStem ("song", "empty", library.getChildFile ("empty.wav"));
    const auto downloads = makeTempFolder ("downloads");

    ASSERT_TRUE (download ("bass", downloads.getChildFile ("bass.wav")));
    EXPECT_TRUE (musician.stems[0].ok) << musician.stems[0].error;
    // 600000 bytes are two chunks of 262144 and a rest of 75712, so three reports come, each with
    // the running total and not the size of its chunk. The count is asserted because the loop
    // indexes by it.
    ASSERT_EQ (musician.stemProgress.size(), 3u);
    const juce::int64 expected[] = { 262144, 524288, 600000 };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (musician.stemProgress[i].received, expected[i]);
        EXPECT_EQ (musician.stemProgress[i].total, 600000);
        EXPECT_EQ (musician.stemProgress[i].stemId, "bass");
    }
    EXPECT_EQ (sha256Of (downloads.getChildFile ("bass.wav")), sha256Of (library.getChildFile ("bass.wav")));

    ASSERT_TRUE (download ("empty", downloads.getChildFile ("empty.wav")));
    EXPECT_TRUE (musician.stems[1].ok);
    EXPECT_TRUE (downloads.getChildFile ("empty.wav").existsAsFile());
    EXPECT_EQ (downloads.getChildFile ("empty.wav").getSize(), 0);
    // A file without bytes has no chunk to report, so the count still stands at the three of the
    // bass stem.
    EXPECT_EQ (musician.stemProgress.size(), 3u);

    ASSERT_TRUE (download ("missing", downloads.getChildFile ("missing.wav")));
    EXPECT_FALSE (musician.stems[2].ok);
    EXPECT_EQ (musician.stems[2].error, "File not found.");
    EXPECT_FALSE (downloads.getChildFile ("missing.wav").exists());
}

TEST_F (LoopbackFixture, RequestsGivenUpBeyondWhatTheHostKeepsWaitingStillEndOnce)
{
    const auto library = makeTempFolder ("library");
    ASSERT_TRUE (writeTestBytes (library.getChildFile ("bass.wav"), 600000, 4));
    addStem ("song", "bass", library.getChildFile ("bass.wav"));
    const auto target = makeTempFolder ("downloads").getChildFile ("bass.wav");

    // The host's first lookup is held, so every request after it waits in the host's queue.
    auto release = std::make_shared<juce::WaitableEvent> (true);
    auto held = std::make_shared<std::atomic<bool>> (false);
    const auto file = library.getChildFile ("bass.wav");
    // Takes the place of the fixture's lookup. It captures values and shared pointers, so a call
    // from the host's sender that is still running when the test ends does not touch the test's
    // locals.
    server.getStemFile = [release, held, file] (const juce::String&, const juce::String& stemId)
    {
        // exchange returns the previous value, so just the first lookup finds false and blocks.
        // The event is manual-reset: a signal given before the wait still lets it through.
        if (!held->exchange (true))
            release->wait (-1);
        return stemId == "bass" ? file : juce::File();
    };
    // A failed ASSERT leaves the test early; without this signal the lookup would then wait for
    // good. At a normal end it signals a second time, which changes nothing.
    struct Releaser
    {
        std::shared_ptr<juce::WaitableEvent> event;
        ~Releaser() { event->signal(); }
    } releaser{ release };

    // Twenty requests given up unanswered (as a time-out gives them up), then one for another stem.
    constexpr int givenUp = 20;
    // Request 0 is held in the lookup. Of the twenty after it, requests 1 to 16 fill the queue,
    // while 17 to 19 and the one for "keys" are refused. If request 0 were not taken before the
    // others are sent, it could occupy a place in the queue and shift these numbers.
    for (int i = 0; i < givenUp; ++i)
    {
        ASSERT_TRUE (musician.connection.requestStem ("song", "bass", target, file.getSize())) << i;
        musician.connection.abandonStemRequest();
        if (i == 0)
            ASSERT_TRUE (pumpUntil ([&] { return held->load(); })); // in transfer, not waiting
    }
    const auto keys = target.getSiblingFile ("keys.wav");
    ASSERT_TRUE (musician.connection.requestStem ("song", "keys", keys, 0));
    juce::StringArray heard;
    server.onChat = [&heard] (const juce::String& name, const juce::String& text) { heard.add (name + ": " + text); };
    // Sent last on the same connection, so once it is heard the host has read the stem requests
    // before it. Releasing the lookup sooner could let the queue drain and make room for "keys".
    ASSERT_TRUE (musician.connection.sendChat ("all asked"));
    ASSERT_TRUE (pumpUntil ([&] { return heard.contains ("Ben: all asked"); }));
    release->signal();

    // The host keeps sixteen waiting and refuses the rest, the last one too: it ends with the reason.
    ASSERT_TRUE (pumpUntil ([&] { return musician.stems.size() == 1; }, 60000));
    EXPECT_FALSE (musician.stems[0].ok);
    EXPECT_EQ (musician.stems[0].error, "Too many stem requests are waiting.");
    EXPECT_EQ (musician.stems[0].stemId, "keys");
    EXPECT_FALSE (keys.exists());
    EXPECT_FALSE (target.exists());

    // Every answer was paired with its own request: the next one gets its stem.
    ASSERT_TRUE (download ("bass", target));
    EXPECT_TRUE (musician.stems[1].ok) << musician.stems[1].error;
    EXPECT_EQ (sha256Of (target), sha256Of (file));
}

TEST_F (LoopbackFixture, ADropMidStemLeavesNoFileAndTheNextConnectionFetchesIt)
{
    const auto source = makeTempFolder ("library").getChildFile ("long.wav");
    // 64 << 20 is 67108864 bytes, or 256 chunks, so a great deal is still to come when the first
    // one is in and the server stops.
    ASSERT_TRUE (writeTestBytes (source, 64 << 20, 3));
    addStem ("song", "long", source);
    const auto target = makeTempFolder ("downloads").getChildFile ("long.wav");

    // The host goes away as soon as the first chunk has arrived.
    ASSERT_TRUE (musician.connection.requestStem ("song", "long", target, source.getSize()));
    ASSERT_TRUE (pumpUntil ([&] { return !musician.stemProgress.empty(); }));
    server.stop();
    ASSERT_TRUE (pumpUntil ([&] { return !musician.disconnects.isEmpty(); }));
    EXPECT_LT (musician.stemProgress.back().received, source.getSize());
    EXPECT_FALSE (target.exists());
    // The drop is reported as a disconnect and not as a stem result. The extra pumping gives a
    // late result time to show up before its absence is checked.
    pumpFor (50);
    EXPECT_TRUE (musician.stems.empty());

    juce::String error;
    // Port 0 leaves the choice to the system, so the reconnect asks for listeningPort() instead of
    // relying on the fixture's port.
    ASSERT_TRUE (server.start (0, error)) << error;
    musician.hostName.clear();
    musician.disconnects.clear();
    ASSERT_TRUE (musician.connect (server.listeningPort(), "Ben"));
    ASSERT_TRUE (musician.waitSignedIn());
    ASSERT_TRUE (download ("long", target));
    EXPECT_TRUE (musician.stems[0].ok) << musician.stems[0].error;
    EXPECT_EQ (sha256Of (target), sha256Of (source));
}

TEST_F (LoopbackFixture, AcceptedRecordingsAreMovedIntoPlaceInOrderAndPlay)
{
    const auto hostRecordings = makeTempFolder ("host-recordings");
    const auto jam = hostRecordings.getChildFile ("Jam_2026-12-14_20-05-09");
    const auto song = hostRecordings.getChildFile ("Song_2026-12-14_21-00-00");
    ASSERT_TRUE (jam.createDirectory() && song.createDirectory());
    ASSERT_TRUE (writeTestWav (jam.getChildFile ("take_Ben.wav"), 100000, 330.0));
    ASSERT_TRUE (writeTestWav (jam.getChildFile ("stem_01_bass.wav"), 700000, 55.0)); // several chunks
    // This folder names its song in meta.json and the other has no meta.json, so the two offers
    // show both sources of the title: "Jam" and the folder's name.
    jam.getChildFile ("meta.json").replaceWithText (R"({"song": "Jam", "date": "2026-12-14 20:05"})");
    ASSERT_TRUE (writeTestWav (song.getChildFile ("mix.wav"), 50000, 440.0));

    EXPECT_EQ (server.offerRecording ("ben", jam), 1);
    EXPECT_EQ (server.offerRecording ({}, song), 1);
    ASSERT_TRUE (pumpUntil ([&] { return musician.recordingOffers.size() == 2; }));
    EXPECT_EQ (musician.recordingOffers[0]["song"].toString(), "Jam");
    EXPECT_EQ (musician.recordingOffers[1]["song"].toString(), song.getFileName());

    // Accepted in the other order: they arrive in the order accepted.
    ASSERT_TRUE (musician.connection.answerRecordingOffer (song.getFileName(), true));
    ASSERT_TRUE (musician.connection.answerRecordingOffer (jam.getFileName(), true));
    ASSERT_TRUE (pumpUntil ([&] { return musician.recordings.size() == 2; }, 60000));

    // Host and musician share one process, and a received recording keeps its folder name. The
    // host's copies therefore lie in a temp folder of their own, so finding the folder here shows
    // that it was transferred.
    const auto received = getRecordingsFolder();
    int index = 0;
    for (const auto& sent : { song, jam })
    {
        SCOPED_TRACE (sent.getFileName());
        const auto& recording = musician.recordings[(size_t) index++];
        EXPECT_EQ (recording.id, sent.getFileName());
        EXPECT_TRUE (recording.ok) << recording.error;
        EXPECT_EQ (recording.folder, received.getChildFile (sent.getFileName()));
        EXPECT_FALSE (received.getChildFile (sent.getFileName() + ".part").exists());

        const auto files = sent.findChildFiles (juce::File::findFiles, false);
        EXPECT_EQ (recording.folder.getNumberOfChildFiles (juce::File::findFiles), files.size());
        for (const auto& file : files)
        {
            const auto copy = recording.folder.getChildFile (file.getFileName());
            EXPECT_EQ (sha256Of (copy), sha256Of (file)) << file.getFileName();
            if (file.hasFileExtension ("wav"))
                EXPECT_TRUE (soxReads (copy)) << file.getFileName();
        }
    }
    EXPECT_FALSE (musician.recordingProgress.empty());
    EXPECT_TRUE (logged ("Recording \"" + jam.getFileName() + "\" sent to \"Ben\""));
}

TEST_F (LoopbackFixture, AnUploadedSongArrivesInOrderWholeAndPlays)
{
    const auto mySong = makeTempFolder ("mysongs");
    const juce::Array<juce::File> files{ mySong.getChildFile ("drums.wav"), mySong.getChildFile ("bass.wav"),
                                         mySong.getChildFile ("keys.wav") };
    int samples = 400000;
    // The length goes up before each write: drums gets 410000 samples, bass 420000 and keys
    // 430000. Files that ended up under each other's names would show in the sample check below.
    for (const auto& file : files)
        ASSERT_TRUE (writeTestWav (file, samples += 10000, 110.0));

    server.onSongOffer = [this] (const juce::String& name, const juce::var& offer)
    {
        songOffers.emplace_back (name, offer);
        server.answerSongOffer (name, offer["offerId"].toString(), true);
    };
    ASSERT_TRUE (musician.connection.offerSongUpload ("Blue Night", files));
    // Each side reports the end of the upload for itself, so both are awaited before either is
    // looked at.
    ASSERT_TRUE (pumpUntil ([&] { return uploads.size() == 1 && musician.uploads.size() == 1; }, 60000));

    EXPECT_EQ (musician.uploadAnswers, std::vector<bool> ({ true }));
    EXPECT_TRUE (musician.uploads[0].first) << musician.uploads[0].second;
    const auto& upload = uploads[0];
    EXPECT_TRUE (upload.ok) << upload.error;
    EXPECT_EQ (upload.musician, "Ben");
    EXPECT_EQ (upload.songName, "Blue Night");
    const auto offerId = songOffers[0].second["offerId"].toString();
    // The host hands the upload over while the folder still has its .part name, unlike a received
    // recording, which has lost it by then.
    EXPECT_EQ (upload.folder, getDataFolder().getChildFile ("incoming").getChildFile (offerId + ".part"));
    ASSERT_EQ (upload.folder.getNumberOfChildFiles (juce::File::findFiles), files.size());
    // The order given differs from the alphabetical one, so names taken from a sorted folder
    // listing would be noticed.
    EXPECT_EQ (upload.fileNames, juce::StringArray ({ "drums.wav", "bass.wav", "keys.wav" }));

    for (int i = 0; i < files.size(); ++i)
    {
        const auto copy = upload.folder.getChildFile (files[i].getFileName());
        EXPECT_EQ (sha256Of (copy), sha256Of (files[i])) << files[i].getFileName();
        EXPECT_TRUE (soxReadsSamples (copy, 400000 + 10000 * (i + 1))) << files[i].getFileName();
        // Written one after the other, in the order the musician gave them.
        if (i > 0)
            EXPECT_LE (modified (upload.folder.getChildFile (files[i - 1].getFileName())), modified (copy));
    }
}
