// The relay program against one abusive address: what it may hold and guess is limited, every other
// address is served as before, each limit reached is logged once, and a whole band behind one address
// still fits. A relay allowed fewer open files than connections neither spins nor leaves clients waiting.

#include <map>

#include <gtest/gtest.h>

#include "net/RelayLink.h"
#include "net/wire/Wire.h"
#include "support/NetTestSupport.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
constexpr const char* codeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

/** Connections from one loopback address, each sending one first line; they stay open until the
    relay closes them, so what the relay granted stays held. */
struct Origin
{
    Origin (const char* fromAddress, int relayPort) : from (fromAddress), port (relayPort) {}

    /** Sends line on a new connection and returns the relay's answer ("<closed>" when none). */
    juce::String ask (const juce::String& line)
    {
        auto* socket = held.add (new juce::StreamingSocket());
        const auto text = line + "\n";
        juce::String answer;
        if (!connectFrom (*socket, from, port) || !writeAll (*socket, text.toRawUTF8(), (int) text.getNumBytesAsUTF8()))
            return "<not sent>";
        if (!readLine (*socket, answer, 96) || answer.startsWith ("ERR"))
        {
            held.removeObject (socket); // the relay closed it
            return answer.isEmpty() ? juce::String ("<closed>") : answer;
        }
        return answer;
    }

    /** Sends count lines made by line(i) and counts the answers, every "ROOM <code>" as "ROOM". */
    std::map<juce::String, int> askRepeatedly (const std::function<juce::String (int)>& line, int count)
    {
        std::map<juce::String, int> answers;
        for (int i = 0; i < count; ++i)
        {
            const auto answer = ask (line (i));
            if (answer.startsWith ("ROOM ") && firstRoom.isEmpty())
                firstRoom = answer.substring (5);
            ++answers[answer.startsWith ("ROOM ") ? juce::String ("ROOM") : answer];
        }
        return answers;
    }

    juce::StreamingSocket& last() { return *held.getLast(); }

    const juce::String from;
    const int port;
    juce::OwnedArray<juce::StreamingSocket> held;
    juce::String firstRoom; // the code of the first room it opened
};

juce::String randomCode()
{
    auto& random = juce::Random::getSystemRandom();
    juce::String code;
    for (int i = 0; i < 10; ++i)
        code << juce::String::charToString (codeAlphabet[random.nextInt (32)]);
    return code;
}

juce::String readBytes (juce::StreamingSocket& socket, int count)
{
    juce::MemoryBlock block ((size_t) count);
    return socket.read (block.getData(), count, true) == count ? block.toString() : juce::String ("<closed>");
}

/** A host and a musician from two other addresses meet in a new room and pass bytes both ways; the
    room's code goes to code. */
void expectABandIsServed (int port, juce::String& code)
{
    Origin host ("127.0.0.3", port), musician ("127.0.0.4", port);
    const auto room = host.ask ("HOST 2 Band");
    ASSERT_TRUE (room.startsWith ("ROOM ")) << room;
    code = room.substring (5);
    auto& control = host.last();

    EXPECT_EQ (musician.ask ("JOIN " + room.substring (5) + " Anna"), "OK");
    juce::String peer;
    ASSERT_TRUE (readLine (control, peer, 96));
    ASSERT_TRUE (peer.startsWith ("PEER ")) << peer;

    Origin data ("127.0.0.3", port);
    auto* pipe = data.held.add (new juce::StreamingSocket());
    const auto line = "DATA " + peer.substring (5) + "\nhost-key";
    ASSERT_TRUE (connectFrom (*pipe, data.from, port));
    ASSERT_TRUE (writeAll (*pipe, line.toRawUTF8(), (int) line.getNumBytesAsUTF8()));
    EXPECT_EQ (readBytes (musician.last(), 8), "host-key");
    ASSERT_TRUE (writeAll (musician.last(), "key", 3));
    EXPECT_EQ (readBytes (*pipe, 3), "key");
}

int linesContaining (const juce::StringArray& lines, const juce::String& text)
{
    int count = 0;
    for (const auto& line : lines)
        count += line.contains (text) ? 1 : 0;
    return count;
}

/** The CPU time a process has used so far (user and system), in clock ticks. */
juce::int64 cpuTicks (pid_t pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    // After the parenthesised name come the state (field 3), ..., utime (14) and stime (15).
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
    return fields[11].getLargeIntValue() + fields[12].getLargeIntValue();
}

/** Sends line on a new connection and returns the answer, "<closed>" when the relay closed the
    connection without one, "<nothing>" when neither came within a generous bound. */
juce::String answerOrClose (int port, const juce::String& line)
{
    juce::StreamingSocket socket;
    const auto text = line + "\n";
    if (!socket.connect ("127.0.0.1", port, 2000))
        return "<not connected>";
    if (!writeAll (socket, text.toRawUTF8(), (int) text.getNumBytesAsUTF8()))
        return "<closed>"; // before the line went out
    if (socket.waitUntilReady (true, 20000) == 0)
        return "<nothing>"; // -1 is a reset: closed
    juce::String answer;
    return readLine (socket, answer, 96) ? answer : juce::String ("<closed>");
}
} // namespace

TEST (RelayLimits, OneAbusiveAddressGetsItsShareAndEveryoneElseIsServed)
{
    // What the abuser sends as its i-th request; bandCode is the band's code once it exists.
    using Request = std::function<juce::String (const Origin& abuser, int i, const juce::String& bandCode)>;
    const Request openRoom = [] (const Origin&, int, const juce::String&) { return juce::String ("HOST 2 Eve"); };
    const Request waitInOwnRoom = [] (const Origin& abuser, int i, const juce::String&)
    { return i == 0 ? juce::String ("HOST 2 Eve") : "JOIN " + abuser.firstRoom + " Eve"; };
    const Request guess = [] (const Origin&, int, const juce::String& bandCode)
    { return "JOIN " + (bandCode.isNotEmpty() ? bandCode : randomCode()) + " Eve"; };

    const struct
    {
        const char* what;
        juce::StringArray relayArgs;
        Request request;
        int requests;
        std::map<juce::String, int> answers;
        juce::String refusal, logged;
    } cases[] = {
        // The flood that took the whole relay: every connection opens a room.
        { "rooms",
          { "--address-rooms", "3" },
          openRoom,
          10,
          { { "ROOM", 3 }, { "ERR too-many-rooms", 7 } },
          "ERR too-many-rooms",
          "limit: 127.0.0.2 holds 3 rooms" },
        // Connections held as musicians waiting in the abuser's own room; the relay's total is kept for others.
        { "connections",
          { "--address-connections", "12", "--max-connections", "20", "--max-waiting", "100", "--pair-timeout-ms",
            "3600000" },
          waitInOwnRoom,
          20,
          { { "ROOM", 1 }, { "OK", 11 }, { "ERR too-many-connections", 8 } },
          "ERR too-many-connections",
          "limit: 127.0.0.2 holds 12 connections" },
        // Guessing codes: a burst of wrong ones, then every JOIN is refused, the right code included.
        { "guessing",
          { "--join-failures", "5", "--limit-window-ms", "3600000" },
          guess,
          30,
          { { "ERR no-such-room", 5 }, { "ERR too-many-tries", 25 } },
          "ERR too-many-tries",
          "limit: 127.0.0.2 made 5 JOINs with wrong codes" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RelayProcess relay (c.relayArgs, true);
        ASSERT_GT (relay.port(), 0);

        Origin abuser ("127.0.0.2", relay.port());
        EXPECT_EQ (abuser.askRepeatedly ([&] (int i) { return c.request (abuser, i, {}); }, c.requests), c.answers);

        juce::String bandCode;
        expectABandIsServed (relay.port(), bandCode);
        EXPECT_EQ (abuser.ask (c.request (abuser, c.requests, bandCode)), c.refusal);

        const auto log = relay.stopAndReadLog();
        EXPECT_EQ (linesContaining (log, c.logged), 1) << log.joinIntoString ("\n");
        EXPECT_EQ (linesContaining (log, "limit: "), 1) << log.joinIntoString ("\n");
    }
}

TEST (RelayLimits, ADescriptorLimitBelowTheConnectionLimitNeitherSpinsNorLeavesNewClientsWaiting)
{
    const struct
    {
        const char* what;
        juce::StringArray launcher; // sets the relay's limit of open files before it starts
        const char* lowerTo;        // the limit set while it runs, after it fitted itself to the first
        const char* answer;         // to a host that comes after 90 open connections
        const char* logged;
    } cases[] = {
        { "hard limit below", { "prlimit", "--nofile=64:64" }, "", "<closed>", "--max-connections 500 lowered to " },
        { "soft limit below, hard limit above",
          { "prlimit", "--nofile=64:4096" },
          "",
          "ROOM ",
          "raised the limit of open files from 64 to " },
        { "limit lowered while serving", {}, "--nofile=32:32", "<closed>", "out of descriptors" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RelayProcess relay (
            { "--max-connections", "500", "--address-connections", "1000", "--pair-timeout-ms", "3600000" }, true,
            c.launcher);
        ASSERT_GT (relay.port(), 0);
        if (juce::String (c.lowerTo).isNotEmpty())
        {
            ChildProgram lower;
            ASSERT_TRUE (lower.start ({ "prlimit", "--pid", juce::String (relay.processId()), c.lowerTo }));
            ASSERT_EQ (lower.waitForExit(), 0);
        }

        juce::OwnedArray<juce::StreamingSocket> open;
        for (int i = 0; i < 90; ++i)
            ASSERT_TRUE (open.add (new juce::StreamingSocket())->connect ("127.0.0.1", relay.port(), 2000)) << i;
        const auto answer = answerOrClose (relay.port(), "HOST 2 Band");
        EXPECT_TRUE (answer.startsWith (c.answer)) << answer;

        // Nothing is left for the relay to do: a relay that spins takes the whole second.
        const auto before = cpuTicks (relay.processId());
        juce::Thread::sleep (1000);
        EXPECT_LT (cpuTicks (relay.processId()) - before, 25);

        open.clear();
        juce::String later;
        EXPECT_TRUE (
            pumpUntil ([&] { return (later = answerOrClose (relay.port(), "HOST 2 Band")).startsWith ("ROOM "); }))
            << later;
        const auto log = relay.stopAndReadLog();
        EXPECT_EQ (linesContaining (log, c.logged), 1) << log.joinIntoString ("\n");
    }
}

TEST (RelayLimits, CodesAreLongWithoutLookAlikesAndReadAsTypedInEitherCaseWithLookAlikes)
{
    RelayProcess relay ({ "--address-rooms", "64" });
    ASSERT_GT (relay.port(), 0);
    Origin host ("127.0.0.2", relay.port()), musician ("127.0.0.3", relay.port());

    // Rooms until one has a 0 or a 1 to type as a look-alike (about half of them do).
    juce::String code;
    for (int i = 0; i < 64 && !code.containsAnyOf ("01"); ++i)
    {
        const auto room = host.ask ("HOST 2 Band");
        ASSERT_TRUE (room.startsWith ("ROOM ")) << room;
        code = room.substring (5);
        EXPECT_EQ (code.length(), 10) << code;
        EXPECT_TRUE (code.containsOnly (codeAlphabet)) << code;
    }
    ASSERT_TRUE (code.containsAnyOf ("01")) << code;

    const auto typed = code.toLowerCase().replaceCharacters ("01", "ol");
    EXPECT_EQ (musician.ask ("JOIN " + typed + " Anna"), "OK") << typed;
    EXPECT_EQ (musician.ask ("JOIN " + code.replaceCharacters ("01", "OI") + " Ben"), "OK") << code;
}

TEST (RelayLimits, AHostAndSixteenMusiciansBehindOneAddressAreServedWithTheDefaults)
{
    RelayProcess relay ({}, true);
    ASSERT_GT (relay.port(), 0);

    // Host and musicians all come from 127.0.0.1: one address behind one NAT.
    JamServer server;
    RelayLink link (server);
    juce::String code;
    link.onRoomOpened = [&] (const juce::String& c) { code = c; };
    server.startRelayMode();
    ASSERT_TRUE (link.openRoom ("127.0.0.1", relay.port(), "The Band"));
    ASSERT_TRUE (pumpUntil ([&] { return code.isNotEmpty(); }));

    // Typed as musicians type them: as shown, in lower case, with look-alikes.
    const juce::StringArray typed{ code, code.toLowerCase(), code.replaceCharacters ("01", "OL"),
                                   code.toLowerCase().replaceCharacters ("01", "oi") };
    juce::OwnedArray<MusicianProbe> band;
    for (int i = 0; i < 16; ++i)
    {
        auto* musician = band.add (new MusicianProbe());
        ASSERT_TRUE (musician->connection.connectViaRelay ("127.0.0.1", relay.port(), typed[i % typed.size()],
                                                           "Player " + juce::String (i + 1)));
        ASSERT_TRUE (musician->waitSignedIn()) << i << ": " << musician->disconnects.joinIntoString ("|");
    }
    EXPECT_EQ (server.connectedNames().size(), 16);

    // Everyone is still connected, and nothing reached a limit.
    for (auto* musician : band)
        EXPECT_TRUE (musician->connection.isConnected());
    band.clear();
    link.close();
    server.stop();
    EXPECT_EQ (linesContaining (relay.stopAndReadLog(), "limit: "), 0);
}

TEST (RelayLimits, AGuessingMusicianReadsWhyAndIsServedAgainAfterTheWindow)
{
    // A long window: the musician's own connection (from 127.0.0.1) comes after three wrong guesses.
    {
        RelayProcess relay ({ "--join-failures", "3", "--limit-window-ms", "3600000" });
        ASSERT_GT (relay.port(), 0);
        Origin host ("127.0.0.3", relay.port()), guesser ("127.0.0.1", relay.port());
        const auto room = host.ask ("HOST 2 Band");
        ASSERT_TRUE (room.startsWith ("ROOM ")) << room;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (guesser.ask ("JOIN " + randomCode()), "ERR no-such-room");

        MusicianProbe musician;
        ASSERT_TRUE (musician.connection.connectViaRelay ("127.0.0.1", relay.port(), room.substring (5), "Eve"));
        ASSERT_TRUE (pumpUntil ([&] { return !musician.disconnects.isEmpty(); }));
        EXPECT_EQ (musician.disconnects,
                   juce::StringArray ({ "Too many wrong room codes came from your network - wait a minute, then check "
                                        "the code with your host." }));
    }

    // A short window: once refused, the right code from the same address is let in again later.
    RelayProcess relay ({ "--join-failures", "2", "--limit-window-ms", "400" });
    ASSERT_GT (relay.port(), 0);
    Origin host ("127.0.0.3", relay.port()), guesser ("127.0.0.2", relay.port());
    const auto room = host.ask ("HOST 2 Band");
    ASSERT_TRUE (room.startsWith ("ROOM ")) << room;

    juce::String answer;
    for (int i = 0; i < 1000 && answer != "ERR too-many-tries"; ++i)
        answer = guesser.ask ("JOIN " + randomCode());
    ASSERT_EQ (answer, "ERR too-many-tries");

    // Refused JOINs cost nothing, so asking again with the right code eventually succeeds.
    EXPECT_TRUE (pumpUntil ([&] { return guesser.ask ("JOIN " + room.substring (5)) == "OK"; }));
}
