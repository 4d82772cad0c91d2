#include "stream/AppCapture.h"

#include <vector>

#include "platform/PulseProcessCapture.h"
#include "stream/StreamOutput.h"

namespace corvala
{
class AppCapture::Impl final : public juce::Thread
{
public:
    Impl (std::vector<int> pidsToCapture, StreamOutput& outputToFeed)
        : juce::Thread ("AppCapture"), pids (std::move (pidsToCapture)), output (outputToFeed), tap (output.addTap())
    {
        tap->sourceRate = (double) platform::PulseProcessCapture::sampleRate;
    }

    ~Impl() override
    {
        // Woken, then joined: every wait on the sound server gives up once the thread is asked to
        // exit, so it never holds the server's lock while it is stopped.
        signalThreadShouldExit();
        wakeEvent.signal(); // ends the wait at once
        stopThread (-1);
        output.removeTap (tap); // the thread is gone: nothing feeds the tap any more
    }

    void follow (std::vector<int> newPids)
    {
        const juce::ScopedLock lock (pidsLock);
        pids = std::move (newPids);
        pidsChanged = true;
    }

    void run() override
    {
        platform::PulseProcessCapture capture (takePids(), [this] { wakeEvent.signal(); });

        // Without a sound server there is nothing to capture yet: the tap stays silent, and the
        // next refresh looks again. Every wait inside gives up once this thread is asked to exit.
        capture.refresh();
        auto lastRefresh = juce::Time::getMillisecondCounter();
        std::vector<float> frames;
        frames.reserve ((size_t) platform::PulseProcessCapture::sampleRate);

        while (!threadShouldExit())
        {
            wakeEvent.wait (maxWaitMs);

            if (threadShouldExit())
                break;

            if (const auto numFrames = capture.read (frames); numFrames > 0)
                tap->push (frames.data(), numFrames);

            // Streams the application opens later are picked up, ended ones let go.
            const auto now = juce::Time::getMillisecondCounter();

            if (now - lastRefresh >= refreshIntervalMs)
            {
                if (const juce::ScopedLock lock (pidsLock); pidsChanged)
                {
                    capture.setRootProcesses (pids);
                    pidsChanged = false;
                }
                capture.refresh();
                lastRefresh = now;
            }
        }
    }

    static constexpr int maxWaitMs = 200;
    static constexpr juce::uint32 refreshIntervalMs = 1000;

private:
    std::vector<int> takePids()
    {
        const juce::ScopedLock lock (pidsLock);
        pidsChanged = false;
        return pids;
    }

    juce::CriticalSection pidsLock; // the message thread's follow against this thread's refresh
    std::vector<int> pids;
    bool pidsChanged = false;
    StreamOutput& output;
    StreamOutput::Tap* const tap;
    juce::WaitableEvent wakeEvent; // auto-reset
};

AppCapture::AppCapture (int pid, StreamOutput& output) : AppCapture (std::vector<int>{ pid }, output) {}

AppCapture::AppCapture (std::vector<int> pidsToCapture, StreamOutput& output)
    : pids (std::move (pidsToCapture)), impl (std::make_unique<Impl> (pids, output))
{
    jassert (!pids.empty());
    impl->startThread (juce::Thread::Priority::high);
}

void AppCapture::follow (std::vector<int> newPids)
{
    if (newPids.empty() || newPids == pids)
        return;
    pids = newPids;
    impl->follow (std::move (newPids));
}

AppCapture::~AppCapture() = default;

bool isProcessLoopbackSupported()
{
    return platform::PulseProcessCapture::isSupported();
}
} // namespace corvala
