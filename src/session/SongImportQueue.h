#pragma once

#include <deque>
#include <functional>
#include <optional>

#include <juce_events/juce_events.h>

#include "storage/SongImport.h"

namespace corvala
{
/**
    Imports songs into a library's root folder one after another on a worker thread, so that copying
    large files never holds up the message thread or the library lock. Each job's result comes back on
    the message thread, in the order the jobs were added; the owner appends the song to its library
    there. Leaving stops the import under way (it leaves nothing behind) and drops the queued ones
    (deleting the folders they were to remove).
*/
class SongImportQueue : private juce::Thread
{
public:
    explicit SongImportQueue (const juce::File& libraryRoot);
    ~SongImportQueue() override;

    struct Job
    {
        juce::String name;
        /** None: nothing is imported, only done runs, in its turn. */
        juce::Array<juce::File> files;
        /** When set, deleted with everything in it once the import has ended. */
        juce::File removeAfter;
        /** On the message thread: the new song (already in its folder), or nothing and the error. */
        std::function<void (const std::optional<LibrarySong>& song, const juce::String& error)> done;
    };

    void add (Job job);

    /** True while a job is queued, running or its result is on the way (message thread). */
    bool isBusy() const noexcept { return pending > 0; }

    /** "Importing ..." before each import starts, on the message thread. */
    std::function<void (const juce::String& line)> onProgress;
    /** The import under way has copied this whole percent of its files, on the message thread (once
        per percent). */
    std::function<void (const juce::String& songName, int percent)> onPercent;

private:
    void run() override;
    bool takeNext (Job& job);
    void post (std::function<void (SongImportQueue&)> action);

    SongImport importer;
    juce::CriticalSection queueLock;
    std::deque<Job> queue;
    int pending = 0;                               // message thread
    juce::WeakReference<SongImportQueue> weakSelf; // made on the message thread, copied by the worker

    JUCE_DECLARE_WEAK_REFERENCEABLE (SongImportQueue)
    JUCE_DECLARE_NON_COPYABLE (SongImportQueue)
};
} // namespace corvala
