// Receiving the host's recordings: offered, accepted, written into the part folder and moved into
// place; several in the order accepted; and every way a recording can fail without leaving files.

#include <gtest/gtest.h>

#include "MusicianTransferSupport.h"
#include "net/wire/Messages.h"
#include "storage/RecordingFiles.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
// One file of a recording, held in memory so that the same bytes can be sent by the host and later
// compared with what is on disk.
struct RecordingFile
{
    juce::String name;
    juce::MemoryBlock bytes;
};

// Builds the offer from the files themselves, so its count and total agree with them. A test that
// wants a mismatch makes it afterwards, by what it sends.
juce::var offer (const juce::String& recId, const std::vector<RecordingFile>& files)
{
    juce::int64 total = 0;
    for (const auto& f : files)
        total += (juce::int64) f.bytes.getSize();
    return RecordingOfferMessage{ recId, "Blue Night", "2026-12-14 20:05", (int) files.size(), total }.toVar();
}

// Plays both ends of a recording transfer: offer, acceptance, then begin, data and end for each
// file, and one done message to close. The helpers that send files do not check each send; a lost
// message shows up in the waits and comparisons of the tests.
class RecordingReceipt : public MusicianTransferTest
{
protected:
    /** The host offers, the musician accepts, the host reads the answer. */
    void offerAndAccept (const juce::String& recId, const std::vector<RecordingFile>& files)
    {
        // Earlier offers stay in the list, so the wait is for growth. Waiting for a non-empty list
        // would pass at once on a second offer.
        const auto before = musician.recordingOffers.size();
        ASSERT_TRUE (host.send (MessageType::recordingOffer, offer (recId, files)));
        ASSERT_TRUE (pumpUntil ([&] { return musician.recordingOffers.size() > before; }));
        EXPECT_EQ (musician.recordingOffers.getLast()["recId"].toString(), recId);
        accept (recId);
    }

    // Kept apart from the offer so that a test can let an offer lie and accept it later. Reading
    // the answer here means no file is sent before the acceptance has reached the host.
    void accept (const juce::String& recId)
    {
        ASSERT_TRUE (musician.connection.answerRecordingOffer (recId, true));
        Message answer;
        ASSERT_TRUE (host.readUntil (MessageType::recordingAnswer, answer));
        EXPECT_EQ (payloadJson (answer)["recId"].toString(), recId);
        EXPECT_TRUE ((bool) payloadJson (answer)["accept"]);
    }

    // A negative announcedSize means the true size. Any other value goes out as given, which lets
    // a test announce 1001 bytes and send 1000. The index counts from 0.
    void sendFile (const juce::String& recId, const RecordingFile& file, int index, int count,
                   juce::int64 announcedSize = -1)
    {
        const auto size = announcedSize >= 0 ? announcedSize : (juce::int64) file.bytes.getSize();
        host.send (MessageType::recordingFileBegin,
                   FileBeginMessage{ TransferKind::recording, recId, file.name, size, index, count }.toVar());
        host.sendChunks (MessageType::recordingFileData, file.bytes);
        // The end message is the same for a short file as for a whole one, so the byte count alone
        // gives a shortfall away.
        host.send (MessageType::recordingFileEnd,
                   FileEndMessage{ TransferKind::recording, recId, file.name, true }.toVar());
    }

    void sendDone (const juce::String& recId, bool ok, const juce::String& error = {})
    {
        host.send (MessageType::recordingDone,
                   TransferDoneMessage{ TransferKind::recording, recId, ok, error }.toVar());
    }

    void sendRecording (const juce::String& recId, const std::vector<RecordingFile>& files)
    {
        for (size_t i = 0; i < files.size(); ++i)
            sendFile (recId, files[i], (int) i, (int) files.size());
        sendDone (recId, true);
    }

    static juce::File recordings() { return getRecordingsFolder(); }
};

// The seed alters both WAV files, so takes of different recordings differ and a mix-up between
// them fails the byte comparison. meta.json is the same every time; its 22 bytes leave out the
// string's terminating null.
std::vector<RecordingFile> takes (int seed)
{
    return { { "take_Ben.wav", makeWav (30000 + seed, 1, 440.0) },
             { "take_Host.wav", makeWav (30000 + seed, 2, 330.0) },
             { "meta.json", juce::MemoryBlock ("{\"song\": \"Blue Night\"}", 22) } };
}
} // namespace

TEST_F (RecordingReceipt, IsWrittenIntoItsPartFolderThenMovedIntoPlace)
{
    ASSERT_TRUE (signIn());
    const juce::String recId = "Blue Night_2026-12-14_20-05-09";
    const auto files = takes (0);

    // A folder of the same name (an earlier copy, or anything of the musician's) stays as it is; the
    // recording takes the next free number and the musician is told which.
    const auto earlier = recordings().getChildFile (recId);
    ASSERT_TRUE (earlier.createDirectory().wasOk() && earlier.getChildFile ("old.wav").replaceWithText ("kept"));
    // The plain name is taken by the earlier folder, so the first free number is 2.
    const auto final = recordings().getChildFile (recId + " (2)");

    offerAndAccept (recId, files);
    EXPECT_EQ ((int) musician.recordingOffers[0]["numFiles"], 3);

    sendFile (recId, files[0], 0, 3);
    // Looking at the disk with two files still to come shows the first one complete inside the
    // .part folder, before any move.
    ASSERT_TRUE (sync());
    const auto part = recordings().getChildFile (recId + ".part");
    EXPECT_EQ (readFile (part.getChildFile ("take_Ben.wav")), files[0].bytes);
    ASSERT_FALSE (musician.recordingProgress.empty());
    EXPECT_EQ (musician.recordingProgress[0].id, recId);
    EXPECT_EQ (musician.recordingProgress[0].received, (juce::int64) files[0].bytes.getSize());

    sendFile (recId, files[1], 1, 3);
    sendFile (recId, files[2], 2, 3);
    sendDone (recId, true);
    ASSERT_TRUE (pumpUntil ([&] { return !musician.recordings.empty(); }));

    const auto& received = musician.recordings[0];
    EXPECT_TRUE (received.ok) << received.error;
    EXPECT_EQ (received.id, recId);
    EXPECT_EQ (received.folder, final);
    EXPECT_FALSE (part.exists());
    EXPECT_EQ (earlier.getChildFile ("old.wav").loadFileAsString(), "kept");
    // Still one child, so nothing of the new recording was merged into the older folder.
    EXPECT_EQ (earlier.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (final.getNumberOfChildFiles (juce::File::findFilesAndDirectories), (int) files.size());
    for (const auto& f : files)
        EXPECT_EQ (readFile (final.getChildFile (f.name)), f.bytes) << f.name;

    // A machine without sox fails here instead of quietly skipping the check that another program
    // can read the files.
    ASSERT_TRUE (hasProgram ("sox"));
    EXPECT_TRUE (soxReads (final.getChildFile ("take_Ben.wav")));
    EXPECT_TRUE (soxReads (final.getChildFile ("take_Host.wav")));
}

TEST_F (RecordingReceipt, SeveralArriveInTheOrderAcceptedIncludingOneAcceptedWhileThePreviousFinishes)
{
    ASSERT_TRUE (signIn());
    const juce::StringArray ids{ "first", "second", "third" };
    const std::vector<std::vector<RecordingFile>> contents{ takes (1), takes (2), takes (3) };

    offerAndAccept (ids[0], contents[0]);
    offerAndAccept (ids[1], contents[1]);
    // Offered without offerAndAccept, because this one must stay unanswered until the second
    // recording has all its files.
    ASSERT_TRUE (host.send (MessageType::recordingOffer, offer (ids[2], contents[2])));
    ASSERT_TRUE (pumpUntil ([&] { return musician.recordingOffers.size() == 3; }));

    sendRecording (ids[0], contents[0]);
    sendFile (ids[1], contents[1][0], 0, 3);
    sendFile (ids[1], contents[1][1], 1, 3);
    sendFile (ids[1], contents[1][2], 2, 3);
    // Makes sure the second recording's files have been taken in, so that only its done message is
    // outstanding when the third is accepted.
    ASSERT_TRUE (sync());

    // The third is accepted while the second is about to finish.
    accept (ids[2]);
    sendDone (ids[1], true);
    sendRecording (ids[2], contents[2]);
    ASSERT_TRUE (pumpUntil ([&] { return musician.recordings.size() == 3; }));

    for (int i = 0; i < 3; ++i)
    {
        // The index ties each result to the order of acceptance: the result at position i must
        // carry the i-th id and that recording's bytes.
        const auto& received = musician.recordings[(size_t) i];
        EXPECT_EQ (received.id, ids[i]);
        EXPECT_TRUE (received.ok) << received.error;
        for (const auto& f : contents[(size_t) i])
            EXPECT_EQ (readFile (received.folder.getChildFile (f.name)), f.bytes) << ids[i] << " " << f.name;
        EXPECT_TRUE (soxReads (received.folder.getChildFile ("take_Host.wav")));
    }
}

namespace
{
// One way to fail: host plays the host's side after the acceptance, and error is the exact text
// the musician must report.
struct FailureCase
{
    const char* label;
    std::function<void (const juce::String& recId, const std::vector<RecordingFile>& files)> host;
    juce::String error;
};
} // namespace

TEST_F (RecordingReceipt, AFailedRecordingLeavesNoFolder)
{
    // Each case is offered the three files of takes(), whatever it goes on to send. The host's own
    // error text must come through word for word; where the host claims success, the musician has
    // to find the fault itself.
    const std::vector<FailureCase> cases = {
        { "the host reports a failure part-way",
          [this] (const juce::String& id, const std::vector<RecordingFile>& f)
          {
              sendFile (id, f[0], 0, 3);
              sendDone (id, false, "Could not open take_Host.wav");
          },
          "Could not open take_Host.wav" },
        { "a file shorter than announced",
          [this] (const juce::String& id, const std::vector<RecordingFile>&)
          {
              // Just one of the three offered files is sent, yet the expected error is about its
              // missing byte: the size check outranks the file count.
              sendFile (id, { "short.bin", makeBytes (1000, 5) }, 0, 1, 1001);
              sendDone (id, true);
          },
          "Received 1000 of 1001 bytes of short.bin." },
        { "fewer files than announced",
          [this] (const juce::String& id, const std::vector<RecordingFile>& f)
          {
              // Both files are whole, so the count is the only fault, and the 3 in the expected
              // text matches the number offered.
              sendFile (id, f[0], 0, 3);
              sendFile (id, f[1], 1, 3);
              sendDone (id, true);
          },
          "Received 2 of 3 files." },
        { "the host fails before the first file",
          [this] (const juce::String& id, const std::vector<RecordingFile>&)
          { sendDone (id, false, "The recording folder is empty."); },
          "The recording folder is empty." },
        { "done without any file",
          [this] (const juce::String& id, const std::vector<RecordingFile>&) { sendDone (id, true); },
          "No files were received." },
    };

    ASSERT_TRUE (signIn());
    int n = 0;
    for (const auto& c : cases)
    {
        // A new id for each case keeps a late message or leftover folder of one case from passing
        // for the next one's.
        const auto recId = "failing " + juce::String (++n);
        const auto files = takes (n);
        musician.recordings.clear();
        offerAndAccept (recId, files);
        c.host (recId, files);
        ASSERT_TRUE (pumpUntil ([&] { return !musician.recordings.empty(); })) << c.label;

        const auto& result = musician.recordings[0];
        EXPECT_EQ (result.id, recId) << c.label;
        EXPECT_FALSE (result.ok) << c.label;
        EXPECT_EQ (result.error, c.error) << c.label;
        // A failed recording reports a default File, so there is no path a caller could mistake
        // for a finished folder.
        EXPECT_EQ (result.folder, juce::File()) << c.label;
        // Counts everything in the recordings folder, which covers both the .part folder and the
        // final one. Leftovers of an earlier case would be counted here too.
        EXPECT_EQ (recordings().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << c.label;
    }
}

TEST_F (RecordingReceipt, AConnectionThatEndsMidwayLeavesNoPartFolder)
{
    ASSERT_TRUE (signIn());
    const auto files = takes (4);
    offerAndAccept ("cut off", files);
    sendFile ("cut off", files[0], 0, 3);
    // Announces 60000 bytes and sends none, so the connection ends with one file complete and
    // another just begun.
    host.send (MessageType::recordingFileBegin,
               FileBeginMessage{ TransferKind::recording, "cut off", files[1].name, 60000, 1, 3 }.toVar());
    ASSERT_TRUE (sync());
    // Without this check, the later one that the folder is gone would also pass if it had never
    // been created.
    ASSERT_TRUE (recordings().getChildFile ("cut off.part").isDirectory());

    host.dropMusician();
    ASSERT_TRUE (pumpUntil ([&] { return !musician.disconnects.isEmpty(); }));
    EXPECT_FALSE (recordings().getChildFile ("cut off.part").exists());
    // The loss is reported as a disconnect alone; the unfinished recording gets no result of its
    // own.
    EXPECT_TRUE (musician.recordings.empty());

    // The next connection starts afresh: the old acceptance is gone with the old connection.
    ASSERT_TRUE (signIn());
    // Sent without a new offer or acceptance, so the musician must write nothing, while the sync
    // shows that the stray file does not end the connection.
    sendFile ("cut off", files[0], 0, 1);
    ASSERT_TRUE (sync());
    EXPECT_EQ (recordings().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
