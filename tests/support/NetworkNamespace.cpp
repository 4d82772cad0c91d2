/*
 * Moves the calling thread into a fresh network namespace, runs the set-up commands there and puts
 * the thread back on destruction.
 */
#include "support/NetworkNamespace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "support/TestEnvironment.h"

namespace tambrel::test
{
NetworkNamespace::NetworkNamespace (const juce::StringArray& setUp)
{
    original = ::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (geteuid() != 0)
    {
        reason = "the test does not run as root";
        return;
    }
    if (original < 0 || ::unshare (CLONE_NEWNET) != 0)
    {
        reason = "a new network namespace was refused: " + juce::String (std::strerror (errno));
        return;
    }
    // Set before the commands run, so that the destructor leaves the namespace even when one of
    // them is refused.
    entered = true;

    for (const auto& step : setUp)
    {
        juce::String output;
        if (runCommand (step + " 2>&1", &output) != 0)
        {
            reason = step + " was refused: " + output.trim();
            return;
        }
    }
    ready = true;
}

NetworkNamespace::~NetworkNamespace()
{
    // setns acts on the calling thread, so the object must be destroyed on the thread that built
    // it.
    if (entered)
        ::setns (original, CLONE_NEWNET);
    if (original >= 0)
        ::close (original);
}
} // namespace tambrel::test
