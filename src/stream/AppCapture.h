#pragma once

#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

namespace corvala
{
class StreamOutput;

/**
    Records what one application (every running instance of it: processes and the processes they
    started) plays, leaving its own output untouched, and feeds it into the stream output as a tap.
    Its own thread ("AppCapture") captures from construction to deletion, with the streams another
    one (AppStreamLookup) finds; when nothing can be captured the tap stays silent.

    Constructed and deleted on the message thread.
*/
class AppCapture
{
public:
    AppCapture (int pid, StreamOutput& output);
    /** pids: the application's processes, not empty. */
    AppCapture (std::vector<int> pids, StreamOutput& output);
    ~AppCapture();

    /** The first captured process. */
    int getPid() const noexcept { return pids.front(); }
    /** Every captured process. */
    const std::vector<int>& getPids() const noexcept { return pids; }

    /** Captures these processes instead (an instance started or ended); the capture thread takes
        them up at its next look for streams, without a gap in what it captured so far. */
    void follow (std::vector<int> newPids);

private:
    class Impl;

    std::vector<int> pids;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppCapture)
};

/** Whether the system can capture a single application's audio. Message thread. */
bool isProcessLoopbackSupported();
} // namespace corvala
