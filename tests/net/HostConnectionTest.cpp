// The musician's connection: every way an attempt can fail and the text it reports, disconnecting
// while a connect is pending or while the host hardly reads, and a musician whose network stalls on
// the host.

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "net/SocketConnect.h"
#include "net/wire/KeyExchange.h"
#include "net/wire/MessageType.h"
#include "net/wire/Wire.h"
#include "support/NetTestSupport.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
/** A loopback port on which nothing listens (bound once, then released). */
int unusedPort()
{
    juce::StreamingSocket probe;
    probe.createListener (0, "127.0.0.1");
    const int port = probe.getBoundPort();
    probe.close();
    return port;
}

/** A listening socket whose backlog is full and that never accepts: connects to it stay pending. */
struct BlackHole
{
    BlackHole()
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        ::listen (fd, 0);
        socklen_t length = sizeof (address);
        getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
        port = ntohs (address.sin_port);

        // Fill the backlog; from then on new connection attempts get no answer.
        for (int i = 0; i < 4; ++i)
        {
            auto filler = std::make_unique<juce::StreamingSocket>();
            if (filler->connect ("127.0.0.1", port, 200))
                fillers.push_back (std::move (filler));
        }
    }
    ~BlackHole() { ::close (fd); }

    int fd = -1, port = 0;
    std::vector<std::unique_ptr<juce::StreamingSocket>> fillers;
};

struct FailureCase
{
    const char* label;
    std::function<void (MusicianProbe&)> connect;
    juce::String expected;
};
} // namespace

TEST (HostConnectionFailures, EachEndsWithItsOwnTextExactlyOnce)
{
    ScriptedPeer noRoom ("ERR no-such-room", true), busy ("ERR busy", true), other ("ERR maintenance", true),
        guessing ("ERR too-many-tries", true), crowded ("ERR too-many-connections", true),
        olderRelay ("ERR no-such-room", true), closesAtOnce ({}, true, false);

    JamServer server;
    juce::String error;
    ASSERT_TRUE (server.start (0, error));
    MusicianProbe taken;
    ASSERT_TRUE (taken.connect (server.listeningPort(), "Anna") && taken.waitSignedIn());

    const int nowhere = unusedPort();
    const std::vector<FailureCase> cases = {
        { "nothing listening", [&] (MusicianProbe& m) { m.connection.connect ("127.0.0.1", nowhere, "Ben"); },
          "Connection failed (host not reachable)." },
        { "relay unreachable",
          [&] (MusicianProbe& m) { m.connection.connectViaRelay ("127.0.0.1", nowhere, "AB12", "Ben"); },
          "Relay server not reachable (127.0.0.1:" + juce::String (nowhere) + ")." },
        { "no such room",
          [&] (MusicianProbe& m) { m.connection.connectViaRelay ("127.0.0.1", noRoom.port(), " ab12 ", "Ben"); },
          "Room \"AB12\" not found - check the code with your host." },
        { "six-character code",
          [&] (MusicianProbe& m) { m.connection.connectViaRelay ("127.0.0.1", olderRelay.port(), " foil12 ", "Ben"); },
          "Room \"FOIL12\" not found - check the code with your host." },
        { "busy", [&] (MusicianProbe& m) { m.connection.connectViaRelay ("127.0.0.1", busy.port(), "AB12", "Ben"); },
          "The room is full right now - try again in a moment." },
        { "other refusal",
          [&] (MusicianProbe& m) { m.connection.connectViaRelay ("127.0.0.1", other.port(), "AB12", "Ben"); },
          "Relay refused the connection (ERR maintenance)." },
        { "too many wrong codes",
          [&] (MusicianProbe& m)
          { m.connection.connectViaRelay ("127.0.0.1", guessing.port(), " xk4o7lm2pq ", "Ben"); },
          "Too many wrong room codes came from your network - wait a minute, then check the code with your host." },
        { "too many connections",
          [&] (MusicianProbe& m) { m.connection.connectViaRelay ("127.0.0.1", crowded.port(), "AB12", "Ben"); },
          "The relay server has too many connections from your network right now - try again later." },
        { "host closes before its key",
          [&] (MusicianProbe& m) { m.connection.connect ("127.0.0.1", closesAtOnce.port(), "Ben"); },
          "Secure handshake failed - is the host up to date?" },
        { "name refused",
          [&] (MusicianProbe& m) { m.connection.connect ("127.0.0.1", server.listeningPort(), "anna"); },
          "The name \"anna\" is already taken." },
    };

    for (const auto& c : cases)
    {
        MusicianProbe musician;
        c.connect (musician);
        ASSERT_TRUE (pumpUntil ([&] { return !musician.disconnects.isEmpty(); }, 15000)) << c.label;
        pumpFor (100);
        EXPECT_EQ (musician.disconnects, juce::StringArray ({ c.expected })) << c.label;
        EXPECT_TRUE (musician.hostName.isEmpty()) << c.label;
        EXPECT_FALSE (musician.connection.isConnected()) << c.label;
    }

    // The relay saw the code trimmed and upper-cased, then the name.
    EXPECT_EQ (noRoom.linesReceived(), juce::StringArray ({ "JOIN AB12 Ben" }));
    // Look-alikes typed in a ten-character code are sent as the relay issues them: O as 0, I and L as 1.
    EXPECT_EQ (guessing.linesReceived(), juce::StringArray ({ "JOIN XK4071M2PQ Ben" }));
    // Six characters are an older relay's code, which may hold O, I and L themselves.
    EXPECT_EQ (olderRelay.linesReceived(), juce::StringArray ({ "JOIN FOIL12 Ben" }));
}

TEST (HostConnectionFailures, ARelayWhoseHostNeverAttachesFailsAfterTheSignInDeadline)
{
    ScriptedPeer silentRoom ("OK", false);
    MusicianProbe musician;
    musician.connection.connectViaRelay ("127.0.0.1", silentRoom.port(), "AB12", "Ben");
    ASSERT_TRUE (pumpUntil ([&] { return !musician.disconnects.isEmpty(); }, HostConnection::signInTimeoutMs + 10000));
    EXPECT_EQ (musician.disconnects, juce::StringArray ({ "Secure handshake failed - is the host up to date?" }));
}

TEST (HostConnectionDisconnect, ReturnsPromptlyDuringAPendingConnectAndReportsNothing)
{
    BlackHole hole;
    {
        // The test only means something if connecting there really hangs.
        juce::StreamingSocket probe;
        ASSERT_FALSE (probe.connect ("127.0.0.1", hole.port, 300));
    }

    MusicianProbe musician;
    ASSERT_TRUE (musician.connect (hole.port, "Ben"));
    pumpFor (300); // the connect is under way

    // A connect that did not give up within its slices would outlast the 4 s stop time-out, and
    // the forced thread kill aborts the process.
    musician.connection.disconnect();
    EXPECT_FALSE (musician.connection.isThreadRunning());

    pumpFor (300);
    EXPECT_TRUE (musician.disconnects.isEmpty());
}

TEST (HostConnectionDisconnect, EndsAConnectedMusicianWithoutReport)
{
    JamServer server;
    juce::String error;
    ASSERT_TRUE (server.start (0, error));
    MusicianProbe musician;
    ASSERT_TRUE (musician.connect (server.listeningPort(), "Ben") && musician.waitSignedIn());
    EXPECT_TRUE (musician.connection.sendChat ("one"));

    musician.connection.disconnect();
    EXPECT_FALSE (musician.connection.sendChat ("two"));
    musician.connection.disconnect(); // twice is harmless
    pumpFor (300);
    EXPECT_TRUE (musician.disconnects.isEmpty());
    EXPECT_TRUE (pumpUntil ([&] { return server.connectedNames().isEmpty(); }));
}

TEST (StalledMusician, HoldsUpNobodyAndIsDroppedAfterTheWriteDeadline)
{
    JamServer server;
    juce::StringArray log;
    server.onLog = [&] (const juce::String& line) { log.add (line); };
    std::atomic<int> jamChunks{ 0 };
    server.onJamAudio = [&] (const juce::String&, juce::int64, const juce::int16*, int) { ++jamChunks; };
    juce::String error;
    ASSERT_TRUE (server.start (0, error));

    // Signs in, then never reads again.
    RawMusician stalled;
    ASSERT_TRUE (stalled.signIn (server.listeningPort(), "Stall"));

    MusicianProbe anna;
    ASSERT_TRUE (anna.connect (server.listeningPort(), "Anna") && anna.waitSignedIn());

    // Large voice chunks and chat from Anna fill the stalled musician's buffers quickly, while her
    // jam audio keeps arriving and the host keeps broadcasting from the message thread.
    std::vector<float> block (8192, 0.25f);
    int sentJam = 0;
    bool stallDropped = false;
    for (int round = 0; round < 400 && !stallDropped; ++round)
    {
        anna.connection.sendVoice (0, block.data(), (int) block.size());
        if (round % 10 == 0)
        {
            anna.connection.sendChat ("line " + juce::String (round));
            server.broadcast (static_cast<juce::uint16> (MessageType::jamStatus), object ({ { "phase", "idle" } }));
        }
        ASSERT_TRUE (anna.connection.sendJamAudio (round * 512, block.data(), 512));
        ++sentJam;

        // Everything Anna sends is handled promptly, whatever the stalled musician does.
        ASSERT_TRUE (pumpUntil ([&] { return jamChunks.load() == sentJam; }, 5000)) << "round " << round;
        pumpFor (50);
        stallDropped = log.contains ("\"Stall\" disconnected");
    }

    ASSERT_TRUE (pumpUntil ([&] { return log.contains ("\"Stall\" disconnected"); }, 20000));
    EXPECT_EQ (server.connectedNames(), juce::StringArray ({ "Anna" }));
    EXPECT_TRUE (pumpUntil ([&] { return anna.chats.size() >= 5 && anna.events.size() >= 5; }));
    EXPECT_TRUE (anna.disconnects.isEmpty());
}

TEST (HostConnectionDisconnect, ReturnsWhileTheHostHardlyReadsAndTheSendersAreStuckWriting)
{
    // A host that signs the musician in and from then on reads one byte a second: every write makes
    // just enough progress never to time out.
    juce::StreamingSocket listener;
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
    MusicianProbe musician;
    ASSERT_TRUE (musician.connect (listener.getBoundPort(), "Ben"));
    std::unique_ptr<juce::StreamingSocket> host (listener.waitForNextConnection());
    ASSERT_NE (host, nullptr);
    SecureSession session;
    Message hello;
    ASSERT_TRUE (performKeyExchange (*host, true, session) && readMessage (*host, hello, &session));
    ASSERT_TRUE (
        sendJson (*host, MessageType::helloReply, object ({ { "accepted", true }, { "hostName", "Slow" } }), &session));
    ASSERT_TRUE (musician.waitSignedIn());

    std::atomic<bool> hostReads{ true };
    std::thread trickle (
        [&]
        {
            char byte = 0;
            while (hostReads.load() && host->read (&byte, 1, true) == 1)
                juce::Thread::sleep (1000);
        });

    // The capture sender and the voice sender, as the musician's engines run them.
    std::atomic<int> sendersDone{ 0 };
    std::vector<float> block (4096, 0.25f);
    const auto sender = [&] (bool voice)
    {
        for (juce::int64 position = 0;; position += 1024)
            if (!(voice ? musician.connection.sendVoice (position, block.data(), 1200)
                        : musician.connection.sendJamAudio (position, block.data(), 4096)))
                break;
        ++sendersDone;
    };
    std::thread jam (sender, false), talk (sender, true);
    juce::Thread::sleep (1500); // long enough for the socket's buffers to fill: both senders are stuck

    std::atomic<bool> closed{ false };
    std::thread closing (
        [&]
        {
            musician.connection.disconnect();
            closed = true;
        });

    // Bounded waits that fail only on a hang.
    EXPECT_TRUE (pumpUntil ([&] { return closed.load(); }, 20000));
    EXPECT_TRUE (pumpUntil ([&] { return sendersDone.load() == 2; }, 20000));
    EXPECT_FALSE (musician.connection.isConnected());

    hostReads = false;
    shutdownSocket (*host);
    for (auto* t : { &closing, &jam, &talk, &trickle })
        if (t->joinable())
            t->join();
    pumpFor (100);
    EXPECT_TRUE (musician.disconnects.isEmpty());
}
