#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <juce_core/juce_core.h>

#include "audio/JamRecordingJob.h"

namespace corvala
{
/** Runs the jobs that finish jam recordings, each on a thread of its own, so that stopping a jam
    never waits for the disk. On destruction it waits for them (bounded), so that quitting right
    after a jam still leaves its recording complete; a job still running after that keeps what it
    uses alive itself and touches nothing of the finisher. */
class RecordingFinisher
{
public:
    static constexpr int defaultShutdownTimeoutMs = 60000;

    explicit RecordingFinisher (int shutdownTimeoutMs = defaultShutdownTimeoutMs);
    ~RecordingFinisher();

    /** Runs the job (JamRecordingJob::run) on a thread of its own. */
    void start (JamRecordingJob job);
    /** Runs any task on a thread of its own. */
    void startTask (std::function<void()> task);
    /** Tells a task's progress, 0 to 1; any thread. */
    using ReportProgress = std::function<void (double fraction)>;
    /** Runs a task that tells its progress on a thread of its own. */
    void startReportingTask (std::function<void (const ReportProgress& report)> task);

    /** Waits until every job has finished or timeoutMs passed; true when none is left running. */
    bool waitForAll (int timeoutMs);
    /** Nothing waits for the jobs running now any more, this finisher's destruction included: the
        user chose to leave without them. */
    void abandon() noexcept { abandoned = true; }
    /** True while a job runs. */
    bool isBusy() const;
    /** True while a job started with start() still writes the recording in folder; any thread. */
    bool isFinishing (const juce::File& folder) const;
    /** How far the running jobs are together, 0 to 1 (0 when none runs). */
    double getProgress() const;

private:
    /** Shared by the finisher and its threads: outlives whichever goes first. */
    struct State
    {
        mutable std::mutex mutex;
        std::condition_variable finished;
        int running = 0;
        int nextJob = 0;
        std::map<int, double> progress;      // per running job
        std::multiset<juce::String> folders; // of the recordings being finished, full paths
    };

    /** Runs task on a thread of its own; folder (may be none) counts as being finished meanwhile. */
    void launch (std::function<void (const ReportProgress& report)> task, const juce::File& folder);

    const int shutdownTimeoutMs;
    bool abandoned = false;
    std::shared_ptr<State> state = std::make_shared<State>();

    JUCE_DECLARE_NON_COPYABLE (RecordingFinisher)
};
} // namespace corvala
