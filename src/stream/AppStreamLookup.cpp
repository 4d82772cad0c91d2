/*
 * Repeats a stream search on its own thread: each pass copies the pids under the lock, searches
 * without it, stores the result over any untaken one and calls onFound.
 */
#include "stream/AppStreamLookup.h"

namespace corvala
{
AppStreamLookup::AppStreamLookup (std::vector<int> pidsToFollow, std::function<void()> onFoundToCall)
    : juce::Thread ("AppStreamLookup"), onFound (std::move (onFoundToCall)), pids (std::move (pidsToFollow))
{
    startThread();
}

AppStreamLookup::~AppStreamLookup()
{
    // Woken, then joined: a look's waits on the sound server give up once the thread is asked to exit.
    signalThreadShouldExit();
    wake.signal();
    stopThread (-1);
}

void AppStreamLookup::follow (std::vector<int> newPids)
{
    const juce::ScopedLock sl (lock);
    pids = std::move (newPids);
}

std::optional<platform::PulseProcessCapture::Lookup> AppStreamLookup::take()
{
    const juce::ScopedLock sl (lock);
    auto result = std::move (latest);
    // A moved-from optional still holds a value, so without this the next call would return a
    // spent look.
    latest.reset();
    return result;
}

std::vector<int> AppStreamLookup::currentPids()
{
    const juce::ScopedLock sl (lock);
    return pids;
}

void AppStreamLookup::run()
{
    while (!threadShouldExit())
    {
        auto lookup = platform::PulseProcessCapture::lookUp (currentPids());

        if (threadShouldExit())
            break;

        {
            const juce::ScopedLock sl (lock);
            latest = std::move (lookup);
        }

        onFound();
        // follow() doesn't signal, so new pids may wait out this interval; only the destructor
        // cuts it short.
        wake.wait (intervalMs);
    }
}
} // namespace corvala
