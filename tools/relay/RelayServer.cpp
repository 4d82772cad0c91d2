/*
 * Runs a single-threaded TCP relay that matches clients by room code and copies bytes between the
 * two ends of each pair. Each turn of run polls the peers; a new connection's first line makes it
 * a room's control connection, a waiting musician or the data connection attached to one. Reads
 * append to the other end's outgoing queue, which writeTo drains once poll reports room. closePeer
 * only marks a key in toClose, and collectClosed erases peers at the end of the turn, so Peer
 * references hold until then. open has to succeed before run is called.
 */
#include "RelayServer.h"
#include "RoomCode.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvala::relay
{
namespace
{
constexpr std::size_t maxLineBytes = 256; // a name of 32 characters may take 128 bytes
// Checked before a read, not after, so a queue can overshoot by one buffer: 262143 + 16384 =
// 278527 bytes.
constexpr std::size_t maxBufferedBytes = 256 * 1024;
constexpr auto listenerPause = std::chrono::milliseconds (100);

// The accept and read loops run until the socket would block, so a blocking descriptor would stall
// every connection on the one thread. TCP_NODELAY sends small pieces without waiting for earlier
// ones to be acknowledged.
void makeNonBlocking (int fd)
{
    const int flags = fcntl (fd, F_GETFL, 0);
    fcntl (fd, F_SETFL, flags | O_NONBLOCK);
    const int one = 1;
    setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
}

/** Keep-alive on both ends of every pipe: a side whose network vanished is noticed within about half
    a minute (idle or with data unacknowledged), and the relay then closes the other side too. */
void enableKeepAlive (int fd)
{
    // An idle connection is given up after 10 + 3 * 5 = 25 seconds; TCP_USER_TIMEOUT sets the same
    // 25 seconds for data that stays unacknowledged, which the probes do not cover.
    const int on = 1, idleSeconds = 10, intervalSeconds = 5, probes = 3;
    const unsigned int deadMs = 25000;
    setsockopt (fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof (on));
    setsockopt (fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof (idleSeconds));
    setsockopt (fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof (intervalSeconds));
    setsockopt (fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof (probes));
    setsockopt (fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &deadMs, sizeof (deadMs));
}

// getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on until the
// whole buffer is filled.
void randomBytes (void* data, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*> (data);
    while (size > 0)
    {
        const auto got = getrandom (bytes, size, 0);
        if (got <= 0)
            continue;
        bytes += got;
        size -= static_cast<std::size_t> (got);
    }
}

/** The first blank-separated word of text, and the rest after one blank. */
std::pair<std::string, std::string> splitWord (const std::string& text)
{
    // "2 Anna Lee" gives "2" and "Anna Lee". Only one blank is dropped, so text that starts with a
    // blank gives an empty first word.
    const auto blank = text.find (' ');
    if (blank == std::string::npos)
        return { text, {} };
    return { text.substr (0, blank), text.substr (blank + 1) };
}

/** Outside text made safe for the log: control characters become '?'. */
std::string printable (std::string text)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and count
    // as control characters, which would spoil UTF-8 names.
    for (auto& c : text)
        if (static_cast<unsigned char> (c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}
} // namespace

// o has been moved from by the time limits is built, so its settings come from options, which the
// class declares earlier and therefore initialises first.
RelayServer::RelayServer (RelayOptions o) : options (std::move (o)), limits (options.limits) {}

// run returns without closing anything, so the peers still connected and the listener are closed
// here.
RelayServer::~RelayServer()
{
    for (auto& entry : peers)
        ::close (entry.second->fd);
    if (listenFd >= 0)
        ::close (listenFd);
}

// On failure listenFd may stay open; the destructor closes it.
bool RelayServer::open (std::string& error)
{
    listenFd = ::socket (AF_INET, SOCK_STREAM, 0);
    if (listenFd < 0)
    {
        error = std::string ("socket: ") + std::strerror (errno);
        return false;
    }

    // Lets a restarted relay bind its port while connections of the previous run are still in
    // TIME_WAIT.
    const int one = 1;
    setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<std::uint16_t> (options.port));
    if (inet_pton (AF_INET, options.bindAddress.c_str(), &address.sin_addr) != 1)
    {
        error = "not an IPv4 address: " + options.bindAddress;
        return false;
    }

    if (::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 ||
        ::listen (listenFd, SOMAXCONN) != 0)
    {
        error = "cannot listen on " + options.bindAddress + ":" + std::to_string (options.port) + ": " +
                std::strerror (errno);
        return false;
    }

    // With port 0 the system picks the port during bind, so the real number has to be read back.
    socklen_t length = sizeof (address);
    getsockname (listenFd, reinterpret_cast<sockaddr*> (&address), &length);
    port = ntohs (address.sin_port);
    makeNonBlocking (listenFd);
    return true;
}

// One turn builds the poll set, accepts, reads and writes, expires, and only then frees. The set
// is rebuilt each turn because roles, queues and peers change in between.
void RelayServer::run (int stopFd)
{
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> keys;

    for (;;)
    {
        fds.clear();
        keys.clear();
        fds.push_back ({ stopFd, POLLIN, 0 });
        // poll ignores a negative descriptor and leaves its revents at 0, so a paused listener
        // keeps slot 1 and the peers still start at slot 2.
        fds.push_back ({ Clock::now() >= listenerPausedUntil ? listenFd : -1, POLLIN, 0 });

        for (auto& entry : peers)
        {
            auto& peer = *entry.second;
            short events = 0;
            if (wantsInput (peer))
                events |= POLLIN;
            if (!peer.outgoing.empty())
                events |= POLLOUT;
            // A peer with no events stays in the set, since poll reports POLLHUP and POLLERR
            // unasked. keys[i] belongs to fds[i + 2].
            fds.push_back ({ peer.fd, events, 0 });
            keys.push_back (peer.key);
        }

        const int ready = ::poll (fds.data(), fds.size(), pollTimeoutMs());
        if (ready < 0)
        {
            // A signal handler may just have written to the stop pipe; the next poll sees that.
            if (errno == EINTR)
                continue;
            log (std::string ("poll failed: ") + std::strerror (errno));
            return;
        }

        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            return;

        if ((fds[1].revents & POLLIN) != 0)
            acceptNew();

        for (std::size_t i = 0; i < keys.size(); ++i)
        {
            const auto revents = fds[i + 2].revents;
            if (revents == 0)
                continue;

            // Looked up by key because handling an earlier peer may have closed this one. It is
            // looked up again before writing, as readFrom may close it too.
            if (auto* peer = find (keys[i]))
            {
                if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                    readFrom (*peer);
                if ((peer = find (keys[i])) != nullptr && (revents & POLLOUT) != 0)
                    writeTo (*peer);
            }
        }

        // Expired peers are marked first, so that collectClosed frees them in the same turn.
        closeExpired();
        collectClosed();

        if (const auto now = Clock::now(); now >= nextForget)
        {
            limits.forgetIdle (now);
            nextForget = now + std::chrono::seconds (1);
        }
    }
}

// Decides whether poll asks for this peer's input, and whether readStream goes on reading. Unread
// bytes stay in the kernel's buffer, so TCP slows the sender down.
bool RelayServer::wantsInput (const Peer& peer) const
{
    if (peer.inputEnded || peer.closeWhenFlushed)
        return false;

    switch (peer.role)
    {
        case Role::unidentified:
        case Role::hostControl:
            return true;
        case Role::waitingMusician:
            return peer.heldBack.size() < maxBufferedBytes;
        case Role::hostData:
        case Role::pipedMusician:
            break;
    }

    // Backpressure: read from one end only while the other end's queue has room.
    auto it = peers.find (peer.partner);
    return it != peers.end() && it->second->outgoing.size() < maxBufferedBytes;
}

// Returns the time to the nearest deadline or to the end of the listener's pause, or -1 (no
// timeout) when there is neither.
int RelayServer::pollTimeoutMs() const
{
    auto earliest = listenerPausedUntil > Clock::now() ? listenerPausedUntil : Clock::time_point::max();
    for (auto& entry : peers)
    {
        const auto role = entry.second->role;
        if (role == Role::unidentified || role == Role::waitingMusician)
            earliest = std::min (earliest, entry.second->deadline);
    }

    if (earliest == Clock::time_point::max())
        return -1;

    // The cast rounds down, so with 0.4 ms left poll would get 0 and spin until the deadline;
    // adding 1 wakes it just after. The clamp keeps a passed deadline from turning into a
    // negative, endless timeout, and a wait above a minute simply takes several turns.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds> (earliest - Clock::now()).count();
    return static_cast<int> (std::clamp<long long> (wait + 1, 0, 60000));
}

// Takes clients until accept would block. Any other error also ends the loop, and poll reports the
// listener again if clients still wait.
void RelayServer::acceptNew()
{
    for (;;)
    {
        sockaddr_in from{};
        socklen_t length = sizeof (from);
        const int fd = ::accept (listenFd, reinterpret_cast<sockaddr*> (&from), &length);
        if (fd >= 0)
            admit (fd, from.sin_addr.s_addr);
        else if (!refuseForLackOfDescriptors (errno))
            return;
    }
}

// Returns true when a client was turned away and the accept loop should go on, false when it
// should stop.
bool RelayServer::refuseForLackOfDescriptors (int error)
{
    if (error != EMFILE && error != ENFILE)
        return false;

    const auto outcome = spare.refuseOne (listenFd);
    if (outcome == SpareDescriptor::Outcome::noneWaiting)
        return false;

    logFull ("limit: the relay is out of descriptors; closing new connections");
    // The client is still queued, so poll would report the listener at once, over and over; the
    // pause leaves it out for 100 ms.
    if (outcome == SpareDescriptor::Outcome::failed)
        listenerPausedUntil = Clock::now() + listenerPause;
    return outcome == SpareDescriptor::Outcome::closedOne;
}

// Both kinds of full relay, too many connections and no descriptors, share one quiet period, so a
// flood of clients gives one line per window.
void RelayServer::logFull (const std::string& line)
{
    if (const auto now = Clock::now(); now >= fullQuietUntil)
    {
        logLimit (line);
        fullQuietUntil = now + std::chrono::milliseconds (options.limits.windowMs);
    }
}

// Takes over fd: it is either closed here or owned by the new Peer until collectClosed.
void RelayServer::admit (int fd, AddressLimits::Address address)
{
    const auto now = Clock::now();
    if (static_cast<int> (peers.size()) >= options.maxConnections)
    {
        logFull ("limit: the relay holds " + std::to_string (peers.size()) + " connections; refusing new ones");
        ::close (fd);
        return;
    }

    if (!limits.admitConnection (address))
    {
        // Said at once and closed: a refused connection holds nothing here, not even its descriptor.
        static constexpr char refusal[] = "ERR too-many-connections\n";
        // fd is still blocking here, so MSG_DONTWAIT keeps this client from holding up the loop.
        // MSG_NOSIGNAL turns a vanished client into an error instead of SIGPIPE, and the - 1
        // leaves out the terminating zero.
        [[maybe_unused]] const auto sent = ::send (fd, refusal, sizeof (refusal) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close (fd);
        logLimit (limits.refused (address, AddressLimits::Limit::connections, now));
        return;
    }

    makeNonBlocking (fd);
    enableKeepAlive (fd);
    auto peer = std::make_unique<Peer>();
    // Keys are not reused, unlike descriptor numbers, so a stale key finds nothing rather than a
    // stranger's connection.
    peer->key = nextKey++;
    peer->fd = fd;
    peer->address = address;
    peer->deadline = now + std::chrono::milliseconds (options.pairTimeoutMs);
    peers.emplace (peer->key, std::move (peer));
}

void RelayServer::readFrom (Peer& peer)
{
    if (peer.role == Role::unidentified)
        readFirstLine (peer);
    else
        readStream (peer);
}

void RelayServer::readFirstLine (Peer& peer)
{
    // One byte at a time: whatever follows the LF belongs to the stream that is piped later.
    for (;;)
    {
        char c = 0;
        const auto got = ::recv (peer.fd, &c, 1, 0);
        // End of stream or a real error before the line is complete. When the socket would merely
        // block, the part read so far stays in peer.line for the next turn.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        {
            closePeer (peer.key);
            return;
        }
        if (got < 0)
            return;

        if (c == '\n')
        {
            const std::string line = peer.line;
            peer.line.clear();
            handleFirstLine (peer, line);
            return;
        }
        if (c == '\r')
            continue;
        // A line may hold 255 characters; one more before the LF closes the connection. CRs are
        // skipped and do not count.
        if (peer.line.size() + 1 >= maxLineBytes)
        {
            closePeer (peer.key);
            return;
        }
        peer.line.push_back (c);
    }
}

// Reads until the socket is empty or wantsInput says the receiving queue is full. What the bytes
// are for depends on the role.
void RelayServer::readStream (Peer& peer)
{
    char buffer[16384];
    for (;;)
    {
        const auto got = ::recv (peer.fd, buffer, sizeof (buffer), 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;

        if (got <= 0)
        {
            // A piped end that finished: deliver what it sent, then close both.
            peer.inputEnded = true;
            // Only pipes have a partner. For a control connection or a waiting musician partner is
            // 0, which no peer has as its key, so the end of input closes them at once.
            auto* partner = find (peer.partner);
            if (got < 0 || partner == nullptr || partner->outgoing.empty())
            {
                closePeer (peer.key);
                return;
            }
            // Once the partner's queue is empty writeTo closes it, and closePeer then takes this
            // end along.
            partner->closeWhenFlushed = true;
            return;
        }

        const auto count = static_cast<std::size_t> (got);
        switch (peer.role)
        {
            case Role::hostControl:
                break; // nothing the host says on its control connection matters
            case Role::waitingMusician:
                peer.heldBack.append (buffer, count);
                break;
            case Role::hostData:
            case Role::pipedMusician:
                if (auto* partner = find (peer.partner))
                    partner->outgoing.append (buffer, count);
                break;
            case Role::unidentified:
                break;
        }

        if (!wantsInput (peer))
            return;
    }
}

// A send may take only part of the queue; the rest stays at the front for the next POLLOUT.
void RelayServer::writeTo (Peer& peer)
{
    while (!peer.outgoing.empty())
    {
        const auto sent = ::send (peer.fd, peer.outgoing.data(), peer.outgoing.size(), MSG_NOSIGNAL);
        if (sent < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            closePeer (peer.key);
            return;
        }
        peer.outgoing.erase (0, static_cast<std::size_t> (sent));
    }

    if (peer.closeWhenFlushed)
        closePeer (peer.key);
}

void RelayServer::handleFirstLine (Peer& peer, const std::string& line)
{
    const auto [command, args] = splitWord (line);
    if (command == "HOST")
        openRoom (peer, args);
    else if (command == "JOIN")
        joinRoom (peer, args);
    else if (command == "DATA")
        attachHost (peer, args);
    else
        refuse (peer, "unknown-request");
}

// Takes "2 NAME". The connection stays open as the room's control connection and no longer has a
// deadline; the room lasts as long as it does.
void RelayServer::openRoom (Peer& peer, const std::string& args)
{
    const auto [version, name] = splitWord (args);
    if (version != "2")
        return refuse (peer, "unsupported-version");

    if (!limits.mayOpenRoom (peer.address))
    {
        logLimit (limits.refused (peer.address, AddressLimits::Limit::rooms, Clock::now()));
        return refuse (peer, "too-many-rooms");
    }

    const auto code = newRoomCode();
    rooms[code] = Room{ peer.key, name };
    // Balanced by roomClosed in closePeer, which runs once for each hostControl peer.
    limits.roomOpened (peer.address);
    peer.role = Role::hostControl;
    peer.roomCode = code;
    peer.outgoing += "ROOM " + code + "\n";
    log ("room " + code + " opened by \"" + printable (name) + "\"");
}

// Takes "CODE NAME". Only an unknown code counts as a failed try; "busy" does not. Past the limit
// even a right code is turned down, because the check comes before the lookup.
void RelayServer::joinRoom (Peer& peer, const std::string& args)
{
    const auto now = Clock::now();
    if (!limits.mayJoin (peer.address, now))
    {
        logLimit (limits.refused (peer.address, AddressLimits::Limit::joins, now));
        return refuse (peer, "too-many-tries");
    }

    const auto [code, name] = splitWord (args);
    const auto room = rooms.find (RoomCode::normalise (code));
    if (code.empty() || room == rooms.end())
    {
        limits.joinFailed (peer.address, now);
        return refuse (peer, "no-such-room");
    }

    // waiting holds the musicians of every room, so those of this one are counted by their room
    // code.
    int waitingInRoom = 0;
    for (auto& entry : waiting)
        if (auto* other = find (entry.second); other != nullptr && other->roomCode == room->first)
            ++waitingInRoom;

    auto* control = find (room->second.control);
    if (control == nullptr || waitingInRoom >= options.maxWaitingPerRoom)
        return refuse (peer, "busy");

    // Ids are random so that nobody but the room's host can claim a musician's stream.
    unsigned char raw[8];
    randomBytes (raw, sizeof (raw));
    // 16 digits and a terminating zero. Each call writes two digits and a zero that the next call
    // overwrites, and byte 0x0a gives "0a", so the id is always 16 long.
    char hex[17];
    for (std::size_t i = 0; i < sizeof (raw); ++i)
        std::snprintf (hex + 2 * i, 3, "%02x", raw[i]);
    const std::string id (hex, 16);

    peer.role = Role::waitingMusician;
    peer.roomCode = room->first;
    peer.peerId = id;
    // The wait for the host starts afresh here instead of using what was left for the first line.
    peer.deadline = Clock::now() + std::chrono::milliseconds (options.pairTimeoutMs);
    peer.outgoing += "OK\n";
    waiting[id] = peer.key;
    // The host answers by opening a new connection whose first line is DATA with this id.
    control->outgoing += "PEER " + id + "\n";
    log ("\"" + printable (name) + "\" joins room " + room->first);
}

// Neither outcome sends a reply line: on success the first bytes the host receives are the
// musician's own.
void RelayServer::attachHost (Peer& peer, const std::string& peerId)
{
    const auto it = waiting.find (peerId);
    if (it == waiting.end())
    {
        closePeer (peer.key);
        return;
    }

    auto* musician = find (it->second);
    // An id works once; a second DATA with it finds nothing.
    waiting.erase (it);
    if (musician == nullptr)
    {
        closePeer (peer.key);
        return;
    }

    peer.role = Role::hostData;
    peer.partner = musician->key;
    musician->role = Role::pipedMusician;
    musician->partner = peer.key;
    // Queued before anything read from now on, so the musician's bytes keep their order.
    peer.outgoing += musician->heldBack;
    musician->heldBack.clear();
    musician->heldBack.shrink_to_fit();
}

// The role stays unidentified, so the deadline set in admit still closes a client that never reads
// its answer. closeWhenFlushed acts only after a write, so it needs a queue that is not empty, as
// the ERR line ensures.
void RelayServer::refuse (Peer& peer, const std::string& reason)
{
    peer.outgoing += "ERR " + reason + "\n";
    peer.closeWhenFlushed = true;
}

// Marks the peer and those that depend on it, and undoes its entries in rooms and waiting. It
// erases nothing from peers, so callers may be iterating over that map.
void RelayServer::closePeer (std::uint64_t key)
{
    auto* peer = find (key);
    if (peer == nullptr || std::find (toClose.begin(), toClose.end(), key) != toClose.end())
        return;

    // Marked before the calls below: the two ends of a pipe name each other, and this is what ends
    // the recursion. Musicians already piped do not depend on the control connection and play on.
    toClose.push_back (key);

    if (peer->role == Role::hostControl)
    {
        log ("room " + peer->roomCode + " closed");
        rooms.erase (peer->roomCode);
        limits.roomClosed (peer->address);
        // Musicians still waiting for this host will never be attached.
        for (auto& entry : peers)
            if (entry.second->role == Role::waitingMusician && entry.second->roomCode == peer->roomCode)
                closePeer (entry.first);
    }

    if (peer->role == Role::waitingMusician)
        waiting.erase (peer->peerId);

    if (peer->partner != 0)
        closePeer (peer->partner);
}

void RelayServer::closeExpired()
{
    const auto now = Clock::now();
    for (auto& entry : peers)
    {
        const auto& peer = *entry.second;
        if ((peer.role == Role::unidentified || peer.role == Role::waitingMusician) && now >= peer.deadline)
            closePeer (peer.key);
    }
}

// The one place where peers are erased; references and pointers to the marked ones end here.
void RelayServer::collectClosed()
{
    for (auto key : toClose)
    {
        auto it = peers.find (key);
        if (it == peers.end())
            continue;
        ::close (it->second->fd);
        limits.connectionClosed (it->second->address);
        peers.erase (it);
    }
    toClose.clear();
}

// Returns null for a marked peer as well, so nothing more is queued for it or read from it this
// turn.
RelayServer::Peer* RelayServer::find (std::uint64_t key)
{
    auto it = peers.find (key);
    if (it == peers.end() || std::find (toClose.begin(), toClose.end(), key) != toClose.end())
        return nullptr;
    return it->second.get();
}

std::string RelayServer::newRoomCode() const
{
    for (;;)
        if (auto code = RoomCode::random(); rooms.find (code) == rooms.end())
            return code;
}

// std::cerr is unit-buffered, so '\n' is enough. (The member call std::endl makes is one that the
// sanitizer build checks with a pipe, and that fails when the relay is out of descriptors.)
void RelayServer::log (const std::string& text) const
{
    if (options.verbose)
        std::cerr << text << '\n';
}

void RelayServer::logLimit (const std::string& line) const
{
    if (!line.empty())
        std::cerr << line << '\n';
}
} // namespace corvala::relay
