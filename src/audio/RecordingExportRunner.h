#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <juce_events/juce_events.h>

#include "audio/RecordingExport.h"

namespace corvala
{
/**
    Owns the threads of running exports. An export outlives the window that started it, but not
    the program: at shutdown (JUCE deletes this object before static destruction) every running
    export is cancelled and joined, so none is left writing, and none leaves a file under its
    final name.

    start and the destructor run on the message thread.
*/
class RecordingExportRunner : private juce::DeletedAtShutdown
{
public:
    using Done = std::function<void (RecordingExport::Verdict)>;

    ~RecordingExportRunner() override;

    /** Runs the job on a thread of its own; onDone receives the verdict on that thread. */
    void start (RecordingExport::Job job, Done onDone);

    /** Exports still running. */
    int getNumRunning() const;

    JUCE_DECLARE_SINGLETON (RecordingExportRunner, false)

private:
    RecordingExportRunner() = default;

    struct Running
    {
        std::atomic<bool> cancelled{ false }, finished{ false };
        std::thread thread;
    };

    void joinFinished();

    mutable std::mutex lock;
    std::vector<std::unique_ptr<Running>> running;

    JUCE_DECLARE_NON_COPYABLE (RecordingExportRunner)
};
} // namespace corvala
