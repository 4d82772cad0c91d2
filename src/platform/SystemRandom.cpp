/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes than asked or be
 * interrupted by a signal before giving any.
 */
#include "platform/SystemRandom.h"

#include <cerrno>
#include <sys/random.h>

namespace corvala
{
bool fillSystemRandom (void* dest, size_t size)
{
    auto* out = static_cast<unsigned char*> (dest);

    while (size > 0)
    {
        const auto got = ::getrandom (out, size, 0);

        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }

        out += got;
        size -= static_cast<size_t> (got);
    }

    return true;
}
} // namespace corvala
