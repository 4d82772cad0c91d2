/*
 * Runs pactl for the tests and gives a test process a sound server of its own. PrivatePulseServer
 * starts the server in a temporary folder and redirects later pactl calls by changing PULSE_SERVER
 * in the environment. Its destructor restores the variable, ends the server and then deletes the
 * folder. The signalling methods do nothing while pid is zero, as it is after a failed start or
 * after kill().
 */
#include "PulseTestServer.h"

#include <csignal>
#include <cstdlib>
#include <sys/types.h>

#include "TestEnvironment.h"

namespace tambrel::test
{
juce::String pulseServerUnavailableReason()
{
    const auto server = juce::SystemStats::getEnvironmentVariable ("PULSE_SERVER", {});

    if (server.isEmpty())
        return "No test PulseAudio server: PULSE_SERVER is not set (run the tests through "
               "scripts/with-test-services.sh, which starts one).";

    if (!hasProgram ("pactl"))
        return "pactl is missing (Debian package pulseaudio-utils).";

    juce::String output;

    if (runPactl ("info", &output) != 0)
        return "The test PulseAudio server at " + server + " does not answer: " + output.trim();

    return {};
}

bool isPipeWireServer()
{
    juce::String output;
    return runPactl ("info", &output) == 0 && output.contains ("on PipeWire");
}

int runPactl (const juce::String& arguments, juce::String* output)
{
    // Error text joins the output, so pulseServerUnavailableReason() can quote it.
    return runCommand ("pactl " + arguments + " 2>&1", output);
}

PrivatePulseServer::PrivatePulseServer (bool withCable)
{
    // A short path: the server's socket path must fit a unix socket address.
    char pattern[] = "/tmp/tambrel-pulse-XXXXXX";

    if (mkdtemp (pattern) == nullptr)
        return;

    folder = juce::File (pattern);

    const auto script = juce::File (TAMBREL_SOURCE_DIR).getChildFile ("scripts/start-test-pulseaudio.sh");
    juce::String output;

    // The script's output is read as the pid; text that does not start with a number gives 0,
    // which counts as not running.
    if (runCommand (script.getFullPathName().quoted() + " " + folder.getFullPathName().quoted() +
                        (withCable ? "" : " no-cable"),
                    &output) == 0)
        pid = output.trim().getIntValue();

    if (pid > 0)
    {
        // The flag tells a variable that was unset from one that was empty, so the destructor can
        // put back either state.
        if (const char* previous = std::getenv ("PULSE_SERVER"))
        {
            previousServer = previous;
            hadPreviousServer = true;
        }

        setenv ("PULSE_SERVER", getServerAddress().toRawUTF8(), 1);
        environmentSet = true;
    }
}

PrivatePulseServer::~PrivatePulseServer()
{
    if (environmentSet)
    {
        if (hadPreviousServer)
            setenv ("PULSE_SERVER", previousServer.toRawUTF8(), 1);
        else
            unsetenv ("PULSE_SERVER");
    }

    kill();

    if (folder != juce::File())
        folder.deleteRecursively();
}

// The server may be several processes (PipeWire, its session manager and its PulseAudio service),
// all in the group the pid leads.
void PrivatePulseServer::pause()
{
    // Without this check a pid of zero would stop the test's own process group.
    if (pid > 0)
        ::kill ((pid_t) -pid, SIGSTOP);
}

void PrivatePulseServer::resume()
{
    if (pid > 0)
        ::kill ((pid_t) -pid, SIGCONT);
}

void PrivatePulseServer::kill()
{
    if (pid <= 0)
        return;

    resume(); // a stopped daemon would not act on the signal
    ::kill ((pid_t) pid, SIGTERM);

    // Signal 0 only asks whether the process still exists. 500 rounds of 10 ms give it about five
    // seconds to go.
    for (int i = 0; i < 500 && ::kill ((pid_t) pid, 0) == 0; ++i)
        juce::Thread::sleep (10);

    pid = 0;
}
} // namespace tambrel::test
