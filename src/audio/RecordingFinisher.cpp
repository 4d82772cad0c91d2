#include "audio/RecordingFinisher.h"

#include <thread>

namespace corvala
{
RecordingFinisher::RecordingFinisher (int timeoutMs) : shutdownTimeoutMs (timeoutMs) {}

RecordingFinisher::~RecordingFinisher()
{
    // A job still running after this is left to end on its own: it holds its data and the state.
    waitForAll (shutdownTimeoutMs);
}

void RecordingFinisher::start (JamRecordingJob job)
{
    startTask ([shared = std::make_shared<JamRecordingJob> (std::move (job))] { shared->run(); });
}

void RecordingFinisher::startTask (std::function<void()> task)
{
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        ++state->running;
    }

    // Detached: the thread owns its task and a share of the state, so neither its end nor the
    // finisher's needs the other.
    std::thread (
        [shared = state, task = std::move (task)]() mutable
        {
            task();
            task = nullptr; // its data goes before anyone is told the job has ended
            const std::lock_guard<std::mutex> lock (shared->mutex);
            --shared->running;
            shared->finished.notify_all();
        })
        .detach();
}

bool RecordingFinisher::waitForAll (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (state->mutex);
    return state->finished.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                     [this] { return state->running == 0; });
}

bool RecordingFinisher::isBusy() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->running > 0;
}
} // namespace corvala
