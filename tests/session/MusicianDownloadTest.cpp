// The host's songs and their downloads on the musician's side: a real host's files arrive unchanged,
// the queue asks only for what is missing, and every way a download can fail ends the queue cleanly.

#include <sodium.h>

#include "MusicianSessionRig.h"
#include "SessionTestSupport.h"

using namespace tambrel::test;
using corvala::MessageType;

namespace
{
juce::String sha256Of (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData (bytes))
        return {};
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256 (digest, static_cast<const unsigned char*> (bytes.getData()), bytes.getSize());
    return juce::String::toHexString (digest, (int) sizeof (digest), 0);
}

/** Three short sox-made stems a scripted host offers as song "s1". */
std::vector<OfferedStem> threeStems()
{
    const auto folder = makeTempFolder ("offered");
    return { { "st1", makeSoxFile (folder, { "one.wav", 44100.0, 1, 4410 }) },
             { "st2", makeSoxFile (folder, { "two.wav", 44100.0, 1, 2205 }) },
             { "st3", makeSoxFile (folder, { "three.wav", 44100.0, 1, 8820 }) } };
}

juce::var oneSong (const std::vector<OfferedStem>& stems)
{
    return juce::Array<juce::var>{ songEntry ("s1", "Three Stems", 44100.0, stems) };
}
/** A musician signed in to a scripted host that offers "s1" with three stems. */
struct OfferedSong : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (rig.connectTo (host));
        ASSERT_TRUE (rig.offerSongs (host, oneSong (stems)));
    }

    /** Answers the requests for st2 and st3 in turn; the queue then ends with all three stems. */
    void serveTheLastTwoStems()
    {
        ASSERT_TRUE (serveStem (host, "s1", "st2", fileBytes (stems[1].file)));
        ASSERT_EQ (readStemRequest (host).stemId, "st3");
        ASSERT_TRUE (serveStem (host, "s1", "st3", fileBytes (stems[2].file)));
        ASSERT_TRUE (pumpUntil ([&] { return !rig.session->isDownloading(); }));
        EXPECT_EQ (rig.transferText(), "Download finished.");
        EXPECT_EQ (rig.session->getDownloads().findSong ("s1")->presentStemCount(), 3);
    }

    ScriptedHost host;
    MusicianRig rig;
    const std::vector<OfferedStem> stems = threeStems();
};
} // namespace

TEST (MusicianDownloads, StemsFromARealHostArriveByteForByte)
{
    auto host = makeHostSessionWithOneSong ("Night Drive");
    const auto port = startHostServer (*host);
    ASSERT_NE (port, 0);

    MusicianRig rig;
    rig.session->connectDirect ("Dana", "127.0.0.1", juce::String (port));
    ASSERT_TRUE (pumpUntil ([&] { return rig.session->getDownloads().getSongs().size() == 1; }));

    const auto song = rig.session->getDownloads().getSongs().getReference (0);
    ASSERT_EQ (song.stems.size(), 2);
    rig.session->downloadSong (song.id);
    EXPECT_TRUE (rig.session->isDownloading());
    ASSERT_TRUE (pumpUntil ([&] { return !rig.session->isDownloading(); }, 20000));
    EXPECT_EQ (rig.transferText(), "Download finished.");

    const juce::ScopedLock lock (host->getLibraryLock());
    const auto* original = host->getLibrary().findSong (song.id);
    ASSERT_NE (original, nullptr);
    for (const auto& stem : original->stems)
    {
        const auto copy = rig.session->getDownloads().stemFile (song.id, stem.id);
        EXPECT_TRUE (copy.existsAsFile()) << stem.name;
        EXPECT_EQ (sha256Of (copy), sha256Of (original->folder.getChildFile (stem.fileName))) << stem.name;
    }
    EXPECT_EQ (rig.session->getDownloads().findSong (song.id)->presentStemCount(), 2);
}

TEST_F (OfferedSong, OnlyMissingStemsAreRequestedAndTheLabelCountsWhatIsQueued)
{
    rig.placeStem ("s1", stems[1]);

    rig.session->downloadSong ("s1");
    for (const auto& [index, queued] : { std::pair<int, int> (0, 1), std::pair<int, int> (2, 0) })
    {
        const auto request = readStemRequest (host);
        EXPECT_EQ (request.stemId, stems[(size_t) index].id);
        const auto bytes = fileBytes (stems[(size_t) index].file);
        const auto half = (int) bytes.getSize() / 2;
        ASSERT_TRUE (host.send (
            MessageType::stemBegin,
            corvala::StemBeginMessage{ "s1", request.stemId, "x.wav", (juce::int64) bytes.getSize() }.toVar()));
        ASSERT_TRUE (host.sendData (MessageType::stemData, bytes.getData(), (size_t) half));
        const auto label = "Downloading... " + juce::String (half * 100 / (int) bytes.getSize()) + " %  (" +
                           juce::String (queued) + " more queued)";
        EXPECT_TRUE (pumpUntil ([&] { return rig.transferText() == label; })) << rig.transferText() << " / " << label;
        ASSERT_TRUE (host.sendData (MessageType::stemData, static_cast<const char*> (bytes.getData()) + half,
                                    bytes.getSize() - (size_t) half));
        ASSERT_TRUE (
            host.send (MessageType::stemEnd, corvala::StemEndMessage{ "s1", request.stemId, true, {} }.toVar()));
    }
    ASSERT_TRUE (pumpUntil ([&] { return !rig.session->isDownloading(); }));
    EXPECT_EQ (rig.transferText(), "Download finished.");
    EXPECT_TRUE (rig.transfers.contains ("Downloading one ..."));
    EXPECT_TRUE (rig.transfers.contains ("Downloading three ..."));
    EXPECT_FALSE (rig.transfers.contains ("Downloading two ..."));
    EXPECT_EQ (rig.session->getDownloads().findSong ("s1")->presentStemCount(), 3);
}

TEST_F (OfferedSong, AFailureMidQueueClearsItAndARetryAsksOnlyForWhatIsMissing)
{
    rig.session->downloadSong ("s1");
    ASSERT_EQ (readStemRequest (host).stemId, "st1");
    ASSERT_TRUE (serveStem (host, "s1", "st1", fileBytes (stems[0].file)));
    ASSERT_EQ (readStemRequest (host).stemId, "st2");
    ASSERT_TRUE (
        host.send (MessageType::stemEnd, corvala::StemEndMessage{ "s1", "st2", false, "File not found." }.toVar()));

    ASSERT_TRUE (pumpUntil ([&] { return !rig.session->isDownloading(); }));
    EXPECT_EQ (rig.transferText(), "Error: File not found.");
    EXPECT_EQ (corvala::MusicianSessionTestAccess::downloads (*rig.session).queuedCount(), 0);
    EXPECT_EQ (rig.session->getDownloads().findSong ("s1")->presentStemCount(), 1);

    // The queue is gone: a new "Download" starts again at the second stem.
    rig.session->downloadSong ("s1");
    EXPECT_EQ (readStemRequest (host).stemId, "st2");
}

TEST_F (OfferedSong, AStemEndingOkButNotAtItsListedSizeFailsTheQueue)
{
    rig.session->downloadSong ("s1");
    ASSERT_EQ (readStemRequest (host).stemId, "st1");
    // The host's transfer is complete in itself, but shorter than its song list said: its begin
    // gives it away before a byte is written.
    auto bytes = fileBytes (stems[0].file);
    bytes.setSize (bytes.getSize() - 10);
    ASSERT_TRUE (serveStem (host, "s1", "st1", bytes));

    ASSERT_TRUE (pumpUntil ([&] { return !rig.session->isDownloading(); }));
    EXPECT_EQ (rig.transferText(), "Error: The host announced " + juce::String ((int) bytes.getSize()) +
                                       " bytes for a stem the song list gives as " +
                                       juce::String (stems[0].file.getSize()) + " bytes.");
    EXPECT_EQ (rig.session->getDownloads().findSong ("s1")->presentStemCount(), 0);
    EXPECT_FALSE (rig.session->getDownloads().stemFile ("s1", "st1").exists());
}

TEST_F (OfferedSong, AStemNoLongerAtItsListedSizeWhenItEndsLeavesNoFile)
{
    rig.session->downloadSong ("s1");
    ASSERT_EQ (readStemRequest (host).stemId, "st1");
    const auto target = rig.session->getDownloads().stemFile ("s1", "st1");

    // A new list gives the stem another size while it is under way: what arrived is not that stem.
    auto list = oneSong (stems);
    list[0]["stems"][0].getDynamicObject()->setProperty ("fileSize", stems[0].file.getSize() + 10);
    ASSERT_TRUE (rig.offerSongs (host, list));
    ASSERT_TRUE (serveStem (host, "s1", "st1", fileBytes (stems[0].file)));

    ASSERT_TRUE (pumpUntil ([&] { return !rig.session->isDownloading(); }));
    EXPECT_EQ (rig.transferText(), "Download failed.");
    EXPECT_FALSE (target.exists());
}

TEST_F (OfferedSong, ARequestTheHostNeverAnswersTimesOut)
{
    rig.session->downloadSong ("s1");
    ASSERT_EQ (readStemRequest (host).stemId, "st1");

    rig.now += corvala::StemDownloadQueue::requestTimeoutMs;
    rig.session->tick();
    EXPECT_TRUE (rig.session->isDownloading()); // not yet: the limit itself is still waiting

    rig.now += 1;
    rig.session->tick();
    EXPECT_FALSE (rig.session->isDownloading());
    EXPECT_EQ (rig.transferText(), "Error: No answer from the host.");

    // A late answer changes nothing.
    ASSERT_TRUE (serveStem (host, "s1", "st1", fileBytes (stems[0].file)));
    pumpFor (200);
    EXPECT_EQ (rig.transferText(), "Error: No answer from the host.");
}

namespace
{
/** The late answer to a request given up for the stem that is asked for again. */
struct LateAnswer
{
    const char* label;
    bool whole;        // else the host sends less than it announced
    bool keptAsSecond; // the retry needs no second answer
};
} // namespace

TEST_F (OfferedSong, AfterATimeOutTheNextDownloadGoesOutAndOnlyAWholeLateAnswerIsKept)
{
    const LateAnswer cases[] = { { "whole", true, true }, { "cut short", false, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        rig.session->deleteDownload ("s1");
        rig.session->downloadSong ("s1");
        ASSERT_EQ (readStemRequest (host).stemId, "st1");
        rig.now += corvala::StemDownloadQueue::requestTimeoutMs + 1;
        rig.session->tick();
        ASSERT_EQ (rig.transferText(), "Error: No answer from the host.");

        // "Download" again: the request goes out although the first was never answered.
        rig.session->downloadSong ("s1");
        EXPECT_TRUE (rig.session->isDownloading()) << rig.transferText();
        ASSERT_EQ (readStemRequest (host).stemId, "st1");

        // The host answers both in order. A whole late answer is the stem asked for again; one that
        // is not whole is dropped, and the second answer is taken.
        const auto bytes = fileBytes (stems[0].file);
        if (c.whole)
        {
            ASSERT_TRUE (serveStem (host, "s1", "st1", bytes));
        }
        else
        {
            ASSERT_TRUE (
                host.send (MessageType::stemBegin,
                           corvala::StemBeginMessage{ "s1", "st1", "one.wav", (juce::int64) bytes.getSize() }.toVar()));
            ASSERT_TRUE (host.sendData (MessageType::stemData, bytes.getData(), bytes.getSize() / 2));
            ASSERT_TRUE (host.send (MessageType::stemEnd, corvala::StemEndMessage{ "s1", "st1", true, {} }.toVar()));
        }

        if (c.keptAsSecond)
        {
            ASSERT_EQ (readStemRequest (host).stemId, "st2");
            // The second answer comes late as well, with other bytes: it is not taken for st2.
            ASSERT_TRUE (serveStem (host, "s1", "st1", fileBytes (stems[1].file)));
        }
        else
        {
            ASSERT_TRUE (rig.sync (host));
            EXPECT_EQ (rig.session->getDownloads().findSong ("s1")->presentStemCount(), 0);
            ASSERT_TRUE (serveStem (host, "s1", "st1", bytes));
            ASSERT_EQ (readStemRequest (host).stemId, "st2");
        }

        serveTheLastTwoStems();
        if (HasFatalFailure())
            return;
        for (size_t i = 0; i < stems.size(); ++i)
            EXPECT_EQ (sha256Of (rig.session->getDownloads().stemFile ("s1", stems[i].id)), sha256Of (stems[i].file))
                << i;
    }
}

TEST_F (OfferedSong, AGivenUpStemStillArrivingKeepsTheNextRequestWaiting)
{
    rig.session->downloadSong ("s1");
    ASSERT_EQ (readStemRequest (host).stemId, "st1");
    rig.now += corvala::StemDownloadQueue::requestTimeoutMs + 1;
    rig.session->tick();
    ASSERT_EQ (rig.transferText(), "Error: No answer from the host.");

    // The first stem came another way: the retry asks for the second, while the host is still busy
    // with the first and sends it slowly, each piece well inside the time-out but all of it beyond.
    rig.placeStem ("s1", stems[0]);
    rig.session->downloadSong ("s1");
    ASSERT_EQ (readStemRequest (host).stemId, "st2");

    const auto late = fileBytes (stems[0].file);
    const auto third = late.getSize() / 3;
    const std::function<bool()> pieces[] = {
        [&]
        {
            return host.send (
                MessageType::stemBegin,
                corvala::StemBeginMessage{ "s1", "st1", "one.wav", (juce::int64) late.getSize() }.toVar());
        },
        [&] { return host.sendData (MessageType::stemData, late.getData(), third); },
        [&] { return host.sendData (MessageType::stemData, static_cast<const char*> (late.getData()) + third, third); },
        [&]
        {
            return host.sendData (MessageType::stemData, static_cast<const char*> (late.getData()) + 2 * third,
                                  late.getSize() - 2 * third);
        },
        [&] {
            return host.send (MessageType::stemEnd, corvala::StemEndMessage{ "s1", "st1", true, {} }.toVar());
        },
    };
    for (const auto& piece : pieces)
    {
        ASSERT_TRUE (piece());
        ASSERT_TRUE (rig.sync (host));
        rig.now += corvala::StemDownloadQueue::requestTimeoutMs - 1000;
        rig.session->tick();
        ASSERT_TRUE (rig.session->isDownloading()) << rig.transferText();
    }

    // Its own answer then arrives, and the queue goes on.
    serveTheLastTwoStems();
}

TEST_F (OfferedSong, DeleteRemovesTheFilesAndKeepsASongTheHostStillOffers)
{
    for (const auto& stem : stems)
        rig.placeStem ("s1", stem);
    const auto folder = rig.session->getDownloads().findSong ("s1")->folder;
    ASSERT_EQ (rig.session->getDownloads().findSong ("s1")->presentStemCount(), 3);

    rig.session->deleteDownload ("s1");
    EXPECT_FALSE (folder.getChildFile ("one.wav").exists());
    const auto* kept = rig.session->getDownloads().findSong ("s1");
    ASSERT_NE (kept, nullptr);
    EXPECT_EQ (kept->presentStemCount(), 0);
    EXPECT_EQ (kept->stems.size(), 3);
    EXPECT_EQ (rig.transferText(), "\"Three Stems\" deleted locally.");
}

namespace
{
/** The sub-folders of the downloads folder: one per song kept. */
juce::StringArray songFolders (const juce::File& root)
{
    juce::StringArray names;
    for (const auto& entry :
         juce::RangedDirectoryIterator (root.getChildFile ("downloads"), false, "*", juce::File::findDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (true);
    return names;
}

/** The song list of oneSong with the song under another name. */
juce::var renamedSong (const std::vector<OfferedStem>& stems)
{
    return juce::Array<juce::var>{ songEntry ("s1", "Renamed On The Host", 44100.0, stems) };
}
} // namespace

TEST_F (OfferedSong, ADownloadedSongIsListedAfterARestartWithoutHostAndKeepsItsFolderWhenRenamed)
{
    rig.session->downloadSong ("s1");
    for (const auto& stem : stems)
    {
        ASSERT_EQ (readStemRequest (host).stemId, stem.id);
        ASSERT_TRUE (serveStem (host, "s1", stem.id, fileBytes (stem.file)));
    }
    ASSERT_TRUE (pumpUntil ([&] { return !rig.session->isDownloading(); }));
    ASSERT_EQ (rig.transferText(), "Download finished.");
    const auto folders = songFolders (rig.root);
    ASSERT_EQ (folders.size(), 1);

    // Closed and started again, with no host to send a song list.
    rig.session.reset();
    {
        MusicianRig again ({ fixedDevice (48000.0, 480), false, rig.root });
        const auto* song = again.session->getDownloads().findSong ("s1");
        ASSERT_NE (song, nullptr) << "the download is not listed after a restart";
        EXPECT_EQ (song->name, "Three Stems");
        EXPECT_EQ (song->stems.size(), 3);
        EXPECT_EQ (song->presentStemCount(), 3);

        // The host renamed the song meanwhile: the name follows, the files stay where they are.
        ScriptedHost renamingHost;
        ASSERT_TRUE (again.connectTo (renamingHost));
        ASSERT_TRUE (again.offerSongs (renamingHost, renamedSong (stems)));
        song = again.session->getDownloads().findSong ("s1");
        ASSERT_NE (song, nullptr);
        EXPECT_EQ (song->name, "Renamed On The Host");
        EXPECT_EQ (song->presentStemCount(), 3);
        EXPECT_EQ (songFolders (rig.root), folders);
    }
}

TEST_F (OfferedSong, StemsKeptWithoutSongJsonAreTakenOverWhenTheHostRenamedTheSong)
{
    // What an earlier version left: the stems in their folder, and no song.json beside them.
    for (const auto& stem : stems)
        rig.placeStem ("s1", stem);
    const auto folder = rig.session->getDownloads().findSong ("s1")->folder;
    folder.getChildFile ("song.json").deleteFile();
    rig.session.reset();

    MusicianRig again ({ fixedDevice (48000.0, 480), false, rig.root });
    EXPECT_EQ (again.session->getDownloads().findSong ("s1"), nullptr);
    ScriptedHost renamingHost;
    ASSERT_TRUE (again.connectTo (renamingHost));
    ASSERT_TRUE (again.offerSongs (renamingHost, renamedSong (stems)));

    const auto* song = again.session->getDownloads().findSong ("s1");
    ASSERT_NE (song, nullptr);
    EXPECT_EQ (song->folder, folder);
    EXPECT_EQ (song->presentStemCount(), 3);
    EXPECT_EQ (songFolders (rig.root), juce::StringArray (folder.getFileName()));
    EXPECT_TRUE (folder.getChildFile ("song.json").existsAsFile());
}
