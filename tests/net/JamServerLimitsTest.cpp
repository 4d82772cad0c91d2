// What one musician sends can harm nobody else: a message over its type's limit ends that musician's
// connection alone, is logged, and is never forwarded; a message at its limit is handled as usual.

#include <gtest/gtest.h>

#include "net/wire/KeyExchange.h"
#include "net/wire/MessageLimits.h"
#include "net/wire/MessageType.h"
#include "net/wire/Wire.h"
#include "support/NetTestSupport.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
juce::uint16 number (MessageType type)
{
    return static_cast<juce::uint16> (type);
}

/** prefix + filler + suffix, exactly size bytes. */
juce::MemoryBlock jsonOfSize (const juce::String& prefix, const juce::String& suffix, size_t size)
{
    const auto filler = size - (size_t) prefix.length() - (size_t) suffix.length();
    const auto text = prefix + juce::String::repeatedString ("x", (int) filler) + suffix;
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

/** A payload of exactly size bytes for type: JSON where the type carries JSON, zeros otherwise. */
juce::MemoryBlock payloadOfSize (juce::uint16 type, size_t size)
{
    if (isType (type, MessageType::chat))
        return jsonOfSize ("{\"text\":\"", "\"}", size);
    if (isType (type, MessageType::requestStem))
        return jsonOfSize ("{\"songId\":\"", "\",\"stemId\":\"s\"}", size);
    if (isType (type, MessageType::hello))
        return jsonOfSize ("{\"name\":\"M", "\",\"version\":2}", size);
    return juce::MemoryBlock (size, true);
}

struct LimitsFixture : ::testing::Test
{
    void SetUp() override
    {
        server.onLog = [this] (const juce::String& line) { log.add (line); };
        server.onChat = [this] (const juce::String& name, const juce::String& text) { chats.add (name + ": " + text); };
        server.onJamAudio = [this] (const juce::String&, juce::int64, const juce::int16*, int count)
        { largestJamBlock = juce::jmax (largestJamBlock.load(), count); };
        juce::String error;
        ASSERT_TRUE (server.start (0, error)) << error;
        port = server.listeningPort();
        ASSERT_TRUE (anna.connect (port, "Anna") && anna.waitSignedIn());
        ASSERT_TRUE (ben.connect (port, "Ben") && ben.waitSignedIn());
    }

    void TearDown() override
    {
        // Stopped first: its connection threads read the callbacks. Lines already posted run while the
        // fixture lives; none may come later into whatever takes its place.
        server.stop();
        server.onLog = nullptr;
        server.onChat = nullptr;
        pumpFor (100);
    }

    /** Anna's line reaches Ben, Anna and the host: the two keep receiving. */
    void expectAnnaAndBenStillServed (const juce::String& line)
    {
        const auto chatsBefore = chats.size();
        ASSERT_TRUE (anna.connection.sendChat (line));
        // Anna's own line comes back to her as to everyone; it may arrive after Ben's.
        const auto heard = [&] (MusicianProbe& probe) { return probe.chats.contains ("Anna: " + line); };
        EXPECT_TRUE (pumpUntil ([&] { return heard (ben) && heard (anna) && chats.size() > chatsBefore; })) << line;
        EXPECT_TRUE (heard (anna)) << line;
        EXPECT_TRUE (heard (ben)) << line;
        EXPECT_EQ (chats[chats.size() - 1], "Anna: " + line);
    }

    bool logHas (const juce::String& start)
    {
        for (const auto& line : log)
            if (line.startsWith (start))
                return true;
        return false;
    }

    JamServer server;
    int port = 0;
    juce::StringArray log, chats;
    std::atomic<int> largestJamBlock{ 0 };
    MusicianProbe anna, ben;
};
} // namespace

TEST_F (LimitsFixture, AMessageOverItsLimitEndsOnlyItsSenderAndIsNeverForwarded)
{
    struct Case
    {
        juce::uint16 number;
        size_t over; // the payload size that is refused
    };
    const auto limitOf = [] (juce::uint16 type) { return payloadLimit (type, Receiver::host); };
    const auto overLimit = [&] (MessageType type) { return Case{ number (type), limitOf (number (type)) + 1 }; };
    const std::vector<Case> cases = {
        overLimit (MessageType::chat),
        overLimit (MessageType::voice),
        overLimit (MessageType::jamAudio),
        overLimit (MessageType::monitorAudio),
        { number (MessageType::uploadFileData), (size_t) transferChunkSize + 1 },
        overLimit (MessageType::requestStem),
        overLimit (MessageType::songList), // a type for the other direction
        { 66, limitOf (66) + 1 },          // an unknown type
        // The chat line of 33 MiB that used to push every other musician's queue over its limit.
        { number (MessageType::chat), (size_t) 33 << 20 },
    };

    int row = 0;
    for (const auto& c : cases)
    {
        const auto label = messageTypeName (c.number) + " of " + juce::String ((juce::int64) c.over) + " bytes";
        const auto name = "Mallory" + juce::String (++row);
        RawMusician mallory;
        ASSERT_TRUE (mallory.signIn (port, name)) << label;

        // At its limit the message is handled and the sender stays.
        const auto atLimit = juce::jmin (c.over - 1, limitOf (c.number));
        const auto fitting = payloadOfSize (c.number, atLimit);
        ASSERT_TRUE (mallory.sendRaw (c.number, fitting.getData(), (int) fitting.getSize())) << label;
        ASSERT_TRUE (mallory.send (number (MessageType::chat), object ({ { "text", "sync" } }))) << label;
        Message echo;
        ASSERT_TRUE (mallory.readUntil (number (MessageType::chat), echo)) << label;
        if (isType (c.number, MessageType::chat))
        {
            // The line at the limit was cut to a sane length before it went anywhere.
            EXPECT_EQ (payloadJson (echo)["text"].toString().length(), maxChatCharacters) << label;
            ASSERT_TRUE (mallory.readUntil (number (MessageType::chat), echo)) << label;
        }
        EXPECT_EQ (payloadJson (echo)["text"].toString(), "sync") << label;
        const auto sync = name + ": sync";
        ASSERT_TRUE (pumpUntil (
            [&] { return chats.contains (sync) && anna.chats.contains (sync) && ben.chats.contains (sync); }))
            << label;

        // One byte more ends the sender's connection alone.
        const auto chatsBefore = chats;
        const auto annaBefore = anna.chats.size(), benBefore = ben.chats.size();
        const auto refused = payloadOfSize (c.number, c.over);
        mallory.sendRaw (c.number, refused.getData(), (int) refused.getSize()); // may fail once the host hangs up
        EXPECT_TRUE (streamEndsWithin (mallory.socket, 10000)) << label;
        ASSERT_TRUE (pumpUntil ([&] { return logHas ("Ended the connection of \"" + name + "\": "); })) << label;
        ASSERT_TRUE (pumpUntil (
            [&] {
                return server.connectedNames() == juce::StringArray ({ "Anna", "Ben" });
            }))
            << label;

        expectAnnaAndBenStillServed ("after " + label);
        EXPECT_EQ (anna.chats.size(), annaBefore + 1) << label;
        EXPECT_EQ (ben.chats.size(), benBefore + 1) << label;
        auto expectedChats = chatsBefore;
        expectedChats.add ("Anna: after " + label);
        EXPECT_EQ (chats, expectedChats) << label;
        EXPECT_TRUE (anna.disconnects.isEmpty() && ben.disconnects.isEmpty()) << label;
    }

    // A jam block of a whole second arrived whole.
    EXPECT_EQ (largestJamBlock.load(), maxAudioChunkSamples);
    EXPECT_TRUE (logHas ("Ended the connection of \"Mallory9\": it sent a message larger than any the host accepts."));
    EXPECT_TRUE (logHas ("Ended the connection of \"Mallory1\": a chat message of " +
                         juce::String ((juce::int64) payloadLimit (number (MessageType::chat), Receiver::host) + 1) +
                         " bytes is over its limit."));
}

TEST_F (LimitsFixture, BeforeSignInOnlyASmallHelloIsRead)
{
    // A hello at its limit signs in.
    RawMusician fitting;
    ASSERT_TRUE (fitting.connect (port) && fitting.keyExchange());
    const auto hello = payloadOfSize (number (MessageType::hello), maxHelloPayload);
    ASSERT_TRUE (fitting.sendRaw (number (MessageType::hello), hello.getData(), (int) hello.getSize()));
    Message reply;
    ASSERT_TRUE (fitting.readUntil (number (MessageType::helloReply), reply));
    EXPECT_TRUE ((bool) payloadJson (reply)["accepted"]);

    // One byte more, and the connection ends before it ever signs in.
    RawMusician rambling;
    ASSERT_TRUE (rambling.connect (port) && rambling.keyExchange());
    const auto tooLong = payloadOfSize (number (MessageType::hello), maxHelloPayload + 1);
    rambling.sendRaw (number (MessageType::hello), tooLong.getData(), (int) tooLong.getSize());
    EXPECT_TRUE (streamEndsWithin (rambling.socket, 10000));
    ASSERT_TRUE (pumpUntil ([&] { return logHas ("Ended a connection from 127.0.0.1 before its sign-in"); }));
    expectAnnaAndBenStillServed ("after a long hello");
}

TEST (JamServerRelayLimits, BeforeSignInOnlyASmallHelloIsReadThroughTheRelayToo)
{
    JamServer server;
    server.startRelayMode();
    juce::StreamingSocket listener;
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));

    const auto relayed = [&] (juce::StreamingSocket& musicianSide, const juce::String& peerId)
    {
        ASSERT_TRUE (musicianSide.connect ("127.0.0.1", listener.getBoundPort(), 2000));
        server.addRelayConnection (std::unique_ptr<juce::StreamingSocket> (listener.waitForNextConnection()), peerId);
    };

    for (const auto size : { maxHelloPayload, maxHelloPayload + 1 })
    {
        juce::StreamingSocket musician;
        relayed (musician, "peer" + juce::String ((juce::int64) size));
        SecureSession session;
        ASSERT_TRUE (performKeyExchange (musician, false, session));
        const auto hello = payloadOfSize (number (MessageType::hello), size);
        sendBinary (musician, number (MessageType::hello), hello.getData(), (int) hello.getSize(), &session);

        if (size > maxHelloPayload)
        {
            EXPECT_TRUE (streamEndsWithin (musician, 10000));
            continue;
        }
        Message reply;
        ASSERT_TRUE (readMessage (musician, reply, &session));
        EXPECT_TRUE ((bool) payloadJson (reply)["accepted"]);
    }
}
