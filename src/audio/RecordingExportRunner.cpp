/*
 * Gives each export a thread and a heap entry holding its flags, and keeps the entry until that
 * thread is joined. start first joins exports that have finished; the destructor cancels and joins
 * the rest. The mutex guards the list alone, as the flags are atomics.
 */
#include "audio/RecordingExportRunner.h"

#include <algorithm>

namespace corvala
{
JUCE_IMPLEMENT_SINGLETON (RecordingExportRunner)

RecordingExportRunner::~RecordingExportRunner()
{
    std::vector<std::unique_ptr<Running>> all;
    {
        // Emptied under the lock but joined outside it, so an onDone calling getNumRunning cannot
        // deadlock with the join.
        const std::lock_guard<std::mutex> guard (lock);
        all = std::move (running);
    }

    // Each export checks between blocks of a few milliseconds, so these joins are short.
    for (auto& export_ : all)
        export_->cancelled = true;

    for (auto& export_ : all)
        export_->thread.join();

    clearSingletonInstance();
}

void RecordingExportRunner::start (RecordingExport::Job job, Done onDone)
{
    joinFinished();

    auto entry = std::make_unique<Running>();
    // Stays valid when the vector moves its pointers; the entry is freed only after its thread is
    // joined.
    auto* state = entry.get();
    state->thread = std::thread (
        [state, job = std::move (job), onDone = std::move (onDone)]
        {
            auto verdict = RecordingExport::run (job, state->cancelled);

            if (onDone != nullptr)
                onDone (std::move (verdict));

            // Set last, so an export still inside onDone counts as running and joinFinished does
            // not wait for it.
            state->finished = true;
        });

    const std::lock_guard<std::mutex> guard (lock);
    running.push_back (std::move (entry));
}

int RecordingExportRunner::getNumRunning() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) std::count_if (running.begin(), running.end(), [] (const auto& r) { return !r->finished.load(); });
}

void RecordingExportRunner::joinFinished()
{
    std::vector<std::unique_ptr<Running>> done;
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto split =
            std::stable_partition (running.begin(), running.end(), [] (const auto& r) { return !r->finished.load(); });
        std::move (split, running.end(), std::back_inserter (done));
        running.erase (split, running.end());
    }

    for (auto& export_ : done)
        export_->thread.join();
}
} // namespace corvala
