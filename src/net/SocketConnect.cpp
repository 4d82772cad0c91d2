/*
 * Connects a JUCE StreamingSocket with a time limit and a way to give up early. connectSocket()
 * resolves the host, tries its addresses in turn on plain non-blocking descriptors and then moves
 * the first that connects into the caller's socket. One deadline spans the lookup and all the
 * attempts, and shouldAbort is asked again and again while either waits. The remaining functions
 * wake blocked calls, detect dead connections and limit how long a read may block.
 */
#include "net/SocketConnect.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace corvala
{
namespace
{
// The longest single wait in poll(), and so about how long an abort can go unnoticed during a
// connect.
constexpr int sliceMs = 100;

// Owns a getaddrinfo() list and frees it on every way out of connectSocket().
struct AddressList
{
    addrinfo* list = nullptr;
    ~AddressList()
    {
        if (list != nullptr)
            freeaddrinfo (list);
    }
};

/** A lookup that may outlive the thread that asked for it: the resolver thread owns one reference. */
struct PendingLookup
{
    // Guards done and result, which the resolver thread writes while the asking thread polls them.
    std::mutex mutex;
    bool done = false;
    addrinfo* result = nullptr;

    ~PendingLookup()
    {
        if (result != nullptr)
            freeaddrinfo (result);
    }
};

addrinfo hintsFor (int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is passed as a number, so it needs no lookup by name. AF_UNSPEC above admits
    // both IPv4 and IPv6 addresses.
    hints.ai_flags = flags | AI_NUMERICSERV;
    return hints;
}

// Fills out with the host's addresses, or returns false on failure, abort or timeout.
// getaddrinfo() cannot be interrupted, so a name lookup runs on a detached thread while this one
// polls for its result.
bool resolve (const juce::String& host, int port, int timeoutMs, const std::function<bool()>& shouldAbort,
              AddressList& out)
{
    const auto service = std::string (juce::String (port).toRawUTF8());
    const auto name = std::string (host.toRawUTF8());

    // Numeric addresses resolve at once, without asking any name server.
    auto hints = hintsFor (AI_NUMERICHOST);
    if (getaddrinfo (name.c_str(), service.c_str(), &hints, &out.list) == 0)
        return true;
    // After a failed call the pointer cannot be relied on, and ~AddressList() would free whatever
    // it held.
    out.list = nullptr;

    auto lookup = std::make_shared<PendingLookup>();
    // Everything is captured by value because the thread may outlive this call. If the caller has
    // given up, the late result is freed with the last reference to lookup.
    std::thread (
        [lookup, name, service]
        {
            auto h = hintsFor (0);
            addrinfo* result = nullptr;
            if (getaddrinfo (name.c_str(), service.c_str(), &h, &result) != 0)
                result = nullptr;
            const std::lock_guard<std::mutex> lock (lookup->mutex);
            lookup->result = result;
            lookup->done = true;
        })
        .detach();

    const auto start = juce::Time::getMillisecondCounter();
    while (!shouldAbort())
    {
        {
            const std::lock_guard<std::mutex> lock (lookup->mutex);
            if (lookup->done)
            {
                // Ownership moves to out and leaves null behind, so the list is not freed twice. A
                // failed lookup is done with a null result and returns false.
                std::swap (out.list, lookup->result);
                return out.list != nullptr;
            }
        }
        // The unsigned difference stays right when the millisecond counter wraps around to zero.
        if ((int) (juce::Time::getMillisecondCounter() - start) >= timeoutMs)
            return false;
        juce::Thread::sleep (10);
    }
    return false;
}

/** Waits for a non-blocking connect to finish; true when it succeeded. */
bool waitForConnect (int fd, juce::uint32 deadline, const std::function<bool()>& shouldAbort)
{
    for (;;)
    {
        if (shouldAbort())
            return false;

        // Read as a signed number, the difference turns negative once the deadline has passed: 5
        // ms late gives -5. This also holds across a wrap of the counter.
        const auto remaining = (int) (deadline - juce::Time::getMillisecondCounter());
        if (remaining <= 0)
            return false;

        pollfd pfd{ fd, POLLOUT, 0 };
        const int ready = ::poll (&pfd, 1, juce::jmin (remaining, sliceMs));
        // A signal that interrupts poll() is no failure; the loop goes round with the time that
        // remains.
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0)
        {
            int error = 0;
            socklen_t length = sizeof (error);
            // A descriptor also becomes ready when the connect has failed, so SO_ERROR decides: 0
            // means connected.
            return getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
}

// Tries one address and returns a connected, blocking descriptor that the caller must close, or
// -1.
int connectRaw (const addrinfo& address, juce::uint32 deadline, const std::function<bool()>& shouldAbort)
{
    const int fd = ::socket (address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return -1;

    // In blocking mode connect() could hang far beyond the deadline and would not notice an abort.
    fcntl (fd, F_SETFL, fcntl (fd, F_GETFL, 0) | O_NONBLOCK);
    const bool connected = ::connect (fd, address.ai_addr, address.ai_addrlen) == 0 ||
                           (errno == EINPROGRESS && waitForConnect (fd, deadline, shouldAbort));
    if (!connected)
    {
        ::close (fd);
        return -1;
    }

    // Blocking mode is restored because the socket's later reads and writes are meant to wait.
    fcntl (fd, F_SETFL, fcntl (fd, F_GETFL, 0) & ~O_NONBLOCK);
    const int one = 1, bufferSize = 65536;
    setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof (bufferSize));
    setsockopt (fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof (bufferSize));
    // Sends small messages at once instead of holding them back to be merged with later ones.
    setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
    enableKeepAlive (fd);
    return fd;
}

/** Puts the connected descriptor fd into socket. A StreamingSocket can only become connected through
    its own connect, so it first connects to a throw-away loopback listener and then has its
    descriptor replaced by fd. */
bool adopt (juce::StreamingSocket& socket, int fd)
{
    juce::StreamingSocket listener;
    // Port 0 lets the system pick a free port. The connect can complete before anyone accepts, as
    // the listener queues it, so one thread can play both ends.
    if (!listener.createListener (0, "127.0.0.1") || !socket.connect ("127.0.0.1", listener.getBoundPort(), 1000))
        return false;

    std::unique_ptr<juce::StreamingSocket> accepted (listener.waitForNextConnection());
    // dup2() closes the loopback connection and puts fd's connection under the same descriptor
    // number, so the handle stored in socket stays valid.
    const bool replaced = ::dup2 (fd, socket.getRawSocketHandle()) >= 0;
    if (!replaced)
        socket.close();
    return replaced;
}
} // namespace

bool connectSocket (juce::StreamingSocket& socket, const juce::String& host, int port, int timeoutMs,
                    const std::function<bool()>& shouldAbort)
{
    socket.close();
    // Rejected here, before any lookup starts, with the socket left closed.
    if (port <= 0 || port > 65535 || host.isEmpty())
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    AddressList addresses;
    if (!resolve (host, port, timeoutMs, shouldAbort, addresses))
        return false;

    for (auto* address = addresses.list; address != nullptr; address = address->ai_next)
    {
        const int fd = connectRaw (*address, deadline, shouldAbort);
        // A host may have several addresses, so one that fails only moves on to the next. They
        // share the deadline: time spent on the first is lost to the others.
        if (fd < 0)
            continue;

        // On success the socket holds a duplicate, so closing fd below does not end the
        // connection. A failure here is local and would not be cured by another address, so no
        // more are tried.
        const bool adopted = adopt (socket, fd);
        ::close (fd);
        if (!adopted)
            return false;

        // A stop requested while the socket was being set up has not been able to shut it down.
        if (shouldAbort())
        {
            shutdownSocket (socket);
            return false;
        }
        return true;
    }
    return false;
}

// Wakes a thread blocked in a read or write on this socket but leaves the descriptor open. Its
// number therefore cannot be reused while that thread still holds it; closing is left to the
// owner.
void shutdownSocket (const juce::StreamingSocket& socket)
{
    const int fd = socket.getRawSocketHandle();
    if (fd >= 0)
        ::shutdown (fd, SHUT_RDWR);
}

// Two cases are covered: the keep-alive probes find a dead peer on an idle connection, and
// TCP_USER_TIMEOUT limits how long sent data may stay unacknowledged.
void enableKeepAlive (int fd)
{
    if (fd < 0)
        return;
    const int on = 1, idle = keepAliveIdleSeconds, interval = keepAliveIntervalSeconds, probes = keepAliveProbes;
    const unsigned int deadMs = keepAliveDeadMs;
    setsockopt (fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof (on));
    setsockopt (fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof (idle));
    setsockopt (fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof (interval));
    setsockopt (fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof (probes));
    setsockopt (fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &deadMs, sizeof (deadMs));
}

void enableKeepAlive (const juce::StreamingSocket& socket)
{
    enableKeepAlive (socket.getRawSocketHandle());
}

void setReceiveTimeout (const juce::StreamingSocket& socket, int milliseconds)
{
    const int fd = socket.getRawSocketHandle();
    if (fd < 0)
        return;
    timeval limit{};
    // 1500 ms becomes 1 s and 500000 microseconds. A value of 0 means no limit, so reads wait as
    // long as it takes.
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
}
} // namespace corvala
