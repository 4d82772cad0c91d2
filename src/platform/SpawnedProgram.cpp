#include "platform/SpawnedProgram.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace corvala::platform
{
namespace
{
/** Frees the spawn settings however start leaves. */
struct SpawnSettings
{
    SpawnSettings()
    {
        posix_spawn_file_actions_init (&actions);
        posix_spawnattr_init (&attributes);
    }

    ~SpawnSettings()
    {
        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
    }

    /** Every descriptor past stderr closed in the child: JUCE opens its files and sockets without
        close-on-exec. A session of its own: it outlives this program as one the user started. */
    bool prepare()
    {
        return posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1) == 0 &&
               posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID) == 0;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};
} // namespace

std::unique_ptr<SpawnedProgram> SpawnedProgram::start (const juce::File& program, const juce::StringArray& arguments)
{
    // The argument vector is made here: the child runs nothing of ours before its exec.
    std::vector<std::string> strings{ program.getFileName().toStdString() };
    for (const auto& argument : arguments)
        strings.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    SpawnSettings settings;
    pid_t pid = 0;
    if (!settings.prepare() || posix_spawn (&pid, program.getFullPathName().toRawUTF8(), &settings.actions,
                                            &settings.attributes, argv.data(), environ) != 0)
        return nullptr;

    return std::unique_ptr<SpawnedProgram> (new SpawnedProgram (pid, ChildReaper::instance().watch (pid)));
}

SpawnedProgram::SpawnedProgram (pid_t p, std::shared_ptr<const ChildReaper::Exit> e) : pid (p), exit (std::move (e)) {}

int SpawnedProgram::getExitCode() const noexcept
{
    const auto status = exit->status.load();
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
} // namespace corvala::platform
