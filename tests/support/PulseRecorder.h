#pragma once

#include <sys/types.h>

#include <juce_core/juce_core.h>

namespace tambrel::test
{
/**
    Records a source of the PulseAudio server named by PULSE_SERVER into a raw file of 32-bit
    little-endian float frames, with parec running as a separate program (the way an outside
    application would record the cable). Stopped by its pid.
*/
class PulseRecorder
{
public:
    PulseRecorder() = default;
    ~PulseRecorder();

    /** Starts parec on the source (its server name, e.g. "cable_out") and waits until its
        record stream is connected. False, with the reason in error, when it does not come up. */
    bool start (const juce::String& sourceName, int sampleRate, int numChannels, const juce::File& file,
                juce::String& error);

    /** Asks parec to finish (SIGINT) and waits for it; what it recorded stays in the file. */
    void stop();

    bool isRunning() const noexcept { return pid > 0; }

private:
    bool waitForExit (int timeoutMs);

    pid_t pid = 0;

    JUCE_DECLARE_NON_COPYABLE (PulseRecorder)
};
} // namespace tambrel::test
