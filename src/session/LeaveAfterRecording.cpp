/*
 * Holds back a leave call while the source is busy and runs it from a timer poll once the source
 * is done. The same polls watch the progress, so a wait without movement is marked as stalled.
 */
#include "session/LeaveAfterRecording.h"

namespace corvala
{
LeaveAfterRecording::LeaveAfterRecording (Source s, Clock c) : source (std::move (s)), clock (std::move (c)) {}

LeaveAfterRecording::~LeaveAfterRecording()
{
    stopTimer();
}

bool LeaveAfterRecording::leaveWhenFinished (std::function<void()> leaveCall)
{
    if (!source.busy())
    {
        // A wait may still be under way here: its timer ends, and the new call replaces the
        // pending one.
        stopTimer();
        pending = std::move (leaveCall);
        leave();
        return false;
    }

    if (!isWaiting())
    {
        // Further requests while waiting must not put the offer to leave anyway off.
        lastProgress = getProgress();
        lastMoved = clock();
        stalled = false;
    }
    pending = std::move (leaveCall);
    startTimer (pollIntervalMs);
    if (onChanged)
        onChanged();
    return true;
}

void LeaveAfterRecording::leaveAnyway()
{
    if (!isWaiting())
        return;
    if (source.abandon)
        source.abandon();
    leave();
}

void LeaveAfterRecording::timerCallback()
{
    if (!source.busy())
    {
        leave();
        return;
    }

    followProgress();
    if (onChanged)
        onChanged();
}

void LeaveAfterRecording::followProgress()
{
    const auto now = clock();
    if (const auto progress = getProgress(); progress != lastProgress)
    {
        lastProgress = progress;
        lastMoved = now;
    }
    // Progress last seen moving at 5000 ms counts as stalled from 35000 ms on; a later move clears
    // the flag in the same poll.
    stalled = millisecondsBetween (lastMoved, now) >= stallMs;
}

void LeaveAfterRecording::leave()
{
    // Leaving may delete this object's owner: nothing is touched after the call.
    stopTimer();
    stalled = false;
    // Moved into a local, the callable stays alive even if running it destroys this object.
    auto call = std::move (pending);
    pending = nullptr;
    if (call)
        call();
}
} // namespace corvala
