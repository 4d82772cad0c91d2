#pragma once

#include <string>
#include <vector>

namespace corvala::relay
{
/** Every connection holds a descriptor, so the connection limit has to fit the process's limit of
    open files: past it accept fails, and a client would be left waiting with the listener always
    ready. */
struct DescriptorBudget
{
    /** Raises the soft limit of open files toward the hard one as far as maxConnections needs, and
        returns maxConnections lowered to what the limit then leaves room for (at least 1). What it
        changed is added to notes, one line each. */
    static int fitConnections (int maxConnections, std::vector<std::string>& notes);
};
} // namespace corvala::relay
