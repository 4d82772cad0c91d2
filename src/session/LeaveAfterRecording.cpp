#include "session/LeaveAfterRecording.h"

namespace corvala
{
LeaveAfterRecording::LeaveAfterRecording (Source s) : source (std::move (s)) {}

LeaveAfterRecording::~LeaveAfterRecording()
{
    stopTimer();
}

bool LeaveAfterRecording::leaveWhenFinished (std::function<void()> leave)
{
    if (!source.busy())
    {
        stopTimer();
        pending = nullptr;
        leave();
        return false;
    }

    pending = std::move (leave);
    startTimer (pollIntervalMs);
    if (onChanged)
        onChanged();
    return true;
}

void LeaveAfterRecording::timerCallback()
{
    if (source.busy())
    {
        if (onChanged)
            onChanged();
        return;
    }

    // Leaving may delete this object's owner: nothing is touched after the call.
    stopTimer();
    auto leave = std::move (pending);
    pending = nullptr;
    leave();
}
} // namespace corvala
