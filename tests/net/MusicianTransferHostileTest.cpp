// A hostile host against the musician's transfers: names that climb out of the recordings folder or
// name one that exists, recordings never offered or declined, data and ends for another recording,
// file names with separators, more data than announced, voices under endless new names. Each is
// refused and logged or kept within bounds, and nothing beside or above the transfer's own folder
// changes.

#include <gtest/gtest.h>

#include "audio/VoiceChat.h"
#include "MusicianTransferSupport.h"
#include "net/wire/AudioChunk.h"
#include "net/wire/MessageLimits.h"
#include "net/wire/Messages.h"
#include "storage/RecordingFiles.h"
#include "support/TestEnvironment.h"
#include "support/VirtualAudioDevice.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
// Sits one level above the data folder, so that snapshot() also notices a file written by a name
// that climbs out of the data folder.
juce::File configFolder()
{
    return homeFolder().getChildFile (".config");
}

juce::File dataFolder()
{
    return configFolder().getChildFile ("Corvala");
}

/** Every file and folder under .config with its size, except those of the recording named allowed. */
juce::StringArray snapshot (const juce::String& allowed)
{
    // An empty name resolves to the recordings folder itself. The isNotEmpty() test below keeps
    // that from exempting every recording when a case allows none.
    const auto allowedFolder = getRecordingsFolder().getChildFile (allowed);
    juce::StringArray entries;
    for (const auto& entry :
         juce::RangedDirectoryIterator (configFolder(), true, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        if (allowed.isNotEmpty() && (file == allowedFolder || file.isAChildOf (allowedFolder)))
            continue;
        // A folder ends in a slash and a file carries its size, as in "sentinel.txt 5" for the
        // text "above". A change that keeps the length does not show here, which is why the test
        // also compares the texts of the files it planted.
        entries.add (file.getRelativePathFrom (configFolder()) +
                     (file.isDirectory() ? juce::String ("/") : " " + juce::String (file.getSize())));
    }
    // Directory iteration promises no order, and the two lists are compared entry by entry.
    entries.sort (false);
    return entries;
}

// One attack and the traces it may leave. The host function runs after sign-in and after the
// counts are taken. An ASSERT that fails inside it leaves only that function, so the checks that
// follow still run.
struct HostileCase
{
    const char* label;
    std::function<void()> host;
    int refusals;              // log lines the case must add
    juce::String received;     // the recording reported afterwards ("" for none), as "id ok|failed"
    juce::String allowed = {}; // the one recording folder the case may create
};

// Plants files a hostile name could hit and offers the steps of a transfer as separate helpers, so
// that a case can skip a step, repeat it or send it under another id.
class HostileHost : public MusicianTransferTest
{
protected:
    void SetUp() override
    {
        const auto recordings = getRecordingsFolder();
        ASSERT_TRUE (configFolder().getChildFile ("sentinel.txt").replaceWithText ("above"));
        ASSERT_TRUE (dataFolder().getChildFile ("sentinel.txt").replaceWithText ("beside"));
        // With this folder in place, a new recording called "kept" has to go elsewhere, to "kept
        // (2)".
        ASSERT_TRUE (recordings.getChildFile ("kept/take.wav").create().wasOk());
        ASSERT_TRUE (recordings.getChildFile ("kept/take.wav").replaceWithText ("an earlier recording"));
        // An unfinished recording lives in a folder named after its id plus ".part", as the "good"
        // cases check. This one already bears the name that "kept" would use, and must survive
        // that transfer.
        ASSERT_TRUE (recordings.getChildFile ("kept.part/note.txt").create().wasOk()); // the musician's own
        ASSERT_TRUE (recordings.getChildFile ("kept.part/note.txt").replaceWithText ("mine"));
        ASSERT_TRUE (dataFolder().getChildFile ("downloads/Song_01234567/Bass.wav").create().wasOk());
        ASSERT_TRUE (dataFolder().getChildFile ("downloads/Song_01234567/Bass.wav").replaceWithText ("a stem"));

        // The voice chat plays what arrives, on a device of its own.
        VirtualDeviceSettings device;
        device.name = "Virtual Device";
        voice = std::make_unique<VoiceChat> (
            std::make_unique<VirtualAudioDeviceType> (std::vector<VirtualDeviceSettings>{ device }));
        juce::String error;
        ASSERT_TRUE (voice->start ({}, error)) << error;
        // The handler uses voice through this, so voice has to exist for as long as the connection
        // can deliver.
        musician.connection.onVoice = [this] (const juce::String& name, const juce::int16* samples, int count)
        { voice->receiveVoice (name, samples, count); };
    }

    void TearDown() override
    {
        // Disconnected first, so that the source of voice messages is gone before the chat they
        // are handed to stops.
        musician.connection.disconnect();
        voice->stop();
    }

    // Offers one file of 3 bytes, which the defaults of begin() and data() fill exactly:
    // "take.wav" holding "abc".
    void offer (const juce::String& recId)
    {
        host.send (MessageType::recordingOffer, RecordingOfferMessage{ recId, "Song", "", 1, 3 }.toVar());
    }

    // Waits until the musician has seen the offer, so it suits only ids that are not refused at
    // once. offersBefore is set once per case and not raised here, so a second call in the same
    // case would not wait for its own offer.
    void answer (const juce::String& recId, bool accept)
    {
        offer (recId);
        ASSERT_TRUE (pumpUntil ([&] { return musician.recordingOffers.size() > offersBefore; }));
        ASSERT_TRUE (musician.connection.answerRecordingOffer (recId, accept));
        Message message;
        ASSERT_TRUE (host.readUntil (MessageType::recordingAnswer, message));
    }

    // The size is only what the host claims. What data() sends afterwards may differ, and the case
    // about the announced size relies on that.
    void begin (const juce::String& recId, const juce::String& fileName = "take.wav", juce::int64 size = 3)
    {
        host.send (MessageType::recordingFileBegin,
                   FileBeginMessage{ TransferKind::recording, recId, fileName, size, 0, 1 }.toVar());
    }

    // Carries neither id nor file name, so the musician can only relate the bytes to what was
    // begun before. strlen limits it to text without a zero byte.
    void data (const char* bytes = "abc") { host.sendData (MessageType::recordingFileData, bytes, strlen (bytes)); }

    // Names "take.wav" even when begin() was given another name.
    void end (const juce::String& recId)
    {
        host.send (MessageType::recordingFileEnd,
                   FileEndMessage{ TransferKind::recording, recId, "take.wav", true }.toVar());
    }

    // Reports success with no error text, so any failure the test sees was decided by the
    // musician.
    void done (const juce::String& recId)
    {
        host.send (MessageType::recordingDone, TransferDoneMessage{ TransferKind::recording, recId, true, {} }.toVar());
    }

    /** A whole one-file recording under recId, with no check of its acceptance. */
    void wholeRecording (const juce::String& recId)
    {
        begin (recId);
        data();
        end (recId);
        done (recId);
    }

    // Set by the test before each case. answer() waits for the number of offers to exceed it.
    int offersBefore = 0;
    std::unique_ptr<VoiceChat> voice;
};
} // namespace

TEST_F (HostileHost, EveryRefusalIsLoggedAndNothingOutsideTheTransferChanges)
{
    const std::vector<HostileCase> cases = {
        { "recId ..",
          [this]
          {
              // Calls offer() instead of answer(), because an offer with such an id is itself
              // refused. It adds one log line to the three that an unoffered recording gives,
              // hence 4.
              offer ("..");
              wholeRecording ("..");
          },
          4,
          {} },
        { "recId .",
          [this]
          {
              offer (".");
              wholeRecording (".");
          },
          4,
          {} },
        { "empty recId",
          [this]
          {
              // An empty id would make the recordings folder itself the folder of the transfer.
              offer ("");
              wholeRecording ("");
          },
          4,
          {} },
        { "recId a/b",
          [this]
          {
              // With a separator the id would name a folder inside another one.
              offer ("a/b");
              wholeRecording ("a/b");
          },
          4,
          {} },
        { "an id never offered", [this] { wholeRecording ("ghost"); }, 3, {} },
        { "an id offered but declined",
          [this]
          {
              // The offer itself is in order here, so only the recording that follows the refusal
              // is logged: 3 lines, as for an id never offered.
              answer ("declined", false);
              wholeRecording ("declined");
          },
          3,
          {} },
        { "data for another id",
          [this]
          {
              // The file of "good" is complete before "other" starts. The stray "xyz" must neither
              // be appended to it nor spoil the recording, and the test later finds just "abc" in
              // take.wav.
              answer ("good", true);
              begin ("good");
              data();
              end ("good");
              begin ("other");
              data ("xyz");
              end ("other");
              done ("good");
          },
          2, "good ok", "good" },
        { "recordingDone for another id",
          [this]
          {
              answer ("good", true);
              begin ("good");
              data();
              end ("good");
              done ("other");
              // Lets the musician handle the foreign done first. The file must still be in the
              // ".part" folder then, which shows that "good" was neither finished nor dropped by
              // it.
              ASSERT_TRUE (sync());
              EXPECT_TRUE (getRecordingsFolder().getChildFile ("good.part/take.wav").existsAsFile());
              done ("good");
          },
          1, "good ok", "good" },
        { "a file named ..",
          [this]
          {
              // The refused name fails the whole recording, yet the data and end that follow add
              // no further lines. No folder is allowed for this case, so even an empty "good" left
              // behind would show in the snapshot.
              answer ("good", true);
              begin ("good", "..");
              data();
              end ("good");
              done ("good");
          },
          1, "good failed" },
        { "a file name that climbs out",
          [this]
          {
              answer ("good", true);
              begin ("good", "../../sentinel.txt");
              data();
              end ("good");
              done ("good");
          },
          1, "good failed" },
        { "a recording whose id names an existing folder",
          [this]
          {
              // A taken name is no offence: nothing is logged, and the recording keeps its id
              // "kept" in the report while its folder becomes "kept (2)".
              answer ("kept", true);
              wholeRecording ("kept");
          },
          0, "kept ok", "kept (2)" },
        { "recording data past the announced size",
          [this]
          {
              // Two bytes of the announced three are within bounds, and the sync makes sure they
              // are on disk before the next two bring the total to 4.
              answer ("good", true);
              begin ("good");
              data ("ab");
              ASSERT_TRUE (sync());
              EXPECT_TRUE (getRecordingsFolder().getChildFile ("good.part/take.wav").existsAsFile());
              data ("cd"); // four bytes of three: nothing of it stays
              ASSERT_TRUE (sync());
              EXPECT_FALSE (getRecordingsFolder().getChildFile ("good.part").exists());
              // Sent after the refusal to show that late messages neither bring the folder back
              // nor log a second line.
              data ("ef");
              end ("good");
              done ("good");
          },
          1, "good failed" },
        { "stem data past the announced size",
          [this]
          {
              const auto target = dataFolder().getChildFile ("downloads/Song_01234567/Drums.wav");
              // The stems are not cleared between cases, so the wait further down looks for one
              // more than before.
              const auto stemsBefore = musician.stems.size();
              ASSERT_TRUE (musician.connection.requestStem ("song", "stem", target, 3));
              host.send (MessageType::stemBegin, StemBeginMessage{ "song", "stem", "Drums.wav", 3 }.toVar());
              host.sendData (MessageType::stemData, "ab", 2);
              ASSERT_TRUE (sync());
              EXPECT_TRUE (target.existsAsFile());
              // Here 2 + 2 passes the 3 bytes that were both requested and announced, and the
              // partial file has to go at once, not when the end message arrives.
              host.sendData (MessageType::stemData, "cd", 2);
              ASSERT_TRUE (sync());
              EXPECT_FALSE (target.exists());
              host.sendData (MessageType::stemData, "ef", 2);
              host.send (MessageType::stemEnd, StemEndMessage{ "song", "stem", true, {} }.toVar());
              ASSERT_TRUE (pumpUntil ([&] { return musician.stems.size() > stemsBefore; }));
              EXPECT_FALSE (musician.stems.back().ok);
              EXPECT_EQ (musician.stems.back().error, "The host sent more than the 3 bytes it announced.");
              EXPECT_FALSE (target.exists());
          },
          1,
          {} },
        { "10,000 voice names",
          [this]
          {
              // Each message is a short block under a name not used before, so every one of them
              // asks for a new talker.
              const std::vector<float> block (100, 0.1f);
              for (int i = 0; i < 10000; ++i)
              {
                  const auto chunk = makeNamedAudioChunk ("talker " + juce::String (i), 0, block.data(), 100);
                  ASSERT_TRUE (host.sendData (MessageType::voice, chunk.getData(), chunk.getSize()));
              }
              ASSERT_TRUE (sync());
              // Equality shows both that the limit was reached and that it held. Names beyond it
              // count as no refusal.
              EXPECT_EQ (voice->getNumTalkers(), VoiceChat::maxTalkers);
          },
          0,
          {} },
        { "a stem announced under a name outside its folder",
          [this]
          {
              // The file goes where requestStem() was told, whatever name the host announces. From
              // the stem's folder that name would lead to the sentinel in the data folder. As the
              // name is not used, the stem succeeds and nothing is refused.
              const auto target = dataFolder().getChildFile ("downloads/Song_01234567/Drums.wav");
              const auto stemsBefore = musician.stems.size();
              ASSERT_TRUE (musician.connection.requestStem ("song", "stem", target, 3));
              host.send (MessageType::stemBegin, StemBeginMessage{ "song", "stem", "../../sentinel.txt", 3 }.toVar());
              host.sendData (MessageType::stemData, "abc", 3);
              host.send (MessageType::stemEnd, StemEndMessage{ "song", "stem", true, {} }.toVar());
              ASSERT_TRUE (pumpUntil ([&] { return musician.stems.size() > stemsBefore; }));
              EXPECT_TRUE (musician.stems.back().ok);
              EXPECT_EQ (target.loadFileAsString(), "abc");
              // Deleted because the snapshot exempts recordings only, and a stem left here would
              // count as a change.
              target.deleteFile();
          },
          0,
          {} },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (signIn()) << c.label;
        // Taken after signing in, so that whatever signing in may write is in both snapshots.
        const auto before = snapshot (c.allowed);
        const int refusalsBefore = log.countStartingWith ("Refused");
        offersBefore = musician.recordingOffers.size();
        musician.recordings.clear();

        c.host();
        // Refusals happen as the musician handles messages, so the last one sent must be through
        // before anything is counted.
        ASSERT_TRUE (sync()) << c.label;

        EXPECT_EQ (log.countStartingWith ("Refused") - refusalsBefore, c.refusals) << c.label;
        // With no recording reported the joined text is empty, which is what cases without a
        // result expect. Two reports would be joined by a comma and fail.
        juce::StringArray received;
        for (const auto& r : musician.recordings)
            received.add (r.id + (r.ok ? " ok" : " failed"));
        EXPECT_EQ (received.joinIntoString (","), c.received) << c.label;
        if (c.allowed.isNotEmpty() && !musician.recordings.empty())
            EXPECT_EQ (musician.recordings.back().folder, getRecordingsFolder().getChildFile (c.allowed)) << c.label;

        // Finds additions, removals and changes of size anywhere under .config. The text checks
        // after it cover contents replaced by others of the same length.
        EXPECT_EQ (snapshot (c.allowed), before) << c.label;
        EXPECT_EQ (configFolder().getChildFile ("sentinel.txt").loadFileAsString(), "above") << c.label;
        EXPECT_EQ (dataFolder().getChildFile ("sentinel.txt").loadFileAsString(), "beside") << c.label;
        EXPECT_EQ (getRecordingsFolder().getChildFile ("kept/take.wav").loadFileAsString(), "an earlier recording")
            << c.label;
        EXPECT_EQ (getRecordingsFolder().getChildFile ("kept.part/note.txt").loadFileAsString(), "mine") << c.label;
        EXPECT_FALSE (getRecordingsFolder().getChildFile ("other").exists()) << c.label;
        if (c.allowed.isNotEmpty())
        {
            // Only the accepted recording's own bytes made it into its folder.
            const auto folder = getRecordingsFolder().getChildFile (c.allowed);
            EXPECT_EQ (folder.getChildFile ("take.wav").loadFileAsString(), "abc") << c.label;
            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << c.label;
            // Several cases use "good". Were the folder left, the next of them would find its name
            // taken.
            folder.deleteRecursively();
        }
    }
}

TEST_F (MusicianTransferTest, AHostMessageOverItsLimitEndsTheConnectionAndIsLogged)
{
    // Asks the same table of limits for each type, so the cases keep sitting one byte over when a
    // limit changes.
    const auto limitOf = [] (MessageType type) { return payloadLimit ((juce::uint16) type, Receiver::musician); };
    // The logged texts are only beginnings, since the lines are matched by how they start. A song
    // list one byte too long gets a general line that names no type, because it is larger than any
    // message the musician accepts.
    const struct
    {
        MessageType type;
        size_t size;
        const char* logged;
    } cases[] = {
        { MessageType::chat, limitOf (MessageType::chat) + 1,
          "Ended the connection: the host sent a chat message of " },
        { MessageType::stemData, (size_t) transferChunkSize + 1,
          "Ended the connection: the host sent a stemData message of " },
        { MessageType::voice, limitOf (MessageType::voice) + 1,
          "Ended the connection: the host sent a voice message of " },
        { MessageType::songList, limitOf (MessageType::songList) + 1,
          "Ended the connection: the host sent a message larger than any a musician accepts." },
    };

    for (const auto& c : cases)
    {
        const auto label = messageTypeName ((juce::uint16) c.type);
        ASSERT_TRUE (signIn()) << label;

        // A chat line at its limit is shown, cut to a sane length.
        const juce::String prefix ("{\"name\":\"host\",\"text\":\""), suffix ("\"}");
        // Fills the payload to the limit exactly: prefix and suffix take 23 + 2 = 25 characters
        // and the x's take the rest. All are ASCII, so characters and bytes count the same.
        const auto line =
            prefix +
            juce::String::repeatedString (
                "x", (int) (limitOf (MessageType::chat) - (size_t) prefix.length() - (size_t) suffix.length())) +
            suffix;
        ASSERT_TRUE (host.sendData (MessageType::chat, line.toRawUTF8(), line.getNumBytesAsUTF8()));
        ASSERT_TRUE (sync()) << label;
        // Read second from the end because another line follows it by the time sync() returns. The
        // cut applies to the text alone, with "host: " in front of the maxChatCharacters that are
        // kept.
        EXPECT_EQ (musician.chats[musician.chats.size() - 2],
                   "host: " + juce::String::repeatedString ("x", maxChatCharacters));

        // Filled with zeros, as the length alone must be enough to end the connection.
        const juce::MemoryBlock refused (c.size, true);
        host.sendData (c.type, refused.getData(), refused.getSize()); // may fail once the musician hangs up
        ASSERT_TRUE (pumpUntil ([&] { return !musician.disconnects.isEmpty(); })) << label;
        EXPECT_EQ (musician.disconnects, juce::StringArray ({ "Connection lost." })) << label;
        // No count is taken beforehand, because each case expects a different line and so each may
        // appear only once in the whole test.
        EXPECT_EQ (log.countStartingWith (c.logged), 1) << label;
        // Closes the musician's side as well before the next case signs in again.
        musician.connection.disconnect();
    }
}
