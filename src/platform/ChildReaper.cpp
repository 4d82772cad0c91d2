/*
 * One background thread sleeps in poll on a wake-up eventfd and on a descriptor for each watched
 * child that has one, then collects the ended children with waitpid. Adding a child changes the
 * list under the mutex and then wakes the thread, so its next round waits on the new descriptor
 * too. The result travels back through an Exit shared by the list entry and the caller. Shutdown
 * sets a flag, wakes and joins the thread, and only then closes the descriptors it was using.
 */
#include "platform/ChildReaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace corvala::platform
{
namespace
{
/** A descriptor that turns readable once pid ended; -1 when the system has none. Through syscall:
    Debian 12's <sys/pidfd.h> lacks C linkage for C++. */
int openPidFd (pid_t pid)
{
    return (int) ::syscall (SYS_pidfd_open, pid, 0);
}

void signalEvent (int fd)
{
    // A counter too full to add to is a wake-up already.
    const std::uint64_t one = 1;
    while (::write (fd, &one, sizeof (one)) < 0 && errno == EINTR)
    {
    }
}

void drainEvent (int fd)
{
    std::uint64_t count = 0;
    while (::read (fd, &count, sizeof (count)) < 0 && errno == EINTR)
    {
    }
}
} // namespace

ChildReaper& ChildReaper::instance()
{
    static ChildReaper reaper;
    return reaper;
}

// The thread is the last member declared and so the last one initialised: the mutex, the list, the
// flag and the eventfd exist before run() touches them.
ChildReaper::ChildReaper() : wakeFd (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)), thread ([this] { run(); }) {}

ChildReaper::~ChildReaper()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    wake();
    thread.join();

    for (auto& child : children)
        if (child.pidFd >= 0)
            close (child.pidFd);
    if (wakeFd >= 0)
        close (wakeFd);
}

std::shared_ptr<const ChildReaper::Exit> ChildReaper::watch (pid_t pid)
{
    auto exit = std::make_shared<Exit>();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // A child that already ended is still there to open: only its reaping removes it.
        children.push_back ({ pid, openPidFd (pid), exit });
    }
    wake();
    return exit;
}

void ChildReaper::wake()
{
    if (wakeFd >= 0)
        signalEvent (wakeFd);
}

void ChildReaper::run()
{
    for (;;)
    {
        std::vector<pollfd> fds{ { wakeFd, POLLIN, 0 } };
        // Sleeps without limit unless a child has no descriptor or the eventfd is missing; nothing
        // would end the sleep for those, so the wait is then cut into short rounds.
        int timeoutMs = -1;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (stopping)
                return;
            for (const auto& child : children)
            {
                if (child.pidFd >= 0)
                    fds.push_back ({ child.pidFd, POLLIN, 0 });
                else
                    timeoutMs = pollWithoutFdMs;
            }
        }

        if (wakeFd < 0)
            timeoutMs = pollWithoutFdMs;
        ::poll (fds.data(), (nfds_t) fds.size(), timeoutMs);

        if (wakeFd >= 0)
            drainEvent (wakeFd);
        // The result of poll does not matter, since each round asks about every child in the list:
        // an interrupted or timed-out wait costs just one extra pass.
        reapEnded();
    }
}

void ChildReaper::reapEnded()
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto reaped = [] (Child& child)
    {
        int status = 0;
        const auto result = waitpid (child.pid, &status, WNOHANG);
        if (result == 0 || (result < 0 && errno == EINTR))
            return false;
        // The status is stored before ended, so a reader that sees ended as true also finds the
        // final status. A waitpid error other than EINTR, such as ECHILD for a pid already reaped
        // elsewhere, counts as ended with status 0.
        child.exit->status = result == child.pid ? status : 0;
        child.exit->ended = true;
        if (child.pidFd >= 0)
            close (child.pidFd);
        return true;
    };
    children.erase (std::remove_if (children.begin(), children.end(), reaped), children.end());
}
} // namespace corvala::platform
