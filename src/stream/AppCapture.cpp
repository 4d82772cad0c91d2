#include "stream/AppCapture.h"

#include <vector>

#include "platform/PulseProcessCapture.h"
#include "stream/AppStreamLookup.h"
#include "stream/StreamOutput.h"

namespace corvala
{
class AppCapture::Impl final : public juce::Thread
{
public:
    Impl (std::vector<int> pidsToCapture, StreamOutput& outputToFeed)
        : juce::Thread ("AppCapture")
        , output (outputToFeed)
        , tap (output.addTap())
        , lookup (std::move (pidsToCapture), [this] { wakeEvent.signal(); })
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

    void follow (std::vector<int> newPids) { lookup.follow (std::move (newPids)); }

    void run() override
    {
        // Streams come from the look-up's thread: a slow look (seconds on a busy machine) must not
        // stop the audio here, or the stream falls silent and the backlog is cut meanwhile. Until
        // the first look, and without a sound server, the tap stays silent.
        platform::PulseProcessCapture capture (std::vector<int>{}, [this] { wakeEvent.signal(); });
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
            if (const auto found = lookup.take())
                capture.update (*found);
        }
    }

    static constexpr int maxWaitMs = 200;

private:
    StreamOutput& output;
    StreamOutput::Tap* const tap;
    juce::WaitableEvent wakeEvent; // auto-reset
    AppStreamLookup lookup;        // after the event it signals: it stops first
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
