#pragma once

#include <sys/types.h>

#include <juce_core/juce_core.h>

namespace tambrel::test
{
/**
    Another application that plays sound: paplay (or a shell that runs it, for a process tree)
    playing a WAV file on the PulseAudio server named by PULSE_SERVER. Stopped by its pid.
*/
class TonePlayer
{
public:
    TonePlayer() = default;
    ~TonePlayer();

    /** Writes a stereo 16-bit WAV file of a sine at 48 kHz. */
    static juce::File writeTone (const juce::File& file, double seconds, double frequency, double amplitude);

    /** Starts paplay on file (on sinkName, or the default sink when empty); with throughShell the
        started process is a shell whose child plays. */
    bool start (const juce::File& file, const juce::String& sinkName = {}, bool throughShell = false);

    /** Starts any command line (program and arguments) the same way, in a process group of its own. */
    bool startCommand (const juce::StringArray& arguments);

    pid_t getPid() const noexcept { return pid; }

    /** Waits for the player to end by itself; true once it has. */
    bool waitForExit (int timeoutMs);

    void stop();

private:
    pid_t pid = 0;

    JUCE_DECLARE_NON_COPYABLE (TonePlayer)
};
} // namespace tambrel::test
