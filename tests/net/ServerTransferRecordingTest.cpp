// Recordings offered by the host's server and sent to scripted musicians: who gets an offer and what
// it says, the queue of accepted recordings, answers that must have no effect, and failures.

#include <string>

#include "net/wire/Messages.h"
#include "ServerTransferFixture.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
/** A recording folder with files of the given sizes and, when not void, a meta.json. */
juce::File makeRecording (const juce::File& parent, const juce::String& name,
                          std::initializer_list<std::pair<const char*, int>> files, const juce::var& meta = {})
{
    const auto folder = parent.getChildFile (name);
    folder.createDirectory();
    // Each file gets a seed of its own, so that files of equal size still differ and a mix-up
    // shows in the hash. meta.json is written last, and not at all when meta is void, the default.
    int seed = 10;
    for (const auto& file : files)
        writeTestBytes (folder.getChildFile (file.first), file.second, seed++);
    if (!meta.isVoid())
        folder.getChildFile ("meta.json").replaceWithText (juce::JSON::toString (meta));
    return folder;
}

/** What one recording transfer brought, file by file. */
struct ReceivedRecording
{
    juce::String recId;
    std::vector<FileBeginMessage> begins;
    std::map<juce::String, juce::MemoryBlock> files;
    juce::StringArray ends;
    TransferDoneMessage done;
};

/** Reads one recording up to its recordingDone; onFileEnd runs after each recordingFileEnd. */
bool readRecording (ScriptedMusician& musician, ReceivedRecording& received,
                    const std::function<void()>& onFileEnd = {})
{
    // Messages of other types are read and passed over, so offers still unread do no harm here.
    // False means the messages ran out before recordingDone.
    Message message;
    juce::String current;
    while (musician.next (message))
    {
        if (message.type == number (MessageType::recordingFileBegin))
        {
            received.begins.push_back (FileBeginMessage::fromVar (payloadJson (message), TransferKind::recording));
            received.recId = received.begins.back().transferId;
            current = received.begins.back().fileName;
            // Makes the entry even when no data follows, so an empty file is counted too. Data
            // messages are taken without a name; their bytes go to the file whose begin came last.
            received.files[current].setSize (0);
        }
        else if (message.type == number (MessageType::recordingFileData))
        {
            received.files[current].append (message.payload.getData(), message.payload.getSize());
        }
        else if (message.type == number (MessageType::recordingFileEnd))
        {
            const auto end = FileEndMessage::fromVar (payloadJson (message), TransferKind::recording);
            EXPECT_TRUE (end.ok);
            EXPECT_EQ (end.transferId, received.recId);
            received.ends.add (end.fileName);
            if (onFileEnd)
                onFileEnd();
        }
        else if (message.type == number (MessageType::recordingDone))
        {
            received.done = TransferDoneMessage::fromVar (payloadJson (message), TransferKind::recording);
            return true;
        }
    }
    return false;
}

// True means that the answer went out, not that the host acted on it. The recId is passed on
// unchecked, so tests can also name recordings that were not offered.
bool answer (ScriptedMusician& musician, const juce::String& recId, bool accept)
{
    return musician.send (number (MessageType::recordingAnswer), object ({ { "recId", recId }, { "accept", accept } }));
}

// Takes one message from the stream. A message of another type is used up as well and gives a
// default offer, which then fails the caller's comparisons.
RecordingOfferMessage readOffer (ScriptedMusician& musician)
{
    Message message;
    if (!musician.next (message) || message.type != number (MessageType::recordingOffer))
        return {};
    return RecordingOfferMessage::fromVar (payloadJson (message));
}

/** The received copy of every file of folder equals the host's. */
void expectSameFiles (const ReceivedRecording& received, const juce::File& folder)
{
    // Files are matched by the name in their begin message, since the order of findChildFiles need
    // not be the order they were sent in. The count is asserted first because begins is indexed up
    // to it; a failure ends just this helper, not the test that called it.
    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (received.files.size(), (size_t) files.size());
    for (int i = 0; i < files.size(); ++i)
    {
        const auto& begin = received.begins[(size_t) i];
        EXPECT_EQ (begin.fileIndex, i);
        EXPECT_EQ (begin.numFiles, files.size());
        const auto& bytes = received.files.at (begin.fileName);
        EXPECT_EQ (begin.fileSize, (juce::int64) bytes.getSize());
        EXPECT_EQ (sha256Hex (bytes.getData(), bytes.getSize()), sha256Of (folder.getChildFile (begin.fileName)))
            << begin.fileName;
    }
    EXPECT_EQ (received.ends.size(), files.size());
}
} // namespace

TEST_F (TransferFixture, RecordingOffersReachTheMusiciansMeantAndSumUpTheFolder)
{
    const auto recordings = makeTempFolder ("recordings");
    const auto withMeta = makeRecording (recordings, "Blue Night_2026-12-14_20-05-09",
                                         { { "take_anna.wav", 1000 }, { "stem_01_bass.wav", 3000 } },
                                         object ({ { "song", "Blue Night" }, { "date", "2026-12-14 20:05" } }));
    withMeta.getChildFile ("sub").createDirectory();
    withMeta.getChildFile ("sub/ignored.wav").replaceWithText ("not part of the recording");
    // Taken from the disk because the length of the JSON text depends on how it is formatted. The
    // offer then counts three files, the two WAV files and meta.json, with 1000 + 3000 + metaSize
    // bytes; the subfolder adds nothing.
    const auto metaSize = (int) withMeta.getChildFile ("meta.json").getSize();
    const auto withoutMeta = makeRecording (recordings, "take-two", { { "mix.wav", 500 } });
    const auto empty = makeRecording (recordings, "empty", {});

    ScriptedMusician anna, ben;
    ASSERT_TRUE (anna.join (port, "Anna"));
    ASSERT_TRUE (ben.join (port, "Ben"));

    // An empty name means everyone signed in, and the result is the number of musicians who were
    // sent the offer.
    EXPECT_EQ (server.offerRecording ({}, withMeta), 2);
    for (auto* musician : { &anna, &ben })
    {
        const auto offer = readOffer (*musician);
        EXPECT_EQ (offer.recId, "Blue Night_2026-12-14_20-05-09");
        EXPECT_EQ (offer.song, "Blue Night");
        EXPECT_EQ (offer.date, "2026-12-14 20:05");
        EXPECT_EQ (offer.numFiles, 3);
        EXPECT_EQ (offer.totalBytes, 4000 + metaSize);
    }

    // By name, ignoring case; without meta.json the song is the folder's name.
    EXPECT_EQ (server.offerRecording ("BEN", withoutMeta), 1);
    const auto offer = readOffer (ben);
    EXPECT_EQ (offer.song, "take-two");
    EXPECT_EQ (offer.date, "");
    EXPECT_EQ (offer.totalBytes, 500);

    // Nobody of that name, or nothing to offer: nothing is sent.
    EXPECT_EQ (server.offerRecording ("Cleo", withMeta), 0);
    EXPECT_EQ (server.offerRecording ({}, empty), 0);

    // Automatic offers go only to who asked for them.
    ASSERT_TRUE (ben.send (number (MessageType::autoReceive), object ({ { "autoReceive", true } })));
    // The host must have taken in the setting before the automatic offer is made, or the count
    // could come out as 0 instead of 1.
    ASSERT_TRUE (ben.sync());
    EXPECT_EQ (server.autoSendRecording (withoutMeta), 1);
    EXPECT_EQ (readOffer (ben).recId, "take-two");
    EXPECT_TRUE (anna.sync());
}

TEST_F (TransferFixture, ARecordingWhoseMetaJsonIsHostileIsOfferedUnderItsFolderName)
{
    // A received recording's meta.json that once overflowed the stack of whoever read it.
    const auto recordings = makeTempFolder ("recordings");
    const auto folder = makeRecording (recordings, "Received", { { "take_anna.wav", 1000 } });
    // The single quote after the colon is the ninth byte, and strict JSON has no such quotes. This
    // is the byte 9 of the log line expected below, so reading stops long before the brackets.
    std::string hostile = R"({"song":'"',"tracks":)";
    // Fills up to 200000 bytes in all: 21 of text and 199979 opening brackets. The file still
    // belongs to the recording, so its full size goes into totalBytes.
    hostile.resize (200000, '[');
    ASSERT_TRUE (folder.getChildFile ("meta.json").replaceWithData (hostile.data(), hostile.size()));

    ScriptedMusician anna;
    ASSERT_TRUE (anna.join (port, "Anna"));
    LogCapture log;
    ASSERT_EQ (server.offerRecording ("Anna", folder), 1);

    const auto offer = readOffer (anna);
    EXPECT_EQ (offer.recId, "Received");
    EXPECT_EQ (offer.song, "Received");
    EXPECT_EQ (offer.totalBytes, 1000 + 200000);
    EXPECT_EQ (
        log.countStartingWith ("Skipped " + folder.getFullPathName() + ": its meta.json is not strict JSON at byte 9"),
        1);
    EXPECT_TRUE (anna.sync());
}

TEST_F (TransferFixture, AcceptedRecordingsAreSentWholeInTheOrderAccepted)
{
    const auto recordings = makeTempFolder ("recordings");
    const auto first = makeRecording (recordings, "first", { { "take_anna.wav", 600000 }, { "meta.json", 200 } });
    const auto second = makeRecording (recordings, "second", { { "mix.wav", 0 }, { "take_ben.wav", 300000 } });

    ScriptedMusician anna;
    ASSERT_TRUE (anna.join (port, "Anna"));
    ASSERT_EQ (server.offerRecording ("Anna", first), 1);
    ASSERT_EQ (server.offerRecording ("Anna", second), 1);
    readOffer (anna);
    readOffer (anna);

    // Accepted back to back: both go out, one after the other, in the order accepted.
    ASSERT_TRUE (answer (anna, "second", true));
    ASSERT_TRUE (answer (anna, "first", true));
    for (const auto& folder : { second, first })
    {
        ReceivedRecording received;
        ASSERT_TRUE (readRecording (anna, received));
        EXPECT_EQ (received.recId, folder.getFileName());
        EXPECT_TRUE (received.done.ok);
        EXPECT_EQ (received.done.transferId, folder.getFileName());
        expectSameFiles (received, folder);
        EXPECT_TRUE (logged ("Recording \"" + folder.getFileName() + "\" sent to \"Anna\""));
    }
    EXPECT_TRUE (logged ("Sending recording \"second\" to \"Anna\"..."));

    // Each next one is accepted while the sender is finishing the one before: none may be lost.
    constexpr int rounds = 20;
    juce::Array<juce::File> chain;
    // All offers are made and read before the first answer, so in the rounds below just the
    // answers meet the sender at work. The sizes run from 1000 to 1019, which helps to tell the
    // recordings apart.
    for (int i = 0; i < rounds; ++i)
    {
        chain.add (makeRecording (recordings, "chain" + juce::String (i), { { "take.wav", 1000 + i } }));
        ASSERT_EQ (server.offerRecording ("Anna", chain.getLast()), 1);
        readOffer (anna);
    }

    ASSERT_TRUE (answer (anna, "chain0", true));
    for (int i = 0; i < rounds; ++i)
    {
        ReceivedRecording received;
        // Each recording here has one file, so this runs once per round, after its
        // recordingFileEnd and before its recordingDone is read. A lost answer would leave the
        // next round without a recording, and readRecording would fail.
        const auto acceptNext = [&]
        {
            if (i + 1 < rounds)
                answer (anna, "chain" + juce::String (i + 1), true);
        };
        ASSERT_TRUE (readRecording (anna, received, acceptNext)) << "round " << i;
        EXPECT_EQ (received.recId, "chain" + juce::String (i));
        EXPECT_TRUE (received.done.ok);
        expectSameFiles (received, chain[i]);
    }
}

TEST_F (TransferFixture, AnswersForRecordingsNotOnOfferHaveNoEffect)
{
    const auto recordings = makeTempFolder ("recordings");
    const auto folder = makeRecording (recordings, "jam", { { "take.wav", 100 } });

    ScriptedMusician anna;
    ASSERT_TRUE (anna.join (port, "Anna"));
    ASSERT_EQ (server.offerRecording ("Anna", folder), 1);
    readOffer (anna);
    ASSERT_TRUE (answer (anna, "jam", false));
    ASSERT_TRUE (logged ("\"Anna\" declined the recording \"jam\""));

    // Declined is forgotten: a late accept, and answers naming anything else, send nothing.
    for (const char* recId : { "jam", "..", ".", "", "a/b", "never-offered" })
    {
        SCOPED_TRACE (recId);
        // Apart from "jam" none of these names was ever offered. Some would lead elsewhere if used
        // as a path, such as ".." or "a/b", yet they are turned down with the same log line as a
        // plain unknown name.
        ASSERT_TRUE (answer (anna, recId, true));
        EXPECT_TRUE (anna.sync());
        EXPECT_TRUE (logged ("Ignored an answer from \"Anna\" for a recording that was not offered (\"" +
                             juce::String (recId) + "\")."));
    }
}

TEST_F (TransferFixture, RecordingsThatCannotBeReadEndWithTheReason)
{
    const auto recordings = makeTempFolder ("recordings");

    struct Case
    {
        const char* name;
        // Runs between the offer and the acceptance, so the offer still succeeds with one file and
        // the failure comes when the folder is read for sending.
        std::function<void (const juce::File& folder)> afterOffer;
        const char* error;
    };
    // In the second case the link is called gone.wav and points at nowhere.wav, which does not
    // exist: JUCE creates the link at the path given as the argument, with the calling file as its
    // target. The error names the link.
    const Case cases[] = {
        { "emptied", [] (const juce::File& folder) { folder.getChildFile ("take.wav").deleteFile(); },
          "The recording folder is empty." },
        { "dangling",
          [] (const juce::File& folder)
          { folder.getChildFile ("nowhere.wav").createSymbolicLink (folder.getChildFile ("gone.wav"), true); },
          "Could not open gone.wav" },
    };

    ScriptedMusician anna;
    ASSERT_TRUE (anna.join (port, "Anna"));
    // Both cases use one connection, so the second also shows that a failed recording leaves it
    // usable.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folder = makeRecording (recordings, c.name, { { "take.wav", 100 } });
        ASSERT_EQ (server.offerRecording ("Anna", folder), 1);
        readOffer (anna);
        c.afterOffer (folder);
        ASSERT_TRUE (answer (anna, c.name, true));

        ReceivedRecording received;
        ASSERT_TRUE (readRecording (anna, received));
        EXPECT_EQ (received.done.transferId, c.name);
        EXPECT_FALSE (received.done.ok);
        EXPECT_EQ (received.done.error, c.error);
        // readRecording makes an entry at each begin, so this checks that no begin was sent for a
        // file that could not be opened.
        EXPECT_EQ (received.files.count ("gone.wav"), 0u);
    }
}

TEST_F (TransferFixture, StoppingTheServerCutsARecordingOffWithoutDone)
{
    // 32 << 20 is 33554432 bytes, or 128 chunks. With the small receive buffer set below, the host
    // should still be far from the end when it is stopped.
    const auto folder = makeRecording (makeTempFolder ("recordings"), "long", { { "take.wav", 32 << 20 } });

    ScriptedMusician anna;
    ASSERT_TRUE (anna.join (port, "Anna"));
    anna.shrinkReceiveBuffer();
    ASSERT_EQ (server.offerRecording ("Anna", folder), 1);
    readOffer (anna);
    ASSERT_TRUE (answer (anna, "long", true));

    Message message;
    // Waiting for the begin makes sure that the transfer is running when the server stops, and not
    // just queued.
    ASSERT_TRUE (anna.next (message));
    ASSERT_EQ (message.type, number (MessageType::recordingFileBegin));

    server.stop();

    bool done = false;
    // Reads on through the data that was already on its way until no more comes, since a
    // recordingDone could stand behind it.
    while (anna.read (message))
        done = done || message.type == number (MessageType::recordingDone);
    EXPECT_FALSE (done);
}
