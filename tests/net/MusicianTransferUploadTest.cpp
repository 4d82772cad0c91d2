// Uploading a song to a scripted host: the offer and its answers, the files in order and whole,
// one upload at a time, other messages between the chunks, and files that fail to read.

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "MusicianTransferSupport.h"
#include "net/wire/AudioChunk.h"
#include "net/wire/Messages.h"
#include "peer/PeerNames.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
juce::StringArray lines (std::initializer_list<juce::String> items)
{
    juce::StringArray result;
    for (const auto& item : items)
        result.add (item);
    return result;
}

/** What the host read of one upload: the messages in order, with each file's bytes joined. */
struct ReceivedUpload
{
    juce::StringArray sequence; // "begin a.wav 0/2 1234", "end a.wav", "done ok" / "done failed: error", "chat ..."
    std::map<juce::String, std::vector<char>> files;
    int dataMessages = 0;
    std::vector<int> dataBeforeChat; // for each chat line, the data messages read before it
};

class SongUpload : public MusicianTransferTest
{
protected:
    juce::File makeFile (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    /** Reads the songOffer the musician just sent. */
    SongOfferMessage readOffer()
    {
        Message message;
        EXPECT_TRUE (host.read (message));
        EXPECT_TRUE (isType (message.type, MessageType::songOffer));
        return SongOfferMessage::fromVar (payloadJson (message));
    }

    void answer (const juce::String& offerId, bool accept)
    {
        host.send (MessageType::songOfferAnswer, SongOfferAnswerMessage{ offerId, accept }.toVar());
    }

    /** Reads until uploadDone (or the stream ends); dataSeen counts the data messages as they come. */
    ReceivedUpload readUpload (std::atomic<int>* dataSeen = nullptr)
    {
        ReceivedUpload upload;
        juce::String current;
        Message message;
        while (host.read (message))
        {
            const auto type = static_cast<MessageType> (message.type);
            if (type == MessageType::uploadFileData)
            {
                const auto* bytes = static_cast<const char*> (message.payload.getData());
                upload.files[current].insert (upload.files[current].end(), bytes, bytes + message.payload.getSize());
                ++upload.dataMessages;
                if (dataSeen != nullptr)
                    ++*dataSeen;
                continue;
            }

            const auto json = payloadJson (message);
            if (type == MessageType::uploadFileBegin)
            {
                const auto begin = FileBeginMessage::fromVar (json, TransferKind::upload);
                current = begin.fileName;
                upload.sequence.add ("begin " + current + " " + juce::String (begin.fileIndex) + "/" +
                                     juce::String (begin.numFiles) + " " + juce::String (begin.fileSize));
            }
            else if (type == MessageType::uploadFileEnd)
                upload.sequence.add ("end " + FileEndMessage::fromVar (json, TransferKind::upload).fileName);
            else if (type == MessageType::chat)
            {
                upload.sequence.add ("chat " + json["text"].toString());
                upload.dataBeforeChat.push_back (upload.dataMessages);
            }
            else if (type == MessageType::uploadDone)
            {
                const auto done = TransferDoneMessage::fromVar (json, TransferKind::upload);
                upload.sequence.add (done.ok ? juce::String ("done ok") : "done failed: " + done.error);
                break;
            }
        }
        return upload;
    }

    /** An empty file of that size, far larger than the socket buffers. */
    juce::File makeBigFile (juce::int64 size)
    {
        auto file = folder.getChildFile ("big.bin");
        EXPECT_TRUE (file.create().wasOk());
        std::filesystem::resize_file (file.getFullPathName().toStdString(), (std::uintmax_t) size);
        return file;
    }

    juce::File folder = makeTempFolder ("upload");
};

/** Holds the musician's connection thread in a voice callback until released (at the latest when it
    goes out of scope), so that thread cannot notice that the host has gone. */
struct HeldReader
{
    explicit HeldReader (corvala::HostConnection& connection)
    {
        connection.onVoice = [release = release, held = held] (const juce::String&, const juce::int16*, int)
        {
            held->store (true);
            release->wait (-1);
        };
    }
    ~HeldReader() { release->signal(); }

    std::shared_ptr<juce::WaitableEvent> release = std::make_shared<juce::WaitableEvent> (true);
    std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>> (false);
};
} // namespace

TEST_F (SongUpload, SendsEveryFileWholeAndInOrder)
{
    ASSERT_TRUE (signIn());
    const auto a = makeWav (40000, 2, 440.0), b = makeWav (20000, 1, 220.0);
    const auto c = makeBytes (600000, 7);
    const juce::Array<juce::File> files{ makeFile ("b.wav", b), makeFile ("a.wav", a), makeFile ("c.bin", c) };
    const auto total = (juce::int64) (a.getSize() + b.getSize() + c.getSize());

    // Refused offers send nothing: the first message the host reads is the real offer.
    EXPECT_FALSE (musician.connection.offerSongUpload ("   ", files));
    EXPECT_FALSE (musician.connection.offerSongUpload ("My Song", {}));
    EXPECT_FALSE (musician.connection.offerSongUpload ("My Song", { folder.getChildFile ("missing.wav") }));

    // A declined offer is forgotten, and the next one gets a new id.
    ASSERT_TRUE (musician.connection.offerSongUpload ("First try", files));
    const auto declined = readOffer();
    answer (declined.offerId, false);
    ASSERT_TRUE (pumpUntil ([&] { return musician.uploadAnswers.size() == 1; }));
    EXPECT_FALSE (musician.uploadAnswers[0]);

    ASSERT_TRUE (musician.connection.offerSongUpload ("  My Song ", files));
    EXPECT_FALSE (musician.connection.offerSongUpload ("Another", files)); // one pending offer at a time
    const auto offer = readOffer();
    EXPECT_TRUE (isAcceptableOfferId (offer.offerId)) << offer.offerId;
    EXPECT_NE (offer.offerId, declined.offerId);
    EXPECT_EQ (offer.name, "My Song");
    EXPECT_EQ (offer.numFiles, 3);
    EXPECT_EQ (offer.totalBytes, total);

    // An answer for another offer is ignored: no callback, nothing sent.
    answer ("0123456789abcdef0123456789abcdef", true);
    ASSERT_TRUE (sync());
    EXPECT_EQ (musician.uploadAnswers.size(), 1u);
    EXPECT_EQ (log.countStartingWith ("Ignored an answer to the song offer"), 1);

    answer (offer.offerId, true);
    const auto upload = readUpload();
    EXPECT_EQ (upload.sequence, lines ({ "begin b.wav 0/3 " + juce::String (b.getSize()), "end b.wav",
                                         "begin a.wav 1/3 " + juce::String (a.getSize()), "end a.wav",
                                         "begin c.bin 2/3 600000", "end c.bin", "done ok" }));
    EXPECT_EQ (upload.dataMessages, 1 + 1 + 3);

    // The host's copies are the files, and play.
    const auto copies = makeTempFolder ("host");
    for (const auto& [name, bytes] : upload.files)
        copies.getChildFile (name).replaceWithData (bytes.data(), bytes.size());
    EXPECT_EQ (readFile (copies.getChildFile ("a.wav")), a);
    EXPECT_EQ (readFile (copies.getChildFile ("b.wav")), b);
    EXPECT_EQ (readFile (copies.getChildFile ("c.bin")), c);
    ASSERT_TRUE (hasProgram ("sox"));
    EXPECT_TRUE (soxReads (copies.getChildFile ("a.wav")));
    EXPECT_TRUE (soxReads (copies.getChildFile ("b.wav")));

    ASSERT_TRUE (pumpUntil ([&] { return !musician.uploads.empty(); }));
    EXPECT_EQ (musician.uploadAnswers, std::vector<bool> ({ false, true }));
    EXPECT_EQ (musician.uploads, (std::vector<std::pair<bool, juce::String>>{ { true, {} } }));
    ASSERT_FALSE (musician.uploadProgress.empty());
    EXPECT_EQ (musician.uploadProgress.back().second, total);
}

TEST_F (SongUpload, RunsOneAtATimeAndLetsOtherMessagesThroughBetweenChunks)
{
    ASSERT_TRUE (signIn());
    const juce::int64 size = 32 << 20;
    const auto big = folder.getChildFile ("big.bin");
    ASSERT_TRUE (big.create().wasOk());
    std::filesystem::resize_file (big.getFullPathName().toStdString(), (std::uintmax_t) size);

    ASSERT_TRUE (musician.connection.offerSongUpload ("Big", { big }));
    const auto offer = readOffer();
    answer (offer.offerId, true);

    std::atomic<int> dataSeen{ 0 };
    ReceivedUpload upload;
    std::thread reader ([&] { upload = readUpload (&dataSeen); });

    ASSERT_TRUE (pumpUntil ([&] { return dataSeen.load() >= 2; }));
    EXPECT_FALSE (musician.connection.offerSongUpload ("Second", { big }));
    EXPECT_TRUE (musician.connection.sendChat ("during the upload"));
    reader.join();

    // The chat went out between two chunks, long before the file's last one.
    EXPECT_EQ (upload.sequence, lines ({ "begin big.bin 0/1 " + juce::String (size), "chat during the upload",
                                         "end big.bin", "done ok" }));
    EXPECT_EQ ((juce::int64) upload.files["big.bin"].size(), size);
    ASSERT_TRUE (pumpUntil ([&] { return !musician.uploads.empty(); }));
    EXPECT_TRUE (musician.uploads[0].first) << musician.uploads[0].second;

    // Once it has finished the next upload runs on the same uploader.
    const auto small = makeFile ("small.bin", makeBytes (1000, 8));
    ASSERT_TRUE (musician.connection.offerSongUpload ("Second", { small }));
    answer (readOffer().offerId, true);
    EXPECT_EQ (readUpload().sequence, lines ({ "begin small.bin 0/1 1000", "end small.bin", "done ok" }));
}

namespace
{
struct ReadFailure
{
    const char* label;
    juce::int64 firstSize;
    bool afterFirstBegin; // when the file is spoiled: before the host accepts, or once the first file began
    std::function<void (const juce::File& first, const juce::File& second)> spoil;
    juce::StringArray sequence;
};
} // namespace

TEST_F (SongUpload, AFileThatFailsToReadEndsTheUploadWithOkFalse)
{
    const juce::int64 bigSize = 64 << 20;
    const std::vector<ReadFailure> cases = {
        { "second file deleted before the upload", 1000, false,
          [] (const juce::File&, const juce::File& second) { second.deleteFile(); },
          lines ({ "begin first.bin 0/2 1000", "end first.bin", "done failed: Could not open second.bin" }) },
        { "first file shrinks while it is sent", bigSize, true,
          [] (const juce::File& first, const juce::File&)
          { std::filesystem::resize_file (first.getFullPathName().toStdString(), 1 << 20); },
          lines ({ "begin first.bin 0/2 " + juce::String (bigSize), "done failed: Could not read first.bin" }) },
    };

    ASSERT_TRUE (signIn());
    for (const auto& c : cases)
    {
        // A big first file is far larger than the socket buffers, so it is still being sent when spoilt.
        const auto first = folder.getChildFile ("first.bin"), second = makeFile ("second.bin", makeBytes (100, 9));
        ASSERT_TRUE (first.create().wasOk());
        std::filesystem::resize_file (first.getFullPathName().toStdString(), (std::uintmax_t) c.firstSize);
        musician.uploads.clear();

        ASSERT_TRUE (musician.connection.offerSongUpload ("Song", { first, second })) << c.label;
        const auto offer = readOffer();
        if (!c.afterFirstBegin)
            c.spoil (first, second);
        answer (offer.offerId, true);

        ReceivedUpload upload;
        if (c.afterFirstBegin)
        {
            Message message;
            ASSERT_TRUE (host.read (message)) << c.label;
            ASSERT_TRUE (isType (message.type, MessageType::uploadFileBegin)) << c.label;
            c.spoil (first, second);
            upload = readUpload();
            upload.sequence.insert (0, "begin first.bin 0/2 " + juce::String (c.firstSize));
        }
        else
            upload = readUpload();

        EXPECT_EQ (upload.sequence, c.sequence) << c.label;
        const auto error = c.sequence[c.sequence.size() - 1].fromFirstOccurrenceOf ("done failed: ", false, false);
        ASSERT_TRUE (pumpUntil ([&] { return !musician.uploads.empty(); })) << c.label;
        EXPECT_EQ (musician.uploads[0], std::make_pair (false, error)) << c.label;
    }
}

TEST_F (SongUpload, AHostThatGoesAwayEndsTheUpload)
{
    ASSERT_TRUE (signIn());
    const auto big = folder.getChildFile ("big.bin");
    ASSERT_TRUE (big.create().wasOk());
    std::filesystem::resize_file (big.getFullPathName().toStdString(), 64 << 20);

    ASSERT_TRUE (musician.connection.offerSongUpload ("Big", { big }));
    answer (readOffer().offerId, true);
    Message message;
    ASSERT_TRUE (host.readUntil (MessageType::uploadFileData, message));
    host.dropMusician();

    ASSERT_TRUE (pumpUntil ([&] { return !musician.uploads.empty() && !musician.disconnects.isEmpty(); }));
    EXPECT_EQ (musician.uploads[0], std::make_pair (false, juce::String ("Connection lost.")));
    EXPECT_EQ (musician.disconnects, lines ({ "Connection lost." }));
}

TEST_F (SongUpload, APauseHoldsTheUploadBetweenChunksUntilLiftedOrTheConnectionEnds)
{
    ASSERT_TRUE (signIn());
    const juce::int64 size = 32 << 20;
    const auto big = folder.getChildFile ("big.bin");
    ASSERT_TRUE (big.create().wasOk());
    std::filesystem::resize_file (big.getFullPathName().toStdString(), (std::uintmax_t) size);

    // Paused before the host accepts: nothing of the upload goes out, however long it waits.
    musician.connection.setUploadPaused (true);
    ASSERT_TRUE (musician.connection.offerSongUpload ("Big", { big }));
    answer (readOffer().offerId, true);
    ASSERT_TRUE (pumpUntil ([&] { return musician.uploadAnswers.size() == 1; }));
    juce::Thread::sleep (300); // time for an upload that ignores the pause to begin
    EXPECT_TRUE (musician.connection.sendChat ("held"));

    std::atomic<int> dataSeen{ 0 };
    ReceivedUpload upload;
    std::thread reader ([&] { upload = readUpload (&dataSeen); });
    musician.connection.setUploadPaused (false);

    // Paused while it runs: at most the chunk under way goes out before the pause holds.
    EXPECT_TRUE (pumpUntil ([&] { return dataSeen.load() >= 2; }));
    musician.connection.setUploadPaused (true);
    EXPECT_TRUE (musician.connection.sendChat ("paused"));
    juce::Thread::sleep (300);
    EXPECT_TRUE (musician.connection.sendChat ("resumed"));
    musician.connection.setUploadPaused (false);
    reader.join();

    EXPECT_EQ (upload.sequence, lines ({ "chat held", "begin big.bin 0/1 " + juce::String (size), "chat paused",
                                         "chat resumed", "end big.bin", "done ok" }));
    ASSERT_EQ (upload.dataBeforeChat.size(), 3u);
    EXPECT_EQ (upload.dataBeforeChat[0], 0);
    EXPECT_LE (upload.dataBeforeChat[2] - upload.dataBeforeChat[1], 1);
    EXPECT_EQ ((juce::int64) upload.files["big.bin"].size(), size);
    ASSERT_TRUE (pumpUntil ([&] { return musician.uploads.size() == 1; }));
    EXPECT_EQ (musician.uploads[0], std::make_pair (true, juce::String()));

    // A paused upload notices a connection that ends by itself...
    musician.connection.setUploadPaused (true);
    ASSERT_TRUE (musician.connection.offerSongUpload ("Big", { big }));
    answer (readOffer().offerId, true);
    ASSERT_TRUE (pumpUntil ([&] { return musician.uploadAnswers.size() == 2; }));
    host.dropMusician();
    ASSERT_TRUE (pumpUntil ([&] { return musician.uploads.size() == 2; }));
    EXPECT_EQ (musician.uploads[1], std::make_pair (false, juce::String ("Connection lost.")));

    // ...and one that the musician ends: disconnect returns, its uploader having left the pause.
    ASSERT_TRUE (signIn());
    ASSERT_TRUE (musician.connection.offerSongUpload ("Big", { big }));
    answer (readOffer().offerId, true);
    ASSERT_TRUE (pumpUntil ([&] { return musician.uploadAnswers.size() == 3; }));
    musician.connection.disconnect();
    EXPECT_FALSE (musician.connection.isConnected());
}

TEST_F (SongUpload, AConnectionThatEndsUnderAnUploadIsReportedAsLostWhicheverThreadSeesItFirst)
{
    // The connection's thread is held, so the sender's failing write is the first sign that the
    // host has gone; the upload must still be reported as stopped by the connection's end.
    const HeldReader reader (musician.connection);
    ASSERT_TRUE (signIn());
    ASSERT_TRUE (musician.connection.offerSongUpload ("Big", { makeBigFile (64 << 20) }));
    answer (readOffer().offerId, true);
    Message message;
    ASSERT_TRUE (host.readUntil (MessageType::uploadFileData, message));

    const std::vector<float> voice (100, 0.1f);
    const auto chunk = makeNamedAudioChunk ("Hana", 0, voice.data(), 100);
    ASSERT_TRUE (host.sendData (MessageType::voice, chunk.getData(), chunk.getSize()));
    ASSERT_TRUE (pumpUntil ([&] { return reader.held->load(); }));
    host.dropMusician();

    ASSERT_TRUE (pumpUntil ([&] { return !musician.uploads.empty(); }));
    EXPECT_EQ (musician.uploads[0], std::make_pair (false, juce::String ("Connection lost.")));
    reader.release->signal();
    ASSERT_TRUE (pumpUntil ([&] { return !musician.disconnects.isEmpty(); }));
    EXPECT_EQ (musician.disconnects, lines ({ "Connection lost." }));
    EXPECT_EQ (musician.uploads.size(), 1u);
}

TEST_F (SongUpload, AnUploadEndedByLeavingReportsNothing)
{
    const auto big = makeBigFile (64 << 20);
    for (const auto paused : { true, false })
    {
        SCOPED_TRACE (paused ? "paused" : "sending");
        ASSERT_TRUE (signIn());
        musician.connection.setUploadPaused (paused);
        ASSERT_TRUE (musician.connection.offerSongUpload ("Big", { big }));
        answer (readOffer().offerId, true);
        ASSERT_TRUE (pumpUntil ([&] { return !musician.uploadAnswers.empty(); }));
        Message message;
        if (!paused)
            ASSERT_TRUE (host.readUntil (MessageType::uploadFileData, message));

        // As the program does when it quits. Signed in again, a chat line through the host comes
        // after every report the ended connection could have left for the message thread.
        musician.connection.disconnect();
        ASSERT_TRUE (signIn());
        ASSERT_TRUE (sync());
        EXPECT_TRUE (musician.uploads.empty()) << musician.uploads[0].second;
        musician.uploadAnswers.clear();
    }
}
