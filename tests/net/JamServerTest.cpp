// The host's server against real musicians over loopback: sign-in, song list, chat, voice, jam
// control, stop, and the refusals of the sign-in.

#include <algorithm>
#include <gtest/gtest.h>

#include "net/JamServerConnection.h"
#include "net/SocketConnect.h"
#include "net/wire/AudioChunk.h"
#include "net/wire/MessageType.h"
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

/** A started server on a free port whose log and chat lines are recorded. */
struct ServerFixture : ::testing::Test
{
    void SetUp() override
    {
        server.setHostName ("Band");
        server.onLog = [this] (const juce::String& line) { log.add (line); };
        server.onChat = [this] (const juce::String& name, const juce::String& text) { chats.add (name + ": " + text); };
        server.getSongList = []
        {
            juce::var list;
            list.append (object ({ { "id", "s1" }, { "name", "Blue Monk" } }));
            return list;
        };
        server.onJamAudio =
            [this] (const juce::String& name, juce::int64 position, const juce::int16* samples, int count)
        {
            const std::lock_guard<std::mutex> lock (audioMutex);
            audio.push_back ({ name, position, count > 0 ? readChunkSample (samples, 0) : juce::int16 (0) });
        };
        server.onVoice = [this] (const juce::String& name, const juce::int16*, int count)
        {
            const std::lock_guard<std::mutex> lock (audioMutex);
            hostVoices.emplace_back (name, count);
        };
        juce::String error;
        ASSERT_TRUE (server.start (0, error)) << error;
        port = server.listeningPort();
    }

    size_t audioCount (const juce::String& name)
    {
        const std::lock_guard<std::mutex> lock (audioMutex);
        return (size_t) std::count_if (audio.begin(), audio.end(), [&] (auto& a) { return a.name == name; });
    }

    struct Received
    {
        juce::String name;
        juce::int64 position;
        juce::int16 first;
    };

    JamServer server;
    int port = 0;
    juce::StringArray log, chats;
    std::mutex audioMutex;
    std::vector<Received> audio;
    std::vector<std::pair<juce::String, int>> hostVoices;
};

std::vector<float> ramp (int count)
{
    std::vector<float> samples ((size_t) count);
    for (int i = 0; i < count; ++i)
        samples[(size_t) i] = (float) (i % 100) / 200.0f;
    return samples;
}
} // namespace

TEST_F (ServerFixture, MusiciansSignInGetSongsChatTalkAndFollowTheJam)
{
    MusicianProbe anna, ben;
    ASSERT_TRUE (anna.connect (port, " Anna "));
    ASSERT_TRUE (anna.waitSignedIn());
    ASSERT_TRUE (ben.connect (port, "Ben"));
    ASSERT_TRUE (ben.waitSignedIn());

    EXPECT_EQ (anna.hostName, "Band");
    ASSERT_TRUE (pumpUntil ([&] { return anna.songLists == 1 && ben.songLists == 1; }));
    EXPECT_EQ (anna.lastSongList[0]["name"].toString(), "Blue Monk");
    EXPECT_EQ (server.connectedNames(), juce::StringArray ({ "Anna", "Ben" }));

    // Chat reaches everybody, the sender included; a line of blanks reaches nobody.
    EXPECT_TRUE (anna.connection.sendChat ("   "));
    EXPECT_TRUE (anna.connection.sendChat ("  hi "));
    ASSERT_TRUE (pumpUntil ([&] { return anna.chats.size() == 1 && ben.chats.size() == 1 && chats.size() == 1; }));
    EXPECT_EQ (anna.chats[0], "Anna: hi");
    EXPECT_EQ (ben.chats[0], "Anna: hi");
    EXPECT_EQ (chats[0], "Anna: hi");

    // Voice goes to everybody but the talker, named by the host; the host hears it too.
    auto samples = ramp (480);
    EXPECT_FALSE (anna.connection.sendVoice (0, samples.data(), 0));
    EXPECT_TRUE (anna.connection.sendVoice (0, samples.data(), 480));
    EXPECT_TRUE (ben.connection.sendVoice (0, samples.data(), 240));
    ASSERT_TRUE (pumpUntil ([&] { return ben.voiceCount() == 1 && anna.voiceCount() == 1; }));
    EXPECT_EQ (ben.voices[0], std::make_pair (juce::String ("Anna"), 480));
    EXPECT_EQ (anna.voices[0], std::make_pair (juce::String ("Ben"), 240));
    {
        const std::lock_guard<std::mutex> lock (audioMutex);
        // Two connections, two reader threads: the host may hear them in either order.
        auto heard = hostVoices;
        std::sort (heard.begin(), heard.end());
        const std::vector<std::pair<juce::String, int>> expected{ { "Anna", 480 }, { "Ben", 240 } };
        EXPECT_EQ (heard, expected);
    }

    // The host's own voice reaches both under the host's name.
    server.sendVoice (server.hostName(), 0, samples.data(), 100);
    ASSERT_TRUE (pumpUntil ([&] { return ben.voiceCount() == 2 && anna.voiceCount() == 2; }));
    EXPECT_EQ (anna.voices[1].first, "Band");

    // Jam audio lands in the host's callback with its position.
    EXPECT_TRUE (anna.connection.sendJamAudio (48000, samples.data(), 480));
    ASSERT_TRUE (pumpUntil ([&] { return audioCount ("Anna") == 1; }));
    EXPECT_EQ (audio[0].position, 48000);
    EXPECT_EQ (audio[0].first, floatToChunkSample (samples[0]));

    // Jam control, in order, to everybody; a countdown without seconds reads as 3.
    server.broadcast (number (MessageType::jamPrepare), object ({ { "jamId", "j1" }, { "songName", "Blue Monk" } }));
    server.broadcast (number (MessageType::jamStatus), object ({ { "phase", "countdown" } }));
    server.broadcast (number (MessageType::jamCountdown), object ({}));
    server.broadcast (number (MessageType::jamGo), object ({ { "jamId", "j1" } }));
    server.broadcast (number (MessageType::jamEnded), object ({ { "reason", "done" } }));
    const juce::StringArray expected{ "prepare Blue Monk", "status countdown", "countdown 3", "go j1", "ended done" };
    ASSERT_TRUE (pumpUntil ([&] { return anna.events.size() == 5 && ben.events.size() == 5; }));
    EXPECT_EQ (anna.events, expected);
    EXPECT_EQ (ben.events, expected);

    // The song list can be sent again to all.
    server.broadcastSongList();
    EXPECT_TRUE (pumpUntil ([&] { return anna.songLists == 2 && ben.songLists == 2; }));
}

TEST_F (ServerFixture, StopEndsEveryMusicianAndLogsInOrder)
{
    MusicianProbe anna, ben;
    ASSERT_TRUE (anna.connect (port, "Anna") && anna.waitSignedIn());
    ASSERT_TRUE (ben.connect (port, "Ben") && ben.waitSignedIn());
    ASSERT_TRUE (pumpUntil ([&] { return log.size() == 3; }));

    server.stop();
    EXPECT_TRUE (server.connectedNames().isEmpty());
    ASSERT_TRUE (pumpUntil ([&] { return log.size() == 6; }));
    EXPECT_EQ (log[0], "Server running on port " + juce::String (port));
    EXPECT_EQ (log[1], "\"Anna\" connected");
    EXPECT_EQ (log[2], "\"Ben\" connected");
    EXPECT_TRUE ((log[3] == "\"Anna\" disconnected" && log[4] == "\"Ben\" disconnected") ||
                 (log[3] == "\"Ben\" disconnected" && log[4] == "\"Anna\" disconnected"))
        << log.joinIntoString (" | ").toStdString();
    EXPECT_EQ (log[5], "Server stopped");

    ASSERT_TRUE (pumpUntil ([&] { return anna.disconnects.size() == 1 && ben.disconnects.size() == 1; }));
    EXPECT_EQ (anna.disconnects[0], "Connection lost.");
    EXPECT_EQ (ben.disconnects[0], "Connection lost.");
    pumpFor (200);
    EXPECT_EQ (anna.disconnects.size(), 1); // exactly once
}

TEST_F (ServerFixture, SignInRefusalsCarryTheirTexts)
{
    MusicianProbe bob;
    ASSERT_TRUE (bob.connect (port, "bob") && bob.waitSignedIn());

    struct Case
    {
        const char* name;
        int version;
        const char* expected;
    };
    const Case cases[] = {
        { "", 1, "Incompatible program version (host: v2)." }, // version is checked before the name
        { "Cleo", 3, "Incompatible program version (host: v2)." },
        { "", 2, "Name must not be empty." },
        { "   ", 2, "Name must not be empty." },
        { "Bob", 2, "The name \"Bob\" is already taken." },
    };

    for (const auto& c : cases)
    {
        RawMusician raw;
        ASSERT_TRUE (raw.connect (port) && raw.keyExchange());
        ASSERT_TRUE (raw.sendHello (c.name, c.version));
        Message reply;
        ASSERT_TRUE (raw.read (reply)) << c.expected;
        EXPECT_EQ (reply.type, number (MessageType::helloReply));
        EXPECT_FALSE ((bool) payloadJson (reply)["accepted"]);
        EXPECT_EQ (payloadJson (reply)["message"].toString(), c.expected);
    }

    // The real client shows the host's text and never counts as connected.
    MusicianProbe again;
    ASSERT_TRUE (again.connect (port, "BOB"));
    EXPECT_FALSE (again.waitSignedIn());
    EXPECT_EQ (again.disconnects, juce::StringArray ({ "The name \"BOB\" is already taken." }));
    EXPECT_FALSE (again.connection.isConnected());
    EXPECT_FALSE (again.connection.sendChat ("hello?"));

    // Once bob has gone the name is free again.
    bob.connection.disconnect();
    ASSERT_TRUE (pumpUntil ([&] { return server.connectedNames().isEmpty(); }));
    MusicianProbe later;
    ASSERT_TRUE (later.connect (port, "Bob"));
    EXPECT_TRUE (later.waitSignedIn());
    EXPECT_EQ (server.connectedNames(), juce::StringArray ({ "Bob" }));
    pumpFor (100);
    EXPECT_TRUE (bob.disconnects.isEmpty()); // ended by disconnect: nothing reported
}

TEST_F (ServerFixture, AFirstMessageOtherThanHelloEndsTheConnectionSilently)
{
    RawMusician raw;
    ASSERT_TRUE (raw.connect (port) && raw.keyExchange());
    ASSERT_TRUE (raw.send (number (MessageType::chat), object ({ { "text", "hi" } })));
    // No reply, and the stream ends at once: nobody has to connect after it to close it.
    EXPECT_TRUE (streamEndsWithin (raw.socket, 10000));
    pumpFor (100);
    EXPECT_EQ (log.size(), 1); // only "Server running ..."
}

TEST_F (ServerFixture, UnknownTypesAreIgnoredAndTheConnectionStays)
{
    RawMusician raw;
    ASSERT_TRUE (raw.signIn (port, "Dana"));
    const char junk[] = "junk";
    EXPECT_TRUE (raw.sendRaw (0, junk, 4));
    EXPECT_TRUE (raw.sendRaw (66, junk, 4));
    EXPECT_TRUE (raw.sendRaw (number (MessageType::jamAudio), junk, 3)); // malformed chunk: dropped
    EXPECT_TRUE (raw.send (number (MessageType::chat), object ({ { "text", "still here" } })));

    Message message;
    ASSERT_TRUE (raw.readUntil (number (MessageType::chat), message));
    EXPECT_EQ (payloadJson (message)["text"].toString(), "still here");
    EXPECT_EQ (payloadJson (message)["name"].toString(), "Dana");
    EXPECT_EQ (server.connectedNames(), juce::StringArray ({ "Dana" }));
}

TEST_F (ServerFixture, StartOnAPortInUseFailsAndLeavesTheServerStopped)
{
    JamServer other;
    juce::String error;
    EXPECT_FALSE (other.start (port, error));
    EXPECT_EQ (error, "Could not open port " + juce::String (port) + " (already in use or blocked by the firewall?).");
    EXPECT_FALSE (other.isRunning());
}

TEST_F (ServerFixture, SilentConnectionsAreCappedPerAddressAndEndedAfterTheSignInDeadline)
{
    // A port scanner's worth of connections that never speak, from several addresses.
    const auto connectSilent = [this] (const juce::String& from)
    {
        auto socket = std::make_unique<juce::StreamingSocket>();
        EXPECT_TRUE (connectFrom (*socket, from, port)) << from;
        return socket;
    };
    // The server has adopted a connection once it has sent its key; one turned away ends without.
    const auto adopted = [] (juce::StreamingSocket& s)
    {
        char key[32];
        return s.waitUntilReady (true, 10000) == 1 && s.read (key, 32, true) == 32;
    };

    std::vector<std::unique_ptr<juce::StreamingSocket>> silent;
    for (int i = 0; i < JamServer::maxPendingSignInsPerOrigin; ++i)
    {
        silent.push_back (connectSilent ("127.0.0.2"));
        ASSERT_TRUE (adopted (*silent.back()));
    }

    // One address holds no more places than its share...
    auto extra = connectSilent ("127.0.0.2");
    EXPECT_FALSE (adopted (*extra));
    EXPECT_TRUE (streamEndsWithin (*extra, 10000));

    // ...so a musician from elsewhere is not locked out.
    MusicianProbe anna;
    ASSERT_TRUE (anna.connect (port, "Anna"));
    EXPECT_TRUE (anna.waitSignedIn());

    // Several addresses together still hold at most maxPendingSignIns places.
    for (const auto* from : { "127.0.0.3", "127.0.0.4", "127.0.0.5" })
        for (int i = 0; i < JamServer::maxPendingSignInsPerOrigin; ++i)
        {
            silent.push_back (connectSilent (from));
            ASSERT_TRUE (adopted (*silent.back())) << from;
        }
    ASSERT_EQ ((int) silent.size(), JamServer::maxPendingSignIns);
    auto beyond = connectSilent ("127.0.0.6");
    EXPECT_FALSE (adopted (*beyond));

    // After the deadline every silent one has been ended by the server.
    for (auto& s : silent)
        EXPECT_TRUE (streamEndsWithin (*s, JamServer::Connection::signInTimeoutMs + 10000));

    // And a musician gets in again.
    MusicianProbe ben;
    ASSERT_TRUE (ben.connect (port, "Ben"));
    EXPECT_TRUE (ben.waitSignedIn());
}

TEST (JamServerRelayMode, AdoptsHandedOverSocketsOnlyWhileRunning)
{
    JamServer server;
    server.startRelayMode();
    EXPECT_TRUE (server.isRunning());

    juce::StreamingSocket listener;
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
    const auto handOver = [&] (juce::StreamingSocket& musicianSide)
    {
        EXPECT_TRUE (musicianSide.connect ("127.0.0.1", listener.getBoundPort(), 2000));
        server.addRelayConnection (std::unique_ptr<juce::StreamingSocket> (listener.waitForNextConnection()), "7");
    };

    // While running, the server starts the key exchange on it at once.
    juce::StreamingSocket adopted;
    handOver (adopted);
    char key[32];
    EXPECT_EQ (adopted.read (key, 32, true), 32);

    // After stop a handed-over socket is closed, never left alive.
    server.stop();
    char byte = 0;
    EXPECT_LE (adopted.read (&byte, 1, true), 0);
    juce::StreamingSocket late;
    handOver (late);
    EXPECT_LE (late.read (key, 32, true), 0);
}
