/*
 * Holds /dev/null open as a reserve and trades it for one waiting client when descriptors run out.
 */
#include "SpareDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvala::relay
{
SpareDescriptor::SpareDescriptor()
{
    take();
}

SpareDescriptor::~SpareDescriptor()
{
    if (fd >= 0)
        ::close (fd);
}

void SpareDescriptor::take()
{
    fd = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
}

SpareDescriptor::Outcome SpareDescriptor::refuseOne (int listenFd)
{
    if (fd < 0)
        take();
    if (fd < 0)
        return Outcome::failed;

    ::close (fd);
    const int client = ::accept (listenFd, nullptr, nullptr);
    // Saved at once, because close and take may overwrite errno before it decides between
    // noneWaiting and failed.
    const int acceptError = errno;
    if (client >= 0)
        ::close (client);
    // Taken back only after the client is closed, which frees the slot it needs.
    take();

    if (client >= 0)
        return Outcome::closedOne;
    return acceptError == EAGAIN || acceptError == EWOULDBLOCK ? Outcome::noneWaiting : Outcome::failed;
}
} // namespace corvala::relay
