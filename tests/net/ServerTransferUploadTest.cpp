// Songs uploaded to the host's server by scripted musicians: offers and answers, a whole upload into
// its part folder, and a table of hostile or broken uploads that must leave nothing behind.

#include "net/wire/Messages.h"
#include "ServerTransferFixture.h"
#include "storage/Settings.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
juce::String offerIdFor (int n)
{
    return juce::String::toHexString (n).paddedLeft ('0', 32);
}

juce::File incomingFolder()
{
    return getDataFolder().getChildFile ("incoming");
}

bool offerSong (ScriptedMusician& musician, const juce::String& offerId, const juce::String& name,
                juce::int64 totalBytes = 1000, int numFiles = 1)
{
    return musician.send (
        number (MessageType::songOffer),
        object ({ { "offerId", offerId }, { "name", name }, { "numFiles", numFiles }, { "totalBytes", totalBytes } }));
}

/** The bytes of every file under folder, added up. */
juce::int64 bytesUnder (const juce::File& folder)
{
    juce::int64 total = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        total += entry.getFileSize();
    return total;
}

/** Sends one whole file: begin, its bytes in chunks, end. */
bool uploadFile (ScriptedMusician& musician, const juce::String& offerId, const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    if (!musician.sendBegin (MessageType::uploadFileBegin, "offerId", offerId, file.getFileName(),
                             (juce::int64) bytes.getSize()))
        return false;

    for (size_t at = 0; at < bytes.getSize(); at += (size_t) transferChunkSize)
    {
        const auto n = juce::jmin (bytes.getSize() - at, (size_t) transferChunkSize);
        if (!musician.sendRaw (number (MessageType::uploadFileData), static_cast<const char*> (bytes.getData()) + at,
                               (int) n))
            return false;
    }

    return musician.send (number (MessageType::uploadFileEnd),
                          object ({ { "offerId", offerId }, { "fileName", file.getFileName() }, { "ok", true } }));
}

bool uploadDone (ScriptedMusician& musician, const juce::String& offerId, bool ok, const juce::String& error = {})
{
    return musician.send (number (MessageType::uploadDone),
                          object ({ { "offerId", offerId }, { "ok", ok }, { "error", error } }));
}

SongOfferAnswerMessage readAnswer (ScriptedMusician& musician)
{
    Message message;
    if (!musician.next (message) || message.type != number (MessageType::songOfferAnswer))
        return { "no answer", false };
    return SongOfferAnswerMessage::fromVar (payloadJson (message));
}
} // namespace

TEST_F (TransferFixture, AnAcceptedUploadArrivesWholeInItsPartFolder)
{
    const auto source = makeTempFolder ("mysong");
    ASSERT_TRUE (writeTestWav (source.getChildFile ("drums.wav"), 300000, 220.0)); // three chunks and more
    ASSERT_TRUE (writeTestWav (source.getChildFile ("bass.wav"), 20000, 110.0));
    const auto offerId = offerIdFor (1);

    ScriptedMusician anna;
    ASSERT_TRUE (anna.join (port, "Anna"));
    const auto songBytes = source.getChildFile ("drums.wav").getSize() + source.getChildFile ("bass.wav").getSize();
    ASSERT_TRUE (offerSong (anna, offerId, "  Blue Night ", songBytes, 2));
    ASSERT_TRUE (pumpUntil ([&] { return songOffers.size() == 1; }));
    EXPECT_EQ (songOffers[0].first, "Anna");
    EXPECT_EQ (songOffers[0].second["offerId"].toString(), offerId);

    EXPECT_FALSE (server.answerSongOffer ("Cleo", offerId, true));
    EXPECT_FALSE (server.answerSongOffer ("Anna", offerIdFor (2), true));
    ASSERT_TRUE (server.answerSongOffer ("ANNA", offerId, true));
    const auto answer = readAnswer (anna);
    EXPECT_EQ (answer.offerId, offerId);
    EXPECT_TRUE (answer.accept);

    ASSERT_TRUE (uploadFile (anna, offerId, source.getChildFile ("drums.wav")));
    // A second offer while this upload runs is turned down at once.
    ASSERT_TRUE (offerSong (anna, offerIdFor (3), "Other"));
    const auto refused = readAnswer (anna);
    EXPECT_EQ (refused.offerId, offerIdFor (3));
    EXPECT_FALSE (refused.accept);
    ASSERT_TRUE (uploadFile (anna, offerId, source.getChildFile ("bass.wav")));
    ASSERT_TRUE (uploadDone (anna, offerId, true));

    ASSERT_TRUE (pumpUntil ([&] { return uploads.size() == 1; }));
    const auto& upload = uploads[0];
    EXPECT_EQ (upload.musician, "Anna");
    EXPECT_EQ (upload.songName, "Blue Night");
    EXPECT_TRUE (upload.ok);
    EXPECT_EQ (upload.error, "");
    EXPECT_EQ (upload.folder, incomingFolder().getChildFile (offerId + ".part"));
    EXPECT_EQ (upload.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    // In the order the files began, which the name order would get wrong.
    EXPECT_EQ (upload.fileNames, juce::StringArray ({ "drums.wav", "bass.wav" }));
    EXPECT_EQ (sha256Of (upload.folder.getChildFile ("drums.wav")), sha256Of (source.getChildFile ("drums.wav")));
    EXPECT_EQ (sha256Of (upload.folder.getChildFile ("bass.wav")), sha256Of (source.getChildFile ("bass.wav")));
    EXPECT_TRUE (soxReadsSamples (upload.folder.getChildFile ("drums.wav"), 300000));
    EXPECT_TRUE (soxReadsSamples (upload.folder.getChildFile ("bass.wav"), 20000));
    EXPECT_EQ (songOffers.size(), 1u);

    // The finished offer is gone, and the folder now belongs to the host view.
    EXPECT_FALSE (server.answerSongOffer ("Anna", offerId, true));
    anna.socket.close();
    ASSERT_TRUE (logged ("\"Anna\" disconnected"));
    server.stop();
    EXPECT_TRUE (upload.folder.getChildFile ("drums.wav").existsAsFile());
}

TEST_F (TransferFixture, DeclinedFailedAndUnbegunUploadsKeepNothing)
{
    const auto source = makeTempFolder ("mysong");
    ASSERT_TRUE (writeTestWav (source.getChildFile ("a.wav"), 1000, 440.0));

    ScriptedMusician anna;
    ASSERT_TRUE (anna.join (port, "Anna"));

    // A song without a name is no offer.
    ASSERT_TRUE (offerSong (anna, offerIdFor (1), "   "));
    ASSERT_TRUE (anna.sync());
    pumpFor (50);
    EXPECT_TRUE (songOffers.empty());

    // Declined: answered, forgotten, and its files are not taken.
    ASSERT_TRUE (offerSong (anna, offerIdFor (2), "Declined"));
    ASSERT_TRUE (pumpUntil ([&] { return songOffers.size() == 1; }));
    ASSERT_TRUE (server.answerSongOffer ("Anna", offerIdFor (2), false));
    EXPECT_FALSE (readAnswer (anna).accept);
    EXPECT_FALSE (server.answerSongOffer ("Anna", offerIdFor (2), true));
    ASSERT_TRUE (uploadFile (anna, offerIdFor (2), source.getChildFile ("a.wav")));
    ASSERT_TRUE (uploadDone (anna, offerIdFor (2), true));

    // Accepted, but the musician reports failure: the folder goes, the failure is reported.
    ASSERT_TRUE (offerSong (anna, offerIdFor (4), "Failed", source.getChildFile ("a.wav").getSize()));
    ASSERT_TRUE (pumpUntil ([&] { return songOffers.size() == 2; }));
    ASSERT_TRUE (server.answerSongOffer ("Anna", offerIdFor (4), true));
    EXPECT_TRUE (readAnswer (anna).accept);
    ASSERT_TRUE (uploadFile (anna, offerIdFor (4), source.getChildFile ("a.wav")));
    ASSERT_TRUE (uploadDone (anna, offerIdFor (4), false, "Could not open b.wav"));
    ASSERT_TRUE (pumpUntil ([&] { return uploads.size() == 1; }));
    EXPECT_FALSE (uploads[0].ok);
    EXPECT_EQ (uploads[0].error, "Could not open b.wav");
    EXPECT_EQ (uploads[0].folder, juce::File());
    EXPECT_TRUE (uploads[0].fileNames.isEmpty());
    EXPECT_EQ (uploads[0].songName, "Failed");

    // Accepted, but done before any file began: nothing is reported and the offer is forgotten.
    ASSERT_TRUE (offerSong (anna, offerIdFor (5), "Unbegun"));
    ASSERT_TRUE (pumpUntil ([&] { return songOffers.size() == 3; }));
    ASSERT_TRUE (server.answerSongOffer ("Anna", offerIdFor (5), true));
    EXPECT_TRUE (readAnswer (anna).accept);
    ASSERT_TRUE (uploadDone (anna, offerIdFor (5), true));
    ASSERT_TRUE (anna.sync());
    pumpFor (50);
    EXPECT_EQ (uploads.size(), 1u);
    EXPECT_FALSE (server.answerSongOffer ("Anna", offerIdFor (5), true));

    EXPECT_EQ (incomingFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (TransferFixture, HostileUploadsAreRefusedAndTouchNothingOutsideTheirFolder)
{
    const auto dataFolder = getDataFolder();
    const Sentinels sentinels ({ dataFolder.getParentDirectory().getChildFile ("sentinel.txt"),
                                 dataFolder.getChildFile ("sentinel.txt"),
                                 incomingFolder().getChildFile ("sentinel.txt") });
    const auto source = makeTempFolder ("mysong");
    ASSERT_TRUE (writeTestWav (source.getChildFile ("a.wav"), 1000, 440.0));
    const auto tooLarge = (juce::int64) (2LL << 30) + 1;

    using Script = std::function<void (ScriptedMusician&, const juce::String& offerId)>;
    const auto acceptOffer = [this] (ScriptedMusician& musician, const juce::String& offerId,
                                     juce::int64 totalBytes = 1000, int numFiles = 1)
    {
        const auto before = songOffers.size();
        ASSERT_TRUE (offerSong (musician, offerId, "Song", totalBytes, numFiles));
        ASSERT_TRUE (pumpUntil ([&] { return songOffers.size() == before + 1; }));
        ASSERT_TRUE (server.answerSongOffer (songOffers.back().first, offerId, true));
        EXPECT_TRUE (readAnswer (musician).accept);
    };
    const auto badName = [&] (const char* fileName) -> Script
    {
        return [&, fileName] (ScriptedMusician& musician, const juce::String& offerId)
        {
            acceptOffer (musician, offerId);
            musician.sendBegin (MessageType::uploadFileBegin, "offerId", offerId, fileName, 9);
            musician.sendRaw (number (MessageType::uploadFileData), "overwrite", 9);
            uploadDone (musician, offerId, true);
        };
    };

    struct Case
    {
        const char* name;
        Script script;
        const char* reportedError; // nullptr: nothing may be reported
        const char* logText;
    };
    const Case cases[] = {
        { "file name ..", badName (".."), "Refused the file name \"..\".", "Refused the file name \"..\"." },
        { "file name .", badName ("."), "Refused the file name \".\".", "Refused the file name \".\"." },
        { "empty file name", badName (""), "Refused the file name \"\".", "Refused the file name \"\"." },
        { "file name a/b", badName ("a/b"), "Refused the file name \"a/b\".", "Refused the file name \"a/b\"." },
        { "file name ../sentinel.txt", badName ("../sentinel.txt"), "Refused the file name \"../sentinel.txt\".",
          "Refused the file name \"../sentinel.txt\"." },
        { "announced past the size limit",
          [&] (ScriptedMusician& musician, const juce::String& offerId)
          {
              acceptOffer (musician, offerId);
              musician.sendBegin (MessageType::uploadFileBegin, "offerId", offerId, "a.wav", tooLarge);
              musician.sendRaw (number (MessageType::uploadFileData), "data", 4);
              uploadDone (musician, offerId, true);
          },
          "The song is larger than the upload limit of 2 GiB.", "larger than the upload limit" },
        { "offered past the size limit",
          [&] (ScriptedMusician& musician, const juce::String& offerId)
          {
              const auto offersBefore = songOffers.size();
              offerSong (musician, offerId, "Huge", tooLarge);
              EXPECT_FALSE (readAnswer (musician).accept);
              uploadFile (musician, offerId, source.getChildFile ("a.wav"));
              uploadDone (musician, offerId, true);
              ASSERT_TRUE (musician.sync());
              pumpFor (50);
              EXPECT_EQ (songOffers.size(), offersBefore);
          },
          nullptr, "it is larger than the upload limit of 2 GiB." },
        { "shorter than announced",
          [&] (ScriptedMusician& musician, const juce::String& offerId)
          {
              acceptOffer (musician, offerId);
              musician.sendBegin (MessageType::uploadFileBegin, "offerId", offerId, "a.wav", 10);
              musician.sendRaw (number (MessageType::uploadFileData), "short", 5);
              uploadDone (musician, offerId, true);
          },
          "The file a.wav did not arrive whole.", "did not arrive whole" },
        { "a folder in the way",
          [&] (ScriptedMusician& musician, const juce::String& offerId)
          {
              acceptOffer (musician, offerId, source.getChildFile ("a.wav").getSize() + 4, 2);
              uploadFile (musician, offerId, source.getChildFile ("a.wav"));
              ASSERT_TRUE (musician.sync());
              const auto part = incomingFolder().getChildFile (offerId + ".part");
              ASSERT_TRUE (part.getChildFile ("b.wav").getChildFile ("x").create().wasOk());
              musician.sendBegin (MessageType::uploadFileBegin, "offerId", offerId, "b.wav", 4);
              musician.sendRaw (number (MessageType::uploadFileData), "data", 4);
              uploadDone (musician, offerId, true);
          },
          "Could not write b.wav", "Could not write b.wav" },
        { "offer id of 31 characters",
          [&] (ScriptedMusician& musician, const juce::String& offerId)
          {
              const auto offersBefore = songOffers.size();
              const auto shortId = offerId.substring (1);
              offerSong (musician, shortId, "Song");
              ASSERT_TRUE (musician.sync());
              pumpFor (50);
              EXPECT_EQ (songOffers.size(), offersBefore);
              EXPECT_FALSE (server.answerSongOffer (musician.name, shortId, true));
              uploadFile (musician, shortId, source.getChildFile ("a.wav"));
              uploadDone (musician, shortId, true);
          },
          nullptr, "is not a valid offer id." },
        { "files for an offer never accepted",
          [&] (ScriptedMusician& musician, const juce::String& offerId)
          {
              offerSong (musician, offerId, "Song");
              uploadFile (musician, offerId, source.getChildFile ("a.wav"));
              uploadDone (musician, offerId, true);
          },
          nullptr, "for a song offer that was not accepted" },
    };

    int n = 100;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto offerId = offerIdFor (++n);
        const auto uploadsBefore = uploads.size();
        log.clear();
        {
            ScriptedMusician musician;
            musician.name = "M" + juce::String (n);
            ASSERT_TRUE (musician.join (port, musician.name));
            c.script (musician, offerId);
            ASSERT_TRUE (musician.sync());
        }

        EXPECT_TRUE (logged (c.logText)) << log.joinIntoString ("\n");
        if (c.reportedError != nullptr)
        {
            ASSERT_TRUE (pumpUntil ([&] { return uploads.size() == uploadsBefore + 1; }));
            EXPECT_FALSE (uploads.back().ok);
            EXPECT_EQ (uploads.back().error, c.reportedError);
            EXPECT_EQ (uploads.back().folder, juce::File());
        }
        else
        {
            pumpFor (50);
            EXPECT_EQ (uploads.size(), uploadsBefore);
        }

        EXPECT_EQ (sentinels.damaged(), "");
        const auto left = incomingFolder().findChildFiles (juce::File::findFilesAndDirectories, false);
        EXPECT_EQ (left.size(), 1) << left.getLast().getFullPathName();
    }
}

TEST_F (TransferFixture, AnUploadStaysWithinTheOfferTheHostAccepted)
{
    constexpr juce::int64 mib = 1024 * 1024;
    struct SentFile
    {
        juce::int64 announced, sent;
    };
    struct Row
    {
        const char* label;
        int offeredFiles;
        juce::int64 offeredBytes;
        std::vector<SentFile> files;
        juce::String error; // empty: taken whole
    };
    const std::vector<Row> rows = {
        { "exactly the offer", 2, 300005, { { 300000, 300000 }, { 5, 5 } }, {} },
        { "a file announced past the offer's total",
          1,
          1000,
          { { 32 * mib, 32 * mib } },
          "The musician sent more than the 1000 bytes it offered." },
        { "data past its file's announced size",
          1,
          1000,
          { { 1000, 32 * mib } },
          "The musician sent more of f0.wav than it announced." },
        { "200 files for one, within the total", 1, 1000, std::vector<SentFile> (200, { 5, 5 }),
          "The musician sent more files than the 1 it offered." },
    };
    const juce::MemoryBlock chunk ((size_t) transferChunkSize, true);

    ScriptedMusician anna;
    ASSERT_TRUE (anna.join (port, "Anna"));
    int n = 200;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        const auto offerId = offerIdFor (++n);
        const auto uploadsBefore = uploads.size();
        ASSERT_TRUE (offerSong (anna, offerId, "Song", row.offeredBytes, row.offeredFiles));
        ASSERT_TRUE (pumpUntil ([&] { return !songOffers.empty() && songOffers.back().second["offerId"] == offerId; }));
        ASSERT_TRUE (server.answerSongOffer ("Anna", offerId, true));
        ASSERT_TRUE (readAnswer (anna).accept);

        // Sampled between chunks, once the host has handled each.
        juce::int64 most = 0;
        for (size_t i = 0; i < row.files.size(); ++i)
        {
            const auto fileName = "f" + juce::String ((int) i) + ".wav";
            ASSERT_TRUE (
                anna.sendBegin (MessageType::uploadFileBegin, "offerId", offerId, fileName, row.files[i].announced));
            for (juce::int64 sent = 0; sent < row.files[i].sent;)
            {
                const auto size = (int) juce::jmin (row.files[i].sent - sent, (juce::int64) chunk.getSize());
                ASSERT_TRUE (anna.sendRaw (number (MessageType::uploadFileData), chunk.getData(), size));
                ASSERT_TRUE (anna.sync());
                most = juce::jmax (most, bytesUnder (incomingFolder()));
                sent += size;
            }
            ASSERT_TRUE (anna.send (number (MessageType::uploadFileEnd),
                                    object ({ { "offerId", offerId }, { "fileName", fileName }, { "ok", true } })));
        }
        ASSERT_TRUE (uploadDone (anna, offerId, true));
        ASSERT_TRUE (pumpUntil ([&] { return uploads.size() == uploadsBefore + 1; }));

        const auto upload = uploads.back();
        EXPECT_LE (most, row.offeredBytes);
        EXPECT_EQ (upload.ok, row.error.isEmpty());
        EXPECT_EQ (upload.error, row.error);
        if (row.error.isEmpty())
        {
            EXPECT_EQ (upload.fileNames, juce::StringArray ({ "f0.wav", "f1.wav" }));
            EXPECT_EQ (bytesUnder (upload.folder), row.offeredBytes);
            upload.folder.deleteRecursively();
        }
        else
        {
            EXPECT_EQ (upload.folder, juce::File());
            EXPECT_TRUE (upload.fileNames.isEmpty());
        }
        EXPECT_EQ (incomingFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        for (const auto& left : incomingFolder().findChildFiles (juce::File::findFilesAndDirectories, false))
            left.deleteRecursively(); // the next row starts from an empty folder whatever this one left
    }
}
