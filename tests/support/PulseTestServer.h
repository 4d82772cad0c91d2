#pragma once

#include <juce_core/juce_core.h>

namespace tambrel::test
{
/** Empty when PULSE_SERVER names a PulseAudio server that answers (the one the test command
    starts); otherwise why the tests that need one must skip. Never falls back to a user's own
    sound server. */
juce::String pulseServerUnavailableReason();

/** True when the server of PULSE_SERVER is PipeWire's PulseAudio service (its route memory is
    built in, not a module that can be unloaded). */
bool isPipeWireServer();

/** Runs pactl against the server of PULSE_SERVER; returns its exit status. */
int runPactl (const juce::String& arguments, juce::String* output = nullptr);

/**
    A sound server of this test process alone (same set-up and same server as the test command's), for tests
    that must not share the server: PULSE_SERVER points at it from construction on, so create it
    before the first PulseAudio connection of the process. Stopped by its pid when destroyed.
*/
class PrivatePulseServer
{
public:
    /** withCable false leaves out the cable pair, as on a machine without the cable. */
    explicit PrivatePulseServer (bool withCable = true);
    ~PrivatePulseServer();

    bool isRunning() const { return pid > 0; }

    /** Stops the daemon now (a server that goes away). */
    void kill();

    /** Freezes the whole server (SIGSTOP) or lets it run again (SIGCONT): a server that stalls. */
    void pause();
    void resume();

    juce::String getServerAddress() const { return "unix:" + folder.getChildFile ("native").getFullPathName(); }

private:
    juce::File folder;
    int pid = 0;
    juce::String previousServer;
    bool hadPreviousServer = false, environmentSet = false;

    JUCE_DECLARE_NON_COPYABLE (PrivatePulseServer)
};
} // namespace tambrel::test

/** Skips the current test, with the reason, when no test PulseAudio server is there. */
#define TAMBREL_REQUIRE_PULSE_SERVER()                                                                                 \
    do                                                                                                                 \
    {                                                                                                                  \
        const auto tambrelPulseReason = ::tambrel::test::pulseServerUnavailableReason();                               \
        if (tambrelPulseReason.isNotEmpty())                                                                           \
            GTEST_SKIP() << tambrelPulseReason;                                                                        \
    } while (false)
