/*
 * Follows the lowest queue fill over a window counted in frames, decides on a cut when the window
 * is full and then begins the next one.
 */
#include "platform/LastingBacklog.h"

#include <algorithm>
#include <limits>

namespace corvala::platform
{
void LastingBacklog::restart (int newWindowFrames) noexcept
{
    windowFrames = std::max (1, newWindowFrames);
    framesInWindow = 0;
    lowestInWindow = std::numeric_limits<int>::max();
}

int LastingBacklog::framesToCut (int queuedFrames, int blockFrames, int limitFrames, int keepFrames) noexcept
{
    lowestInWindow = std::min (lowestInWindow, queuedFrames);
    framesInWindow += blockFrames;

    if (framesInWindow < windowFrames)
        return 0;

    // With a limit of 500 and 200 to keep, a lowest fill of 800 cuts 600, whatever the queue holds
    // now.
    const auto cut = lowestInWindow > limitFrames ? lowestInWindow - keepFrames : 0;
    restart (windowFrames);
    return cut;
}
} // namespace corvala::platform
