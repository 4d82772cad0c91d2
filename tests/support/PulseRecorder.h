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

/** The summary tests/stream/check_two_tones.py prints for raw float stereo frames at sampleRate that
    should hold tones of first and second Hz at level; a void var (and a test failure) when it fails. */
juce::var checkTwoTones (const juce::File& recording, int sampleRate, double level, double first, double second);

/** Records the cable ("cable_out") into folder for three seconds and expects both tones in it, each
    at level within 1.5 dB. */
void expectTwoTonesOnTheCable (const juce::File& folder, int sampleRate, double level, double first, double second);
} // namespace tambrel::test
