#pragma once

namespace corvala::platform
{
/**
    Tells a queue's backlog that lasts (two clocks drifting apart, a device that was stopped) from
    one that passes (a stall, which the catch-up blocks after it take): the lowest fill over a
    window of time. Only a backlog that stayed over the limit for the whole window is cut, and then
    to what is to be kept. One user thread.
*/
class LastingBacklog
{
public:
    /** Starts over with a window of this many frames. */
    void restart (int newWindowFrames) noexcept;

    /** Once per block, before the block is taken: the frames queued and the block's length. Returns
        how many of the oldest frames to cut now; 0 except at the end of a window whose lowest fill
        stayed over limitFrames, when the cut leaves keepFrames of that lowest fill. */
    int framesToCut (int queuedFrames, int blockFrames, int limitFrames, int keepFrames) noexcept;

private:
    int windowFrames = 1, framesInWindow = 0, lowestInWindow = 0;
};
} // namespace corvala::platform
