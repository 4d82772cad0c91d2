#pragma once

#include <memory>

#include <juce_core/juce_core.h>

namespace corvala
{
class StreamOutput;

/**
    Records what one application (a process and the processes it started) plays, leaving its own
    output untouched, and feeds it into the stream output as a tap. Its own thread ("AppCapture")
    captures from construction to deletion; when nothing can be captured the tap stays silent.

    Constructed and deleted on the message thread.
*/
class AppCapture
{
public:
    AppCapture (int pid, StreamOutput& output);
    ~AppCapture();

    /** The captured process. */
    int getPid() const noexcept { return pid; }

private:
    class Impl;

    const int pid;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppCapture)
};

/** Whether the system can capture a single application's audio. Message thread. */
bool isProcessLoopbackSupported();
} // namespace corvala
