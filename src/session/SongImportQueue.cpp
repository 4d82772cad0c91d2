/*
 * Runs song imports on one worker thread and reports to the message thread. add puts a job in the
 * locked queue and wakes the worker; run takes the jobs in order, imports their files, deletes the
 * folder to be removed and posts the outcome. The owner's callbacks all go through post. The
 * pending count is touched on the message thread alone: add raises it and the posted result lowers
 * it.
 */
#include "session/SongImportQueue.h"

namespace corvala
{
SongImportQueue::SongImportQueue (const juce::File& libraryRoot)
    : juce::Thread ("corvala-song-import"), importer (libraryRoot)
{
    // Set up before the thread starts, because making an object's first WeakReference is not
    // thread-safe; the worker then only copies it.
    weakSelf = this;
}

SongImportQueue::~SongImportQueue()
{
    // The exit flag is set before the wake-up, so a worker sleeping in wait (-1) finds it in its
    // loop condition and leaves.
    signalThreadShouldExit();
    notify();
    // The import checks for the stop between chunks of its copy, so the wait is short; no time-out,
    // which would kill the thread.
    stopThread (-1);

    // Dropped jobs still own their folders (a received upload's part folder).
    for (const auto& job : queue)
        if (job.removeAfter != juce::File())
            job.removeAfter.deleteRecursively();
}

void SongImportQueue::add (Job job)
{
    ++pending;
    {
        const juce::ScopedLock lock (queueLock);
        queue.push_back (std::move (job));
    }
    // The first job starts the worker, which then sleeps between jobs. A notify that comes before
    // it waits stays signalled, so the job is not missed.
    if (!isThreadRunning())
        startThread();
    notify();
}

bool SongImportQueue::takeNext (Job& job)
{
    // Held only while one job is moved out, so add does not wait for an import.
    const juce::ScopedLock lock (queueLock);
    if (queue.empty())
        return false;
    job = std::move (queue.front());
    queue.pop_front();
    return true;
}

void SongImportQueue::run()
{
    while (!threadShouldExit())
    {
        Job job;
        if (!takeNext (job))
        {
            wait (-1);
            continue;
        }

        std::optional<LibrarySong> song;
        juce::String error;
        if (!job.files.isEmpty())
        {
            // As the import names it: an empty name takes the first file's.
            const auto name =
                job.name.trim().isNotEmpty() ? job.name.trim() : job.files.getFirst().getFileNameWithoutExtension();
            const auto count = job.files.size();
            post (
                [line = "Importing \"" + name + "\" (" + juce::String (count) +
                        (count == 1 ? " file)..." : " files)...")] (SongImportQueue& self)
                {
                    if (self.onProgress)
                        self.onProgress (line);
                });
            // Matches no percent, so the first report is posted even at 0. Later ones are posted
            // only when the whole percent changes: of 1000 bytes, 10 and 19 copied both give 1.
            int shownPercent = -1;
            song = importer.run (
                job.name, job.files, error, [this] { return threadShouldExit(); },
                [this, &shownPercent, name] (juce::int64 copied, juce::int64 total)
                {
                    const auto percent = total > 0 ? (int) (copied * 100 / total) : 100;
                    if (percent == shownPercent)
                        return;
                    shownPercent = percent;
                    post (
                        [name, percent] (SongImportQueue& self)
                        {
                            if (self.onPercent)
                                self.onPercent (name, percent);
                        });
                });
        }

        // Runs after success, failure and a stop alike, and before done is posted, so done can't
        // count on files in this folder.
        if (job.removeAfter != juce::File())
            job.removeAfter.deleteRecursively();

        post (
            [song, error, done = std::move (job.done)] (SongImportQueue& self)
            {
                // Lowered before done runs, so isBusy called from done no longer counts this job.
                --self.pending;
                if (done)
                    done (song, error);
            });
    }
}

void SongImportQueue::post (std::function<void (SongImportQueue&)> action)
{
    juce::MessageManager::callAsync (
        [weak = weakSelf, action = std::move (action)]
        {
            // Resolved when the action runs, not when it is posted: an action still waiting when
            // the queue is destroyed does nothing.
            if (auto* self = weak.get())
                action (*self);
        });
}
} // namespace corvala
