#include "DescriptorBudget.h"

#include <algorithm>
#include <dirent.h>
#include <sys/resource.h>

namespace corvala::relay
{
namespace
{
// Besides the connections and what is open already: the listener, the spare descriptor, and one to
// accept and close a client over the connection limit.
constexpr rlim_t ownDescriptors = 3;

/** Descriptors open now (standard streams, the stop pipe, anything inherited). */
rlim_t descriptorsInUse()
{
    DIR* dir = ::opendir ("/proc/self/fd");
    if (dir == nullptr)
        return 5; // the standard streams and the stop pipe
    rlim_t count = 0;
    while (const auto* entry = ::readdir (dir))
        count += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir (dir);
    return count > 0 ? count - 1 : 0; // the directory's own descriptor
}

bool isBelow (rlim_t limit, rlim_t wanted)
{
    return limit != RLIM_INFINITY && limit < wanted;
}

void raiseSoftLimit (rlimit& limit, rlim_t wanted, std::vector<std::string>& notes)
{
    if (!isBelow (limit.rlim_cur, limit.rlim_max))
        return;
    rlimit raised = limit;
    raised.rlim_cur = isBelow (limit.rlim_max, wanted) ? limit.rlim_max : wanted;
    if (::setrlimit (RLIMIT_NOFILE, &raised) != 0)
        return;
    notes.push_back ("descriptors: raised the limit of open files from " + std::to_string (limit.rlim_cur) + " to " +
                     std::to_string (raised.rlim_cur));
    limit = raised;
}
} // namespace

int DescriptorBudget::fitConnections (int maxConnections, std::vector<std::string>& notes)
{
    rlimit limit{};
    if (::getrlimit (RLIMIT_NOFILE, &limit) != 0)
        return maxConnections;

    const rlim_t reserved = descriptorsInUse() + ownDescriptors;
    const rlim_t wanted = reserved + static_cast<rlim_t> (maxConnections);
    if (isBelow (limit.rlim_cur, wanted))
        raiseSoftLimit (limit, wanted, notes);
    if (!isBelow (limit.rlim_cur, wanted))
        return maxConnections;

    const auto room = static_cast<int> (std::max<rlim_t> (limit.rlim_cur, reserved + 1) - reserved);
    notes.push_back ("descriptors: the limit of open files (" + std::to_string (limit.rlim_cur) + ") leaves room for " +
                     std::to_string (room) + " connections: --max-connections " + std::to_string (maxConnections) +
                     " lowered to " + std::to_string (room) + " (raise the hard limit, ulimit -Hn, to serve more)");
    return room;
}
} // namespace corvala::relay
