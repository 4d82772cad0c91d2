#include "platform/FolderOpener.h"

#include "platform/ProgramPath.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace corvala::platform
{
namespace
{
juce::String byHand (const juce::File& folder)
{
    return " Open it by hand: " + folder.getFullPathName();
}

/** Openers whose owner went before they ended: the next poll of any owner reaps them. */
std::vector<pid_t>& leftOvers()
{
    static std::vector<pid_t> pids;
    return pids;
}

bool hasEnded (pid_t pid, int& status)
{
    const auto result = waitpid (pid, &status, WNOHANG);
    return result == pid || (result < 0 && errno == ECHILD);
}

void reapLeftOvers()
{
    auto& pids = leftOvers();
    pids.erase (std::remove_if (pids.begin(), pids.end(),
                                [] (pid_t pid)
                                {
                                    int status = 0;
                                    return hasEnded (pid, status);
                                }),
                pids.end());
}
} // namespace

FolderOpener::~FolderOpener()
{
    poll();

    for (auto& child : children)
        leftOvers().push_back (child.pid);
}

bool FolderOpener::open (const juce::File& folder, juce::String& error)
{
    poll();

    const auto program = findProgramOnPath (programName);

    if (program == juce::File())
    {
        error = "No program to open folders is installed (" + juce::String (programName) + ")." + byHand (folder);
        return false;
    }

    const auto path = program.getFullPathName();
    const auto target = folder.getFullPathName();
    const char* argv[] = { programName, target.toRawUTF8(), nullptr };

    // A session of its own, as a program the user started: it outlives this one.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const auto result =
        posix_spawn (&pid, path.toRawUTF8(), nullptr, &attributes, const_cast<char* const*> (argv), environ);
    posix_spawnattr_destroy (&attributes);

    if (result != 0)
    {
        error = "The folder could not be opened (" + juce::String (programName) + " did not start)." + byHand (folder);
        return false;
    }

    children.push_back ({ pid, folder });
    return true;
}

juce::String FolderOpener::poll()
{
    reapLeftOvers();
    juce::String failure;

    for (auto it = children.begin(); it != children.end();)
    {
        int status = 0;

        if (!hasEnded (it->pid, status))
        {
            ++it;
            continue;
        }

        if (failure.isEmpty() && !(WIFEXITED (status) && WEXITSTATUS (status) == 0))
            failure = "The folder could not be opened (" + juce::String (programName) + " ended with code " +
                      juce::String (WIFEXITED (status) ? WEXITSTATUS (status) : -1) + ")." + byHand (it->folder);

        it = children.erase (it);
    }

    return failure;
}
} // namespace corvala::platform
