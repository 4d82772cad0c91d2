// Stem downloads on the musician's side, against a scripted host: chunked progress, the file as
// announced or no file at all, and a connection that drops in the middle.

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "MusicianTransferSupport.h"
#include "net/wire/Messages.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
const juce::String songId = "0123456789abcdef0123456789abcdef";
const juce::String stemId = "fedcba9876543210fedcba9876543210";

juce::var stemBegin (const juce::String& song, const juce::String& stem, juce::int64 size,
                     const juce::String& fileName = "Bass.wav")
{
    return StemBeginMessage{ song, stem, fileName, size }.toVar();
}

juce::var stemEnd (bool ok, const juce::String& error = {})
{
    return StemEndMessage{ songId, stemId, ok, error }.toVar();
}

juce::File songFolder()
{
    return homeFolder().getChildFile (".config/Corvala/downloads/Song_01234567");
}

class StemDownload : public MusicianTransferTest
{
protected:
    /** Requests the stem, listed at listedSize, and checks that the host reads exactly that request. */
    void request (const juce::File& target, juce::int64 listedSize)
    {
        ASSERT_TRUE (musician.connection.requestStem (songId, stemId, target, listedSize));
        Message message;
        ASSERT_TRUE (host.read (message));
        ASSERT_TRUE (isType (message.type, MessageType::requestStem));
        const auto asked = RequestStemMessage::fromVar (payloadJson (message));
        EXPECT_EQ (asked.songId, songId);
        EXPECT_EQ (asked.stemId, stemId);
    }
};
} // namespace

TEST_F (StemDownload, ArrivesInChunksWithProgressAfterEach)
{
    ASSERT_TRUE (signIn());
    const auto target = songFolder().getChildFile ("Bass.wav");
    const auto bytes = makeBytes (600000, 1);

    request (target, 600000);
    // One stem at a time: a second request is refused and sends nothing.
    EXPECT_FALSE (musician.connection.requestStem (songId, "another", songFolder().getChildFile ("Drums.wav"), 0));

    ASSERT_TRUE (host.send (MessageType::stemBegin, stemBegin (songId, stemId, 600000)));
    ASSERT_TRUE (host.sendChunks (MessageType::stemData, bytes));
    ASSERT_TRUE (host.send (MessageType::stemEnd, stemEnd (true)));
    ASSERT_TRUE (pumpUntil ([&] { return !musician.stems.empty(); }));

    ASSERT_EQ (musician.stemProgress.size(), 3u);
    const juce::int64 expected[] = { 262144, 524288, 600000 };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (musician.stemProgress[i].id, songId);
        EXPECT_EQ (musician.stemProgress[i].stemId, stemId);
        EXPECT_EQ (musician.stemProgress[i].received, expected[i]);
        EXPECT_EQ (musician.stemProgress[i].total, 600000);
    }
    EXPECT_TRUE (musician.stems[0].ok) << musician.stems[0].error;
    EXPECT_EQ (musician.stems[0].id, songId);
    EXPECT_EQ (readFile (target), bytes);

    // After the end the next request goes out, and it is the very next message the host reads.
    request (songFolder().getChildFile ("Drums.wav"), 0);
}

namespace
{
struct StemCase
{
    const char* label;
    juce::int64 listed; // the size the song list gives
    std::function<void (ScriptedHost&)> host;
    bool ok;
    juce::String error;
    juce::int64 fileSize; // the target's size afterwards, -1 when it must not exist
};
} // namespace

TEST_F (StemDownload, ReportsSuccessOnlyForTheWholeFile)
{
    const auto some = makeBytes (1000, 2);
    const std::vector<StemCase> cases = {
        { "empty stem",
          0,
          [] (ScriptedHost& h)
          {
              h.send (MessageType::stemBegin, stemBegin (songId, stemId, 0));
              h.send (MessageType::stemEnd, stemEnd (true));
          },
          true,
          {},
          0 },
        { "file not found on the host", 0,
          [] (ScriptedHost& h) { h.send (MessageType::stemEnd, stemEnd (false, "File not found.")); }, false,
          "File not found.", -1 },
        { "fewer bytes than announced", 1500,
          [&] (ScriptedHost& h)
          {
              h.send (MessageType::stemBegin, stemBegin (songId, stemId, 1500));
              h.sendChunks (MessageType::stemData, some);
              h.send (MessageType::stemEnd, stemEnd (true));
          },
          false, "Received 1000 of 1500 bytes.", -1 },
        { "more bytes than announced", 999,
          [&] (ScriptedHost& h)
          {
              h.send (MessageType::stemBegin, stemBegin (songId, stemId, 999));
              h.sendChunks (MessageType::stemData, some);
              h.send (MessageType::stemEnd, stemEnd (true));
          },
          false, "The host sent more than the 999 bytes it announced.", -1 },
        { "failed on the host after some data", 2000,
          [&] (ScriptedHost& h)
          {
              h.send (MessageType::stemBegin, stemBegin (songId, stemId, 2000));
              h.sendChunks (MessageType::stemData, some);
              h.send (MessageType::stemEnd, stemEnd (false, "Could not open the file."));
          },
          false, "Could not open the file.", -1 },
        { "begin for another stem is not written", 1000,
          [&] (ScriptedHost& h)
          {
              h.send (MessageType::stemBegin, stemBegin (songId, "other", 1000));
              h.sendChunks (MessageType::stemData, some);
              h.send (MessageType::stemEnd, stemEnd (true));
          },
          false, "No file was received.", -1 },
    };

    ASSERT_TRUE (signIn());
    const auto target = songFolder().getChildFile ("Bass.wav");
    for (const auto& c : cases)
    {
        // A stale copy of the stem is there before each download.
        ASSERT_TRUE (songFolder().createDirectory().wasOk());
        ASSERT_TRUE (target.replaceWithText ("stale"));
        musician.stems.clear();

        request (target, c.listed);
        c.host (host);
        ASSERT_TRUE (pumpUntil ([&] { return !musician.stems.empty(); })) << c.label;
        EXPECT_EQ (musician.stems[0].ok, c.ok) << c.label;
        EXPECT_EQ (musician.stems[0].error, c.error) << c.label;
        EXPECT_EQ (target.existsAsFile() ? target.getSize() : -1, c.fileSize) << c.label;
    }
}

TEST_F (StemDownload, ADirectoryInTheWayFailsAndStays)
{
    ASSERT_TRUE (signIn());
    const auto target = songFolder().getChildFile ("Bass.wav");
    ASSERT_TRUE (target.getChildFile ("inside.txt").create().wasOk());

    request (target, 1000);
    host.send (MessageType::stemBegin, stemBegin (songId, stemId, 1000));
    host.sendChunks (MessageType::stemData, makeBytes (1000, 3));
    host.send (MessageType::stemEnd, stemEnd (true));
    ASSERT_TRUE (pumpUntil ([&] { return !musician.stems.empty(); }));

    EXPECT_FALSE (musician.stems[0].ok);
    EXPECT_EQ (musician.stems[0].error, "Could not create the file.");
    EXPECT_TRUE (musician.stemProgress.empty());
    EXPECT_TRUE (target.getChildFile ("inside.txt").existsAsFile());
}

TEST_F (StemDownload, ADropMidStemLeavesNoFileAndTheNextConnectionCanAskAgain)
{
    ASSERT_TRUE (signIn());
    const auto target = songFolder().getChildFile ("Bass.wav");
    const auto bytes = makeBytes (600000, 4);

    request (target, 600000);
    host.send (MessageType::stemBegin, stemBegin (songId, stemId, 600000));
    host.sendData (MessageType::stemData, bytes.getData(), 262144);
    ASSERT_TRUE (sync());
    EXPECT_TRUE (target.existsAsFile()); // being written

    host.dropMusician();
    ASSERT_TRUE (pumpUntil ([&] { return !musician.disconnects.isEmpty(); }));
    EXPECT_EQ (musician.disconnects, juce::StringArray ({ "Connection lost." }));
    EXPECT_FALSE (target.exists());
    EXPECT_TRUE (musician.stems.empty());

    ASSERT_TRUE (signIn());
    request (target, 600000);
    host.send (MessageType::stemBegin, stemBegin (songId, stemId, 600000));
    host.sendChunks (MessageType::stemData, bytes);
    host.send (MessageType::stemEnd, stemEnd (true));
    ASSERT_TRUE (pumpUntil ([&] { return !musician.stems.empty(); }));
    EXPECT_TRUE (musician.stems[0].ok) << musician.stems[0].error;
    EXPECT_EQ (readFile (target), bytes);
}

TEST_F (StemDownload, ATimeOutLandingAsAnAnswerEndsLeavesTheNextAnswerToItsRequest)
{
    // The message thread gives the request up (its time-out) just as the connection's thread takes
    // the end of its answer. That answer is over: counted as one still to come, it would make the
    // next request's refusal pass for its end, and that request would wait for a time-out of its own.
    auto timedOut = std::make_shared<std::atomic<bool>> (false);
    musician.connection.onStemEndHandled = [this, timedOut]
    {
        if (!timedOut->exchange (true))
            musician.connection.abandonStemRequest();
    };
    ASSERT_TRUE (signIn());
    const auto bass = songFolder().getChildFile ("Bass.wav");
    const auto bytes = makeBytes (1000, 5);

    request (bass, 1000);
    host.send (MessageType::stemBegin, stemBegin (songId, stemId, 1000));
    host.sendChunks (MessageType::stemData, bytes);
    host.send (MessageType::stemEnd, stemEnd (true));
    ASSERT_TRUE (sync());
    ASSERT_TRUE (timedOut->load());

    request (songFolder().getChildFile ("Drums.wav"), 1000);
    host.send (MessageType::stemEnd, stemEnd (false, "File not found."));
    ASSERT_TRUE (sync());

    // The answer had ended whole before the time-out: it stands, and the refusal reaches its request.
    ASSERT_EQ (musician.stems.size(), 2u);
    EXPECT_TRUE (musician.stems[0].ok) << musician.stems[0].error;
    EXPECT_EQ (readFile (bass), bytes);
    EXPECT_FALSE (musician.stems[1].ok);
    EXPECT_EQ (musician.stems[1].error, "File not found.");
}
