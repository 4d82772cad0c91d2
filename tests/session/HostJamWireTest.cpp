// What a musician reads of a jam, byte by byte and in order: the JSON of the jam messages, when the
// state goes out, and that "go" follows the countdown by exactly its length on the clock, also across
// the wrap of the 32-bit millisecond counter.

#include "HostJamFixture.h"
#include <thread>

#include "net/SocketConnect.h"

namespace
{
using namespace tambrel::test;
using corvala::Message;
using corvala::MessageType;
using Phase = corvala::HostJamControl::Phase;

// Reads a jam from a plain socket to check the exact JSON, the order of messages and the moment
// they are sent. Messages wait in the order of sending until a test reads them, and each read goes
// on where the last one stopped, so a skipped message cannot be read later. Chat lines sent by the
// host at known moments serve as marks: what is read before a mark was sent before it. The tests
// move the clock and call tick() themselves, which ties each mark to an exact millisecond or tick.
juce::uint16 number (MessageType type)
{
    return (juce::uint16) type;
}

// The text is left unparsed, so spacing and key order stay visible. The length comes from the
// payload itself, and no terminating zero is needed.
juce::String payloadText (const Message& message)
{
    return juce::String::fromUTF8 (static_cast<const char*> (message.payload.getData()),
                                   (int) message.payload.getSize());
}

/** Each key appears, in this order. */
::testing::AssertionResult keysInOrder (const juce::String& json, const juce::StringArray& keys)
{
    // indexOf gives -1 for a missing key, so starting at -1 lets one comparison catch both a
    // missing and a misplaced key.
    int last = -1;
    for (const auto& key : keys)
    {
        // The quotes and the colon belong to the search: "name" is then not found inside
        // "songName", nor in a value.
        const auto at = json.indexOf ("\"" + key + "\":");
        if (at <= last)
            return ::testing::AssertionFailure() << key << " out of order in " << json;
        last = at;
    }
    return ::testing::AssertionSuccess();
}

/** A raw musician in the jam fixture's session, reading with a time-out so a missing message fails. */
class HostJamWire : public HostJamFixture
{
protected:
    bool signIn (RawMusician& musician, const juce::String& name)
    {
        if (!musician.signIn (port, name))
            return false;
        // Ten seconds without data make a read fail instead of blocking the test for good.
        corvala::setReceiveTimeout (musician.socket, 10000);
        // The socket can be signed in before the session lists the musician, and a jam prepared in
        // between would find nobody.
        return pumpUntil ([&] { return host->getMusicians().contains (name); });
    }

    // Fits tests with a single musician, where one report makes all participants ready.
    void reportReady (RawMusician& musician)
    {
        ASSERT_TRUE (musician.send (number (MessageType::jamState),
                                    corvala::JamStateMessage{ jam().getJamId(), "ready", 100, {} }.toVar()));
        ASSERT_TRUE (pumpUntil ([&] { return jam().allParticipantsReady(); }));
    }

    /** The types read up to and including the first of type until (chat lines as "chat:" + text). */
    juce::StringArray readUntil (RawMusician& musician, MessageType until, Message& last)
    {
        juce::StringArray seen;
        // Also ends when a read fails. The list then lacks the wanted type, which callers have to
        // check.
        while (musician.read (last))
        {
            // Chat lines keep their text so that marks can be told apart; other messages appear as
            // their type number.
            seen.add (last.type == number (MessageType::chat) ? "chat:" + payloadJson (last)["text"].toString()
                                                              : juce::String (last.type));
            if (last.type == number (until))
                break;
        }
        return seen;
    }
};

TEST_F (HostJamWire, JamMessagesKeepTheirKeyOrder)
{
    RawMusician anna;
    ASSERT_TRUE (signIn (anna, "Anna"));
    ASSERT_TRUE (prepare());

    Message message;
    // The prepare message has to be read before the status, since reading ahead would discard it.
    ASSERT_TRUE (anna.readUntil (number (MessageType::jamPrepare), message));
    const auto prepareText = payloadText (message);
    EXPECT_TRUE (keysInOrder (prepareText, { "jamId", "songId", "songName", "leadSeconds" }));
    const auto prepared = payloadJson (message);
    EXPECT_EQ (prepared["jamId"].toString(), jam().getJamId());
    EXPECT_EQ (prepared["jamId"].toString().length(), 32);
    EXPECT_TRUE (prepared["jamId"].toString().containsOnly ("0123456789abcdef"));
    EXPECT_EQ (prepared["songId"].toString(), host->getLibrary().getSongs()[0].id);
    EXPECT_EQ (prepared["songName"].toString(), "Blue Train");
    // The comparison below would also accept a whole number 3; this check insists on a value
    // written with a fraction.
    EXPECT_TRUE (prepared["leadSeconds"].isDouble());
    EXPECT_EQ ((double) prepared["leadSeconds"], 3.0);

    ASSERT_TRUE (anna.readUntil (number (MessageType::jamStatus), message));
    const auto statusText = payloadText (message);
    // The last three keys belong to the participant's object, but the search runs over the whole
    // text and therefore covers them too.
    EXPECT_TRUE (keysInOrder (statusText, { "phase", "songName", "participants", "name", "ready", "buffered" }));
    const auto status = payloadJson (message);
    EXPECT_EQ (status["phase"].toString(), "preparing");
    EXPECT_EQ (status["songName"].toString(), "Blue Train");
    ASSERT_EQ (status["participants"].size(), 1);
    EXPECT_EQ (status["participants"][0]["name"].toString(), "Anna");
    EXPECT_FALSE ((bool) status["participants"][0]["ready"]);
    EXPECT_TRUE (status["participants"][0]["buffered"].isDouble());

    reportReady (anna);
    countIn();
    ASSERT_TRUE (anna.readUntil (number (MessageType::jamGo), message));
    // Compares the entire text, so an added key or changed spacing fails.
    EXPECT_EQ (payloadText (message), "{\"jamId\": \"" + jam().getJamId() + "\"}");
}

TEST_F (HostJamWire, GoFollowsTheCountdownByExactlyItsLengthAcrossTheCounterWrap)
{
    // 0xFFFFFC18 is 1000 ms before the wrap: the countdown ends past it.
    for (const juce::uint32 clockStart : { 1000u, 0xFFFFF000u, 0xFFFFFC18u })
    {
        SCOPED_TRACE (juce::String::toHexString ((juce::int64) clockStart));
        // Replaces the session made in SetUp, because the clock must have its start value before
        // the host is created.
        startHost (clockStart);
        RawMusician anna;
        ASSERT_TRUE (signIn (anna, "Anna"));
        ASSERT_TRUE (prepare());
        reportReady (anna);

        const auto startedAt = now.load();
        ASSERT_TRUE (jam().start());
        // Unsigned addition wraps: 0xFFFFFC18 + 2999 gives 1999, and 1999 minus the start gives
        // 2999 again. From 0xFFFFF000 the countdown ends 1096 ms short of the wrap, with values
        // near the top of the range.
        now = startedAt + 2999;
        jam().tick();
        EXPECT_EQ (jam().getPhase(), Phase::countdown);
        EXPECT_EQ (jam().countdownDigit(), 1);
        // Marks 2999 ms in the stream: a "go" sent too early would be read before this line.
        ASSERT_TRUE (host->sendChat ("just before"));

        now = startedAt + 3000;
        jam().tick();
        EXPECT_EQ (jam().getPhase(), Phase::running);

        Message message;
        auto seen = readUntil (anna, MessageType::jamCountdown, message);
        EXPECT_EQ ((int) payloadJson (message)["seconds"], 3);
        EXPECT_EQ (payloadText (message), "{\"seconds\": 3}");
        // Reading goes on behind the countdown message, so the list holds only what came after it.
        seen = readUntil (anna, MessageType::jamGo, message);
        // Go came after the line sent at 2999 ms, and only once.
        const auto chatAt = seen.indexOf ("chat:just before");
        // A missing line gives -1, and the comparison below would then pass without proving
        // anything.
        ASSERT_GE (chatAt, 0) << seen.joinIntoString (" ").toStdString();
        EXPECT_EQ (seen.indexOf (juce::String (number (MessageType::jamGo))), seen.size() - 1);
        EXPECT_GT (seen.size() - 1, chatAt);
        host.reset();
    }
}

TEST_F (HostJamWire, TheStateGoesOutOnceASecondWhilePreparedOrRunningAndNeverWhileLoading)
{
    RawMusician anna;
    ASSERT_TRUE (signIn (anna, "Anna"));

    // Loading: the decode is held, the timer ticks for two seconds.
    corvala::songloader::Callback pending;
    // Keeps the callback without calling it, so the jam cannot leave the loading phase.
    jam().decode = [&] (std::vector<corvala::songloader::StemRequest>, double, corvala::songloader::Callback done)
    { pending = std::move (done); };
    ASSERT_TRUE (host->prepareJam (0));
    for (int i = 0; i < 60; ++i)
        jam().tick();
    // Closes the stretch to examine: what the 60 ticks sent would be read before this line.
    ASSERT_TRUE (host->sendChat ("loading"));
    Message message;
    const auto status = juce::String (number (MessageType::jamStatus));
    auto seen = readUntil (anna, MessageType::chat, message);
    // Makes sure that reading ended at the mark and not at a time-out, or the missing status would
    // prove nothing.
    EXPECT_EQ (seen[seen.size() - 1], "chat:loading");
    EXPECT_FALSE (seen.contains (status)) << seen.joinIntoString (" ").toStdString();
    host->stopJam ("Stopped by host", true);
    // With the holding decoder still in place, prepare() below would never get past loading.
    jam().decode = corvala::songloader::decodeAsync;

    // Prepared: one state as it gets there, then one on every 30th tick.
    ASSERT_TRUE (prepare());
    // Takes the status sent on becoming prepared out of the stream, so the rounds below see only
    // those from ticks.
    seen = readUntil (anna, MessageType::jamStatus, message);
    // The second round shows that the count starts afresh after a broadcast.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        for (int i = 0; i < corvala::HostJamControl::ticksPerBroadcast - 1; ++i)
            jam().tick();
        ASSERT_TRUE (host->sendChat ("tick 29"));
        jam().tick();
        ASSERT_TRUE (host->sendChat ("tick 30"));
        seen = readUntil (anna, MessageType::chat, message);
        // Twenty-nine ticks sent nothing: the mark is the only message.
        EXPECT_EQ (seen, juce::StringArray ({ "chat:tick 29" }));
        seen = readUntil (anna, MessageType::chat, message);
        EXPECT_EQ (seen.joinIntoString (" "), status + " chat:tick 30");
    }
}
TEST_F (HostJamWire, ClosingMidJamLetsTheEndReachAMusicianStillTakingInABacklog)
{
    RawMusician anna;
    ASSERT_TRUE (signIn (anna, "Anna"));
    ASSERT_TRUE (prepare());
    reportReady (anna);
    countIn();

    // Anna reads slowly, so much of what the host sends still waits in its queue when it closes.
    std::atomic<int> chats{ 0 };
    std::atomic<bool> heardTheEnd{ false };
    std::thread reader (
        [&]
        {
            Message message;
            // Ends when the host closes the connection or a read times out.
            while (anna.read (message))
            {
                if (message.type == number (MessageType::chat))
                    ++chats;
                if (message.type == number (MessageType::jamEnded))
                    heardTheEnd = payloadJson (message)["reason"].toString() == "Host closed";
                // One millisecond per message makes 400 messages take at least 0.4 s, while the
                // host queues them as fast as it can.
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

    constexpr int backlog = 400;
    // 400 lines of 20000 characters are 8 million bytes of text, meant to outgrow what the sockets
    // buffer.
    const auto line = juce::String::repeatedString ("x", 20000);
    for (int i = 0; i < backlog; ++i)
        ASSERT_TRUE (host->sendChat (line));
    host.reset();
    // The counters are complete only when the thread has ended, and it uses variables of this test
    // until then.
    reader.join();
    // The full number shows that the closing host dropped none of the queue to get its last
    // message out.
    EXPECT_EQ (chats.load(), backlog);
    EXPECT_TRUE (heardTheEnd.load());
}
} // namespace
