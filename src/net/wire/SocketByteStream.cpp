#include "net/wire/SocketByteStream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <poll.h>
#include <sys/socket.h>

namespace corvala
{
namespace
{
// A poll never sleeps longer than this, so a socket closed from another thread is noticed promptly
// even if the close raced with the poll.
constexpr int pollSliceMs = 50;
} // namespace

SocketByteStream::SocketByteStream (juce::StreamingSocket& socketToUse, int stallTimeoutMs_)
    : socket (socketToUse), stallTimeoutMs (stallTimeoutMs_)
{
}

bool SocketByteStream::readExactly (void* dest, size_t size)
{
    auto* out = static_cast<char*> (dest);

    while (size > 0)
    {
        const auto piece = static_cast<int> (std::min<size_t> (size, INT_MAX));
        errno = 0;
        const int got = socket.read (out, piece, true);
        if (got != piece && errno != EINTR)
            return false; // the end of the stream, a receive time-out, an error or a local close

        // A signal (the process stopped and continued, with a receive time-out set) interrupts the
        // read; JUCE reports it as the end of the stream, but the stream goes on.
        const auto advanced = static_cast<size_t> (std::max (got, 0));
        out += advanced;
        size -= advanced;
    }

    return true;
}

bool SocketByteStream::writeAll (const void* data, size_t size)
{
    using Clock = std::chrono::steady_clock;
    auto* bytes = static_cast<const char*> (data);
    auto lastProgress = Clock::now();

    while (size > 0)
    {
        const int fd = socket.getRawSocketHandle();
        if (fd < 0 || !socket.isConnected())
            return false;

        const auto sent = ::send (fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (sent > 0)
        {
            bytes += sent;
            size -= static_cast<size_t> (sent);
            lastProgress = Clock::now();
            continue;
        }

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;

        const auto stalledMs =
            std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - lastProgress).count();
        if (stalledMs >= stallTimeoutMs)
        {
            stalled = true;
            return false;
        }

        pollfd entry{ fd, POLLOUT, 0 };
        ::poll (&entry, 1, static_cast<int> (std::min<long long> (pollSliceMs, stallTimeoutMs - stalledMs)));
    }

    return true;
}
} // namespace corvala
