// A peer whose network vanishes after sign-in is noticed by TCP keep-alive on every end of every
// connection: the host drops a musician (directly and through the relay), a musician drops its
// host, each within about half a minute and without anything on the wire, and the names can sign
// in again. The vanishing is a firewall rule in a network namespace of the test's own; where the
// machine refuses that, the socket options are read back instead, and the output says so.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/RelayLink.h"
#include "net/SocketConnect.h"
#include "net/wire/MessageType.h"
#include "net/wire/Wire.h"
#include "support/NetTestSupport.h"
#include "support/NetworkNamespace.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
/** This thread's own network namespace with its loopback up, left again on destruction. Threads and
    processes started from this thread meanwhile live in it too. ready is false, with the reason,
    when the machine refuses any step. */
class PrivateNetwork
{
public:
    PrivateNetwork() : space ({ "ip link set lo up" })
    {
        ready = space.ready;
        reason = space.reason;
        if (ready && !hasProgram ("iptables"))
        {
            ready = false;
            reason = "iptables is not installed";
        }
    }

    /** Drops every packet from and to address; fills reason when the rule is refused. */
    bool vanish (const juce::String& address)
    {
        juce::String output;
        const auto command =
            "iptables -A INPUT -s " + address + " -j DROP && iptables -A INPUT -d " + address + " -j DROP 2>&1";
        if (runCommand (command, &output) == 0)
            return true;
        reason = "iptables refused the rule: " + output.trim();
        return false;
    }

    /** Lets every packet through again. */
    bool restore() { return runCommand ("iptables -F INPUT") == 0; }

    bool ready = false;
    juce::String reason;

private:
    NetworkNamespace space;
};

/** Joins the relay room as a hand-driven musician connecting from the loopback address from. */
bool joinThroughRelay (RawMusician& musician, int relayPort, const juce::String& code, const juce::String& name,
                       const juce::String& from)
{
    const auto join = "JOIN " + code + "\n";
    juce::String answer;
    Message reply;
    return musician.connect (relayPort, from) &&
           writeAll (musician.socket, join.toRawUTF8(), (int) join.getNumBytesAsUTF8()) &&
           readLine (musician.socket, answer, 96) && answer == "OK" && musician.keyExchange() &&
           musician.sendHello (name, protocolVersion) &&
           musician.readUntil ((juce::uint16) MessageType::helloReply, reply) && (bool) payloadJson (reply)["accepted"];
}

/** Every kind of connection end: a host with musicians signed in directly (Anna from 127.0.0.2, and
    Ben, a real musician connection, to the host's address 127.0.0.3) and a host in a relay room with
    Cleo joined from 127.0.0.4. */
struct Band
{
    Band()
    {
        direct.onLog = [this] (const juce::String& line) { directLog.add (line); };
        relayed.onLog = [this] (const juce::String& line) { relayedLog.add (line); };
        link.onRoomOpened = [this] (const juce::String& c) { code = c; };
    }

    ~Band()
    {
        // Stopped first: their threads read the callbacks. Lines already posted run while this lives;
        // none may come later into whatever takes this object's place.
        link.close();
        direct.stop();
        relayed.stop();
        direct.onLog = nullptr;
        relayed.onLog = nullptr;
        link.onRoomOpened = nullptr;
        pumpFor (100);
    }

    bool assemble()
    {
        juce::String error;
        if (relay.port() <= 0 || !direct.start (0, error))
            return false;
        relayed.startRelayMode();
        return link.openRoom ("127.0.0.1", relay.port(), "Band") && pumpUntil ([this] { return code.isNotEmpty(); }) &&
               anna.signIn (direct.listeningPort(), "Anna", "127.0.0.2") &&
               ben.connection.connect ("127.0.0.3", direct.listeningPort(), "Ben") && ben.waitSignedIn() &&
               joinThroughRelay (cleo, relay.port(), code, "Cleo", "127.0.0.4") &&
               pumpUntil ([this] { return relayed.connectedNames() == juce::StringArray ({ "Cleo" }); });
    }

    RelayProcess relay;
    JamServer direct, relayed;
    RelayLink link{ relayed };
    juce::String code;
    juce::StringArray directLog, relayedLog;
    RawMusician anna, cleo;
    MusicianProbe ben;
};

struct KeepAliveOptions
{
    int on = -1, idle = -1, interval = -1, probes = -1, deadMs = -1;
    bool operator== (const KeepAliveOptions& o) const
    {
        return on == o.on && idle == o.idle && interval == o.interval && probes == o.probes && deadMs == o.deadMs;
    }
};

KeepAliveOptions optionsOf (int fd)
{
    KeepAliveOptions o;
    socklen_t length = sizeof (int);
    getsockopt (fd, SOL_SOCKET, SO_KEEPALIVE, &o.on, &length);
    getsockopt (fd, IPPROTO_TCP, TCP_KEEPIDLE, &o.idle, &length);
    getsockopt (fd, IPPROTO_TCP, TCP_KEEPINTVL, &o.interval, &length);
    getsockopt (fd, IPPROTO_TCP, TCP_KEEPCNT, &o.probes, &length);
    getsockopt (fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &o.deadMs, &length);
    return o;
}

int portOf (const sockaddr_storage& address)
{
    return address.ss_family == AF_INET ? ntohs (reinterpret_cast<const sockaddr_in&> (address).sin_port) : -1;
}

/** Reads the keep-alive options back from every connected TCP socket of this process whose either
    end is on one of ports, except the test's own; returns how many were checked. */
int expectKeepAliveOnOwnSockets (const std::vector<int>& ports, const std::vector<int>& testSockets)
{
    const KeepAliveOptions wanted{ 1, keepAliveIdleSeconds, keepAliveIntervalSeconds, keepAliveProbes,
                                   keepAliveDeadMs };
    int checked = 0;
    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*", juce::File::findFilesAndDirectories))
    {
        const int fd = entry.getFile().getFileName().getIntValue();
        if (std::find (testSockets.begin(), testSockets.end(), fd) != testSockets.end())
            continue;

        sockaddr_storage local{}, remote{};
        socklen_t localLength = sizeof (local), remoteLength = sizeof (remote);
        int type = 0;
        socklen_t typeLength = sizeof (type);
        if (getsockopt (fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM ||
            getsockname (fd, reinterpret_cast<sockaddr*> (&local), &localLength) != 0 ||
            getpeername (fd, reinterpret_cast<sockaddr*> (&remote), &remoteLength) != 0)
            continue;

        const auto onPort = [&] (int port) { return portOf (local) == port || portOf (remote) == port; };
        if (std::none_of (ports.begin(), ports.end(), onPort))
            continue;

        ++checked;
        EXPECT_TRUE (optionsOf (fd) == wanted)
            << "fd " << fd << ": ports " << portOf (local) << " -> " << portOf (remote);
    }
    return checked;
}

/** The relay's established connections on its port, from the kernel's table, and how many of them
    have their keep-alive timer running (timer kind 2). */
std::pair<int, int> relaySocketsWithKeepAlive (int relayPort)
{
    const auto lines = juce::StringArray::fromLines (juce::File ("/proc/thread-self/net/tcp").loadFileAsString());
    int established = 0, keepingAlive = 0;
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto fields = juce::StringArray::fromTokens (lines[i].trim(), " ", "");
        if (fields.size() < 6 || fields[3] != "01") // established only
            continue;
        if (fields[1].fromLastOccurrenceOf (":", false, false).getHexValue32() != relayPort)
            continue;
        ++established;
        if (fields[5].upToFirstOccurrenceOf (":", false, false) == "02")
            ++keepingAlive;
    }
    return { established, keepingAlive };
}

void expectKeepAliveEverywhere (Band& band)
{
    const std::vector<int> testSockets{ band.anna.socket.getRawSocketHandle(), band.cleo.socket.getRawSocketHandle() };
    // The host's two accepted sockets, Ben's, the host's control and data connections to the relay.
    EXPECT_EQ (expectKeepAliveOnOwnSockets ({ band.direct.listeningPort(), band.relay.port() }, testSockets), 5);
    // The relay's ends of the host's control connection, Cleo's and the host's data connection (a
    // timer shows another kind while sent data waits for its acknowledgement: looked at until idle).
    const std::pair<int, int> all{ 3, 3 };
    EXPECT_TRUE (pumpUntil ([&] { return relaySocketsWithKeepAlive (band.relay.port()) == all; }, 5000))
        << relaySocketsWithKeepAlive (band.relay.port()).first << " established, "
        << relaySocketsWithKeepAlive (band.relay.port()).second << " with keep-alive";
}
} // namespace

TEST (KeepAlive, EveryEndOfEveryConnectionHasItOn)
{
    Band band;
    ASSERT_TRUE (band.assemble());
    expectKeepAliveEverywhere (band);
}

TEST (KeepAlive, APeerWhoseNetworkVanishesIsDroppedAndItsNameSignsInAgain)
{
    PrivateNetwork network;
    if (!network.ready)
    {
        std::printf ("[   NOTE   ] no network of the test's own (%s): the keep-alive options are read back "
                     "instead of a vanishing network being shown\n",
                     network.reason.toRawUTF8());
        Band band;
        ASSERT_TRUE (band.assemble());
        expectKeepAliveEverywhere (band);
        return;
    }

    Band band;
    ASSERT_TRUE (band.assemble());

    // Anna's, Ben's and Cleo's networks vanish at once; nobody sends anything from now on.
    for (const auto* address : { "127.0.0.2", "127.0.0.3", "127.0.0.4" })
        ASSERT_TRUE (network.vanish (address)) << network.reason;
    const auto start = juce::Time::getMillisecondCounter();

    const auto seconds = [start] { return (double) (juce::Time::getMillisecondCounter() - start) / 1000.0; };
    double annaGone = -1, benGone = -1, benSawIt = -1, cleoGone = -1;
    const auto allNoticed = [&]
    {
        if (annaGone < 0 && band.directLog.contains ("\"Anna\" disconnected"))
            annaGone = seconds();
        if (benGone < 0 && band.directLog.contains ("\"Ben\" disconnected"))
            benGone = seconds();
        if (benSawIt < 0 && !band.ben.disconnects.isEmpty())
            benSawIt = seconds();
        if (cleoGone < 0 && band.relayedLog.contains ("\"Cleo\" disconnected"))
            cleoGone = seconds();
        return annaGone >= 0 && benGone >= 0 && benSawIt >= 0 && cleoGone >= 0;
    };

    // Bounded by the keep-alive time and a margin; without keep-alive nobody would ever notice.
    EXPECT_TRUE (pumpUntil (allNoticed, keepAliveDeadMs + 20000));
    std::printf ("[   NOTE   ] noticed after: host of Anna %.1f s, host of Ben %.1f s, Ben of his host %.1f s, "
                 "host of Cleo (through the relay) %.1f s\n",
                 annaGone, benGone, benSawIt, cleoGone);
    EXPECT_EQ (band.ben.disconnects, juce::StringArray ({ "Connection lost." }));
    EXPECT_TRUE (band.direct.connectedNames().isEmpty());
    EXPECT_TRUE (band.relayed.connectedNames().isEmpty());

    // The network is back: the same names sign in again, never "already taken".
    ASSERT_TRUE (network.restore());
    RawMusician anna, cleo;
    EXPECT_TRUE (anna.signIn (band.direct.listeningPort(), "Anna", "127.0.0.2"));
    MusicianProbe ben;
    ASSERT_TRUE (ben.connection.connect ("127.0.0.3", band.direct.listeningPort(), "Ben"));
    EXPECT_TRUE (ben.waitSignedIn()) << ben.disconnects.joinIntoString ("|");
    EXPECT_TRUE (joinThroughRelay (cleo, band.relay.port(), band.code, "Cleo", "127.0.0.4"));
    EXPECT_TRUE (pumpUntil ([&] { return band.direct.connectedNames().size() == 2; }));
}
