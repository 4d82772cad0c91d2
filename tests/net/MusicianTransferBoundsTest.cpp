// What the host announced binds what it sends: a recording stays within the offer the musician
// accepted, a stem within the size its song list gave. Whatever goes past them fails before it
// reaches the disk, and nothing of it is kept. The bytes on disk are sampled between chunks.

#include <gtest/gtest.h>

#include "MusicianTransferSupport.h"
#include "net/wire/Messages.h"
#include "storage/RecordingFiles.h"
#include "storage/Settings.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
// Typed as a 64-bit integer so that sizes such as 48 * mib are worked out in the type the size
// fields use.
constexpr juce::int64 mib = 1024 * 1024;

/** The bytes of every file under folder, added up. */
juce::int64 bytesUnder (const juce::File& folder)
{
    juce::int64 total = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        total += entry.getFileSize();
    return total;
}

// Samples the folder after each message rather than at the end alone, since a refused transfer is
// deleted and its final size would hide how far it had grown.
class TransferBounds : public MusicianTransferTest
{
protected:
    /** Sends size bytes as data messages, letting the musician handle each before the folder is
        sampled; returns the most bytes seen under folder. */
    juce::int64 streamSampling (MessageType type, juce::int64 size, const juce::File& folder)
    {
        // Keeps the peak, not the last sample. A size of 0 sends nothing and returns 0.
        juce::int64 most = 0;
        for (juce::int64 sent = 0; sent < size;)
        {
            // The last message is cut to what remains, so exactly size bytes go out. That matters
            // where one byte decides the result, as with stems of 1000 and 1001 bytes.
            const auto n = (size_t) juce::jmin (size - sent, (juce::int64) chunk.getSize());
            EXPECT_TRUE (host.sendData (type, chunk.getData(), n));
            EXPECT_TRUE (sync());
            most = juce::jmax (most, bytesUnder (folder));
            sent += (juce::int64) n;
        }
        return most;
    }

    // Reused for every message. The tests here check sizes only, so the content never has to
    // differ.
    const juce::MemoryBlock chunk = makeBytes ((size_t) transferChunkSize, 7);
};

// One recording as offered and as really sent. The two may disagree: the length of sent, not
// offeredFiles, becomes the file count announced with each file.
struct RecordingRow
{
    const char* label;
    int offeredFiles;
    juce::int64 offeredBytes;
    std::vector<juce::int64> sent; // each file announced at the size it is sent with
    juce::String error;            // empty: received whole
};
} // namespace

TEST_F (TransferBounds, ARecordingStaysWithinTheOfferTheMusicianAccepted)
{
    const juce::String overTotal = "The host sent more than the 1000 bytes it offered.";
    // The first row meets its limit exactly: 300000 + 1000 + 5 = 301005. In the third, 600 fits in
    // 1000 but 600 + 600 = 1200 does not, so the total must be kept across files. The last sends 3
    // * 1000 = 3000 bytes, just what was offered, so the file count alone can refuse it.
    const std::vector<RecordingRow> rows = {
        { "exactly the offer", 3, 301005, { 300000, 1000, 5 }, {} },
        { "three files of 16 MiB for one of 1000 bytes", 1, 1000, { 16 * mib, 16 * mib, 16 * mib }, overTotal },
        { "files within the total one by one, past it together", 2, 1000, { 600, 600 }, overTotal },
        { "more files than offered, within the total",
          1,
          3000,
          { 1000, 1000, 1000 },
          "The host sent more files than the 1 it offered." },
    };

    ASSERT_TRUE (signIn());
    const auto recordings = getRecordingsFolder();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        const juce::String recId = "take";
        // The log runs on through all rows, so each row is judged by the difference.
        const auto refusalsBefore = log.countStartingWith ("Refused");
        // Emptied so that the wait below ends on this row's result and not on an earlier one.
        musician.recordings.clear();

        ASSERT_TRUE (
            host.send (MessageType::recordingOffer,
                       RecordingOfferMessage{ recId, "Song", "", row.offeredFiles, row.offeredBytes }.toVar()));
        ASSERT_TRUE (sync());
        ASSERT_TRUE (musician.connection.answerRecordingOffer (recId, true));
        Message answer;
        ASSERT_TRUE (host.readUntil (MessageType::recordingAnswer, answer));

        // Declared outside the file loop because the offer bounds all files of the recording
        // together.
        juce::int64 most = 0;
        const auto count = (int) row.sent.size();
        for (int i = 0; i < count; ++i)
        {
            const auto fileName = "f" + juce::String (i) + ".wav";
            // The size announced is the size sent, so no file breaks its own announcement and a
            // refusal can only come from the offer.
            const auto size = row.sent[(size_t) i];
            // Sending goes on after a refusal. In the 16 MiB row the first file already breaks the
            // offer, and the other two must be discarded as well.
            host.send (MessageType::recordingFileBegin,
                       FileBeginMessage{ TransferKind::recording, recId, fileName, size, i, count }.toVar());
            most = juce::jmax (most, streamSampling (MessageType::recordingFileData, size, recordings));
            host.send (MessageType::recordingFileEnd,
                       FileEndMessage{ TransferKind::recording, recId, fileName, true }.toVar());
        }
        // The host claims success in every row, so a failure reported below is the musician's own
        // verdict.
        host.send (MessageType::recordingDone, TransferDoneMessage{ TransferKind::recording, recId, true, {} }.toVar());
        ASSERT_TRUE (pumpUntil ([&] { return !musician.recordings.empty(); }));

        const auto& received = musician.recordings.back();
        EXPECT_LE (most, row.offeredBytes);
        EXPECT_EQ (received.ok, row.error.isEmpty());
        EXPECT_EQ (received.error, row.error);
        if (row.error.isEmpty())
        {
            EXPECT_EQ (received.folder, recordings.getChildFile (recId));
            EXPECT_EQ (bytesUnder (received.folder), row.offeredBytes);
            EXPECT_EQ (received.folder.getNumberOfChildFiles (juce::File::findFiles), count);
            received.folder.deleteRecursively();
        }
        else
        {
            // A failed recording names no folder, and its refusal is logged once however many
            // messages follow it.
            EXPECT_EQ (received.folder, juce::File());
            EXPECT_EQ (log.countStartingWith ("Refused") - refusalsBefore, 1);
        }
        // Holds for both outcomes: a complete recording was deleted above, a refused one must have
        // been removed by the musician.
        EXPECT_EQ (recordings.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        for (const auto& left : recordings.findChildFiles (juce::File::findFilesAndDirectories, false))
            left.deleteRecursively(); // the next row starts from an empty folder whatever this one left
    }
}

TEST_F (TransferBounds, AStemMustBeAnnouncedAtTheSizeTheSongListGives)
{
    // The size must match exactly. 999 is refused although it would fit within the listed 1000.
    const struct
    {
        juce::int64 announced;
        bool ok;
    } rows[] = { { 999, false }, { 1000, true }, { 1001, false }, { 48 * mib, false } };
    constexpr juce::int64 listed = 1000;

    ASSERT_TRUE (signIn());
    const auto folder = getDataFolder().getChildFile ("downloads/Song_01234567");
    const auto target = folder.getChildFile ("Bass.wav");
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.announced);
        // Cleared so that stems[0] below is the result of this row.
        musician.stems.clear();
        ASSERT_TRUE (musician.connection.requestStem ("song", "stem", target, listed));
        Message request;
        ASSERT_TRUE (host.readUntil (MessageType::requestStem, request));

        // The announced size is also the number of bytes streamed, so the host keeps its own word
        // and only the song list's size is broken.
        host.send (MessageType::stemBegin, StemBeginMessage{ "song", "stem", "Bass.wav", row.announced }.toVar());
        const auto most = streamSampling (MessageType::stemData, row.announced, folder);
        host.send (MessageType::stemEnd, StemEndMessage{ "song", "stem", true, {} }.toVar());
        ASSERT_TRUE (pumpUntil ([&] { return !musician.stems.empty(); }));

        EXPECT_LE (most, listed);
        EXPECT_EQ (musician.stems[0].ok, row.ok);
        if (row.ok)
        {
            EXPECT_EQ (target.getSize(), listed);
            // Removed so that the check after the branches holds here too, and so that the 1001
            // row, which comes next, does not find this file in place.
            target.deleteFile();
        }
        else
        {
            EXPECT_EQ (musician.stems[0].error, "The host announced " + juce::String (row.announced) +
                                                    " bytes for a stem the song list gives as 1000 bytes.");
        }
        EXPECT_FALSE (target.exists());
    }
}
