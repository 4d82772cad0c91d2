#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

#include "platform/PulseProcessCapture.h"

namespace corvala
{
/**
    Looks for the playback streams of some processes' trees once a second, on a thread of its own
    ("AppStreamLookup"): a look reads every process's parent, which takes seconds on a busy machine,
    and the capture that uses its result must go on moving audio meanwhile.

    Constructed, told to follow other processes and deleted on one thread; take on another (the
    capture's). onFound runs on the look-up thread after each look.
*/
class AppStreamLookup final : private juce::Thread
{
public:
    AppStreamLookup (std::vector<int> pids, std::function<void()> onFound);
    ~AppStreamLookup() override;

    /** Looks for these processes' streams from the next look on. */
    void follow (std::vector<int> pids);

    /** The newest look not taken yet, if any. Never waits for a look in progress. */
    std::optional<platform::PulseProcessCapture::Lookup> take();

    static constexpr int intervalMs = 1000;

private:
    void run() override;
    std::vector<int> currentPids();

    const std::function<void()> onFound;
    juce::CriticalSection lock; // held only to hand pids in and results out, never during a look
    std::vector<int> pids;
    std::optional<platform::PulseProcessCapture::Lookup> latest;
    juce::WaitableEvent wake;

    JUCE_DECLARE_NON_COPYABLE (AppStreamLookup)
};
} // namespace corvala
