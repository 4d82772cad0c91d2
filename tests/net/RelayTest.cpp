// The relay server program on its own, and host and musicians meeting through it.

#include <atomic>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "net/RelayLink.h"
#include "net/SocketConnect.h"
#include "net/wire/AudioChunk.h"
#include "net/wire/MessageType.h"
#include "net/wire/Wire.h"
#include "support/NetTestSupport.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
// Talks to the relay in raw lines and bytes. A failed read comes back as "<closed>", which then
// shows as the actual value in a failed comparison.
struct LineClient
{
    explicit LineClient (int port) { connected = socket.connect ("127.0.0.1", port, 2000); }

    bool send (const juce::String& text) { return writeAll (socket, text.toRawUTF8(), (int) text.getNumBytesAsUTF8()); }
    juce::String line()
    {
        juce::String result;
        return readLine (socket, result, 96) ? result : juce::String ("<closed>");
    }
    // Blocks until count bytes have arrived. A connection that ends sooner gives "<closed>" even
    // if some bytes came, so part of a key is not mistaken for the whole.
    juce::String bytes (int count)
    {
        juce::MemoryBlock block ((size_t) count);
        const int got = socket.read (block.getData(), count, true);
        return got == count ? block.toString() : juce::String ("<closed>");
    }
    // Waits for the other side to close; 0 for an orderly close and a negative result for an error
    // both count as ended. A byte that arrives instead is consumed and gives false.
    bool ended()
    {
        char byte = 0;
        return socket.read (&byte, 1, true) <= 0;
    }

    juce::StreamingSocket socket;
    bool connected = false;
};
} // namespace

TEST (RelayServer, PairsMusiciansWithTheirHostsDataConnections)
{
    RelayProcess relay;
    ASSERT_GT (relay.port(), 0);

    LineClient host (relay.port());
    ASSERT_TRUE (host.send ("HOST 2 The Band\r\n"));
    const auto room = host.line();
    ASSERT_TRUE (room.startsWith ("ROOM ")) << room;
    const auto code = room.substring (5);
    EXPECT_TRUE (code.length() == 10 && code.containsOnly ("0123456789ABCDEFGHJKMNPQRSTVWXYZ")) << code;

    // Unknown rooms, and the code compared ignoring case; the key follows OK at once.
    LineClient lost (relay.port());
    lost.send ("JOIN ZZZZZZZ Anna\n");
    EXPECT_EQ (lost.line(), "ERR no-such-room");
    EXPECT_TRUE (lost.ended());

    LineClient anna (relay.port());
    ASSERT_TRUE (anna.send ("JOIN " + code.toLowerCase() + " Anna Maria\n"));
    EXPECT_EQ (anna.line(), "OK");
    // Sent while the host has no data connection yet, so the relay has to hold these 12 bytes
    // until the pairing below.
    ASSERT_TRUE (anna.send ("musician-key"));
    const auto peer = host.line();
    ASSERT_TRUE (peer.startsWith ("PEER ")) << peer;

    // An id nobody announced is closed.
    LineClient stranger (relay.port());
    stranger.send ("DATA 12345\n");
    EXPECT_TRUE (stranger.ended());

    // The data line and the host's key in one write; bytes sent before pairing arrive first.
    LineClient data (relay.port());
    // With line and key in one write the relay may receive both in one read, and what follows the
    // line break must still reach the musician.
    ASSERT_TRUE (data.send ("DATA " + peer.substring (5) + "\nhost-key"));
    EXPECT_EQ (data.bytes (12), "musician-key");
    EXPECT_EQ (anna.bytes (8), "host-key");
    ASSERT_TRUE (anna.send ("more"));
    EXPECT_EQ (data.bytes (4), "more");

    // Either end closing closes the other.
    anna.socket.close();
    EXPECT_TRUE (data.ended());

    // The host's control connection stays open without anything else on it.
    EXPECT_EQ (host.socket.waitUntilReady (true, 100), 0);
}

TEST (RelayServer, RefusesAndExpiresWhatCannotBePaired)
{
    RelayProcess relay ({ "--pair-timeout-ms", "500", "--max-waiting", "1" });
    ASSERT_GT (relay.port(), 0);

    LineClient wrongVersion (relay.port());
    wrongVersion.send ("HOST 1 Old\n");
    EXPECT_TRUE (wrongVersion.line().startsWith ("ERR "));

    LineClient host (relay.port());
    host.send ("HOST 2\n");
    const auto code = host.line().substring (5);

    // The first musician waits for its host; the room takes no second one meanwhile.
    LineClient first (relay.port());
    first.send ("JOIN " + code + "\n");
    EXPECT_EQ (first.line(), "OK");
    LineClient second (relay.port());
    // Has to be answered within first's 500 ms, since "busy" depends on first still waiting.
    second.send ("JOIN " + code + "\n");
    EXPECT_EQ (second.line(), "ERR busy");

    // Nobody attaches: the waiting musician is closed after the pair time-out.
    EXPECT_TRUE (first.ended());

    // A first line that is far too long ends the connection.
    LineClient rambling (relay.port());
    rambling.send (juce::String::repeatedString ("x", 300));
    EXPECT_TRUE (rambling.ended());

    // When the host goes, its room goes.
    host.socket.close();
    // Gives the relay time to notice the closed connection; a JOIN sent at once could still find
    // the room.
    juce::Thread::sleep (100);
    LineClient late (relay.port());
    late.send ("JOIN " + code + "\n");
    EXPECT_EQ (late.line(), "ERR no-such-room");
}

namespace
{
// The host's side of a room on a real relay, opened before each test body starts. If an assertion
// in SetUp fails, googletest skips the body, so tests can rely on code being set.
struct RelayRoomFixture : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_GT (relay.port(), 0);
        server.onLog = [this] (const juce::String& line) { log.add (line); };
        server.onJamAudio = [this] (const juce::String& name, juce::int64, const juce::int16*, int)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            jamFrom.add (name);
        };
        link.onRoomOpened = [this] (const juce::String& c) { code = c; };
        link.onError = [this] (const juce::String& e) { errors.add (e); };
        // The callbacks are in place before the server and the link start, so no early report is
        // lost.
        server.startRelayMode();
        ASSERT_TRUE (link.openRoom (" 127.0.0.1 ", relay.port(), "The Band"));
        // An error ends the wait as well, so a refused room fails at once with its text instead of
        // running into the time-out.
        ASSERT_TRUE (pumpUntil ([this] { return code.isNotEmpty() || !errors.isEmpty(); }));
        ASSERT_TRUE (code.isNotEmpty()) << errors.joinIntoString ("|");
    }

    // Each jam block adds its sender's name once, so a name's count is the number of blocks heard
    // from that musician.
    int jamCount (const juce::String& name)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return jamFrom.indexOf (name) >= 0 ? (int) std::count (jamFrom.begin(), jamFrom.end(), name) : 0;
    }

    RelayProcess relay;
    JamServer server;
    // Built on server, so it is declared after it: members are destroyed in reverse order, and the
    // link goes first.
    RelayLink link{ server };
    juce::String code;
    juce::StringArray errors, log;
    std::mutex mutex;
    juce::StringArray jamFrom;
};
} // namespace

TEST_F (RelayRoomFixture, TwoMusiciansJoinByCodeChatAndPlay)
{
    EXPECT_EQ (link.roomCode(), code);
    EXPECT_TRUE (link.isConnected());

    MusicianProbe anna, ben;
    // Anna gives the code in lower case with a trailing space, Ben as it was issued, and both must
    // reach the same room.
    ASSERT_TRUE (anna.connection.connectViaRelay ("127.0.0.1", relay.port(), code.toLowerCase() + " ", "Anna"));
    ASSERT_TRUE (anna.waitSignedIn()) << anna.disconnects.joinIntoString ("|");
    ASSERT_TRUE (ben.connection.connectViaRelay ("127.0.0.1", relay.port(), code, "Ben"));
    ASSERT_TRUE (ben.waitSignedIn()) << ben.disconnects.joinIntoString ("|");
    EXPECT_EQ (server.connectedNames(), juce::StringArray ({ "Anna", "Ben" }));

    EXPECT_TRUE (ben.connection.sendChat ("ready?"));
    ASSERT_TRUE (pumpUntil ([&] { return anna.chats.size() == 1 && ben.chats.size() == 1; }));
    EXPECT_EQ (anna.chats[0], "Ben: ready?");

    std::vector<float> block (512, 0.1f);
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_TRUE (anna.connection.sendJamAudio (i * 512, block.data(), 512));
        EXPECT_TRUE (ben.connection.sendJamAudio (i * 512, block.data(), 512));
    }
    // A lost block, or one credited to the other musician, keeps the counts from reaching 20 each,
    // and the wait times out.
    EXPECT_TRUE (pumpUntil ([&] { return jamCount ("Anna") == 20 && jamCount ("Ben") == 20; }));

    std::vector<float> voice (480, 0.2f);
    EXPECT_TRUE (anna.connection.sendVoice (0, voice.data(), 480));
    ASSERT_TRUE (pumpUntil ([&] { return ben.voiceCount() == 1; }));
    EXPECT_EQ (ben.voices[0].first, "Anna");
    EXPECT_TRUE (errors.isEmpty());
}

TEST_F (RelayRoomFixture, LosingTheRelayIsReportedOnceAndCloseReportsNothing)
{
    MusicianProbe anna;
    ASSERT_TRUE (anna.connection.connectViaRelay ("127.0.0.1", relay.port(), code, "Anna"));
    ASSERT_TRUE (anna.waitSignedIn());

    relay.kill();
    ASSERT_TRUE (pumpUntil ([&] { return !errors.isEmpty() && !anna.disconnects.isEmpty(); }));
    EXPECT_EQ (errors, juce::StringArray ({ "Connection to the relay server was lost." }));
    EXPECT_EQ (anna.disconnects, juce::StringArray ({ "Connection lost." }));
    EXPECT_FALSE (link.isConnected());

    link.close();
    // Leaves time for a late report; without the pause a second error could arrive after the
    // check, unseen.
    pumpFor (200);
    EXPECT_EQ (errors.size(), 1);
    EXPECT_TRUE (link.roomCode().isEmpty());
}

TEST (RelayLinkErrors, ReportTheirTextsAndRegisterWithACleanedName)
{
    ScriptedPeer refusing ("ERR full", true), babbling ("HELLO THERE", true),
        tooLong (juce::String::repeatedString ("R", 100), true), opening ("ROOM  ab12 ", false);
    // Port 0 lets the system choose a free port. Once the probe is closed again nothing listens
    // there, which gives the first case an address that cannot be reached.
    juce::StreamingSocket probe;
    probe.createListener (0, "127.0.0.1");
    const int nowhere = probe.getBoundPort();
    probe.close();

    struct Case
    {
        int port;
        juce::String name, expected;
    };
    const std::vector<Case> cases = {
        { nowhere, "x", "Relay server not reachable (127.0.0.1:" + juce::String (nowhere) + ")." },
        { refusing.port(), "", "Relay refused: full" },
        { babbling.port(), "x", "Unexpected answer from the relay server." },
        { tooLong.port(), "x", "Unexpected answer from the relay server." },
    };

    JamServer server;
    for (const auto& c : cases)
    {
        RelayLink link (server);
        juce::StringArray errors;
        link.onError = [&] (const juce::String& e) { errors.add (e); };
        // Returns true even for the port nobody listens on, since a failed connection is reported
        // later through onError.
        ASSERT_TRUE (link.openRoom ("127.0.0.1", c.port, c.name));
        ASSERT_TRUE (pumpUntil ([&] { return !errors.isEmpty(); }));
        pumpFor (100);
        EXPECT_EQ (errors, juce::StringArray ({ c.expected }));
    }
    EXPECT_EQ (refusing.linesReceived(), juce::StringArray ({ "HOST 2" }));

    // A name is sent trimmed, without line breaks and cut to 32 characters; the code is trimmed.
    RelayLink link (server);
    juce::String code;
    link.onRoomOpened = [&] (const juce::String& c) { code = c; };
    ASSERT_TRUE (link.openRoom ("127.0.0.1", opening.port(), "  The\nBand" + juce::String::repeatedString ("x", 40)));
    ASSERT_TRUE (pumpUntil ([&] { return code.isNotEmpty(); }));
    EXPECT_EQ (code, "ab12");
    // "TheBand" has 7 characters, so 25 of the 40 x's fit: 7 + 25 = 32.
    EXPECT_EQ (opening.linesReceived(),
               juce::StringArray ({ "HOST 2 TheBand" + juce::String::repeatedString ("x", 25) }));
}

namespace
{
/** A stand-in relay that opens a room and announces musicians one after another, each once the host's
    data connection for the one before has come and gone: musicians joining and leaving all evening. */
class AnnouncingRelay : public juce::Thread
{
public:
    // Listens before the thread starts, so port() is valid as soon as the object exists.
    explicit AnnouncingRelay (int musiciansToAnnounce) : juce::Thread ("announcing-relay"), total (musiciansToAnnounce)
    {
        listener.createListener (0, "127.0.0.1");
        startThread();
    }

    // The thread may be blocked waiting for a connection or reading, where it would not see the
    // exit flag. Shutting the sockets down wakes it, with the flag set first so that accept then
    // returns false. The lock keeps control and data from being replaced while they are shut down.
    ~AnnouncingRelay() override
    {
        signalThreadShouldExit();
        {
            const std::lock_guard<std::mutex> lock (mutex);
            shutdownSocket (listener);
            for (auto* s : { control.get(), data.get() })
                if (s != nullptr)
                    shutdownSocket (*s);
        }
        stopThread (4000);
    }

    int port() const { return listener.getBoundPort(); }
    std::atomic<int> served{ 0 };

private:
    // Each pass announces an id, accepts the host's data connection, checks that it names this id
    // and waits for it to close. A failed step ends the thread, leaving served short of the total.
    void run() override
    {
        juce::String line;
        if (!accept (control) || !readLine (*control, line, 96) || !writeLine (*control, "ROOM AB12"))
            return;

        for (int i = 0; i < total && !threadShouldExit(); ++i)
        {
            const auto id = "p" + juce::String (i);
            if (!writeLine (*control, "PEER " + id) || !accept (data) || !readLine (*data, line, 96) ||
                line != "DATA " + id)
                return;
            char byte = 0;
            if (data->read (&byte, 1, true) > 0) // the host hands the socket to a stopped server: it closes
                return;
            // Reached only after the host's data connection has ended, so the next musician is not
            // announced while this one is still there.
            ++served;
        }
    }

    // Waits without the lock, since the destructor needs it to shut down the listener this call
    // waits on. Storing under the lock also closes the previous data socket. The exit flag is
    // checked last, so a connection stored after the destructor's shutdown is not used.
    bool accept (std::unique_ptr<juce::StreamingSocket>& into)
    {
        std::unique_ptr<juce::StreamingSocket> next (listener.waitForNextConnection());
        const std::lock_guard<std::mutex> lock (mutex);
        into = std::move (next);
        return into != nullptr && !threadShouldExit();
    }

    static bool writeLine (juce::StreamingSocket& socket, const juce::String& text)
    {
        const auto bytes = text + "\n";
        return writeAll (socket, bytes.toRawUTF8(), (int) bytes.getNumBytesAsUTF8());
    }

    const int total;
    juce::StreamingSocket listener;
    std::mutex mutex;
    std::unique_ptr<juce::StreamingSocket> control, data;
};
} // namespace

TEST (RelayLinkThreads, FinishedDataConnectionThreadsAreJoinedAsMusiciansComeAndGo)
{
    // Enough that threads kept until the room closes would be far over the limit of 200 / 10 = 20
    // checked below.
    constexpr int musicians = 200;
    AnnouncingRelay relay (musicians);
    JamServer stopped; // hands every data connection straight back: each musician leaves at once
    RelayLink link (stopped);
    juce::String code;
    link.onRoomOpened = [&] (const juce::String& c) { code = c; };
    ASSERT_TRUE (link.openRoom ("127.0.0.1", relay.port(), "Band"));

    ASSERT_TRUE (pumpUntil ([&] { return relay.served.load() == musicians; }, 120000)) << relay.served.load();
    EXPECT_EQ (code, "AB12");

    // Kept until the room closed, there would be one per musician; joined as they finish, a few at most.
    EXPECT_LT (link.dataThreadCount(), (size_t) musicians / 10);
    link.close();
    EXPECT_EQ (link.dataThreadCount(), 0u);
}

TEST_F (RelayRoomFixture, AHostileChatLineThroughTheRoomEndsNeitherTheHostNorTheRoom)
{
    MusicianProbe ben;
    ASSERT_TRUE (ben.connection.connectViaRelay ("127.0.0.1", relay.port(), code, "Ben"));
    ASSERT_TRUE (ben.waitSignedIn()) << ben.disconnects.joinIntoString ("|");

    // Once it overflowed the host's stack: a single-quoted string, then nesting to its end.
    RawMusician mallory;
    // Mallory goes through the relay's text line first; from the "OK" on, the same socket carries
    // the host's own protocol.
    const auto join = "JOIN " + code + " Mallory\n";
    juce::String answer;
    ASSERT_TRUE (mallory.connect (relay.port()));
    ASSERT_TRUE (writeAll (mallory.socket, join.toRawUTF8(), (int) join.getNumBytesAsUTF8()));
    ASSERT_TRUE (readLine (mallory.socket, answer, 200));
    ASSERT_EQ (answer, "OK");
    ASSERT_TRUE (mallory.keyExchange() && mallory.sendHello ("Mallory", protocolVersion));
    Message reply;
    // Waits for the host's answer to the sign-in, so the chat lines below come from a signed-in
    // musician.
    ASSERT_TRUE (mallory.readUntil ((juce::uint16) MessageType::helloReply, reply));
    // The opening part has 16 characters, so resize adds 64984 opening brackets, none of them
    // closed.
    std::string hostile = R"({"text":'"',"x":)";
    hostile.resize (65000, '[');
    ASSERT_TRUE (mallory.sendRaw ((juce::uint16) MessageType::chat, hostile.data(), (int) hostile.size()));
    // Sent behind the malformed line on the same connection, so its arrival at Ben shows that the
    // host has got past that line and still serves Mallory.
    ASSERT_TRUE (mallory.send ((juce::uint16) MessageType::chat, object ({ { "text", "after" } })));

    ASSERT_TRUE (pumpUntil ([&] { return ben.chats.contains ("Mallory: after"); }));
    EXPECT_EQ (ben.chats, juce::StringArray ({ "Mallory: after" }));
    EXPECT_EQ (server.connectedNames(), juce::StringArray ({ "Ben", "Mallory" }));
    EXPECT_TRUE (link.isConnected());
    EXPECT_TRUE (errors.isEmpty());
}
