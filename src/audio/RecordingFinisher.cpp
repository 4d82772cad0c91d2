#include "audio/RecordingFinisher.h"

#include <thread>

namespace corvala
{
RecordingFinisher::RecordingFinisher (int timeoutMs) : shutdownTimeoutMs (timeoutMs) {}

RecordingFinisher::~RecordingFinisher()
{
    // A job still running after this is left to end on its own: it holds its data and the state.
    if (!abandoned)
        waitForAll (shutdownTimeoutMs);
}

void RecordingFinisher::start (JamRecordingJob job)
{
    const auto folder = job.folder;
    launch ([shared = std::make_shared<JamRecordingJob> (std::move (job))] (const ReportProgress& report)
            { shared->run (report); },
            folder);
}

void RecordingFinisher::startTask (std::function<void()> task)
{
    startReportingTask (
        [task = std::move (task)] (const ReportProgress&) mutable
        {
            task();
            task = nullptr; // its data goes before anyone is told the job has ended
        });
}

void RecordingFinisher::startReportingTask (std::function<void (const ReportProgress& report)> task)
{
    launch (std::move (task), {});
}

void RecordingFinisher::launch (std::function<void (const ReportProgress& report)> task, const juce::File& folder)
{
    int job = 0;
    const auto path = folder.getFullPathName();
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        ++state->running;
        job = state->nextJob++;
        state->progress[job] = 0.0;
        if (path.isNotEmpty())
            state->folders.insert (path);
    }

    // Detached: the thread owns its task and a share of the state, so neither its end nor the
    // finisher's needs the other.
    std::thread (
        [shared = state, task = std::move (task), job, path]() mutable
        {
            task (
                [&shared, job] (double fraction)
                {
                    const std::lock_guard<std::mutex> lock (shared->mutex);
                    shared->progress[job] = juce::jlimit (0.0, 1.0, fraction);
                });
            task = nullptr; // its data goes before anyone is told the job has ended
            const std::lock_guard<std::mutex> lock (shared->mutex);
            shared->progress.erase (job);
            if (const auto entry = shared->folders.find (path); entry != shared->folders.end())
                shared->folders.erase (entry);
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

double RecordingFinisher::getProgress() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    if (state->progress.empty())
        return 0.0;
    double sum = 0.0;
    for (const auto& [job, fraction] : state->progress)
        sum += fraction;
    return sum / (double) state->progress.size();
}

bool RecordingFinisher::isFinishing (const juce::File& folder) const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->folders.count (folder.getFullPathName()) > 0;
}

bool RecordingFinisher::isBusy() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->running > 0;
}
} // namespace corvala
