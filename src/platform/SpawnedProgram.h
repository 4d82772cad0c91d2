#pragma once

#include <sys/types.h>

#include <memory>

#include <juce_core/juce_core.h>

#include "platform/ChildReaper.h"

namespace corvala::platform
{
/**
    A program started for the user (a file manager, the sound settings), without a shell, in a
    session of its own. It gets only our stdin, stdout and stderr: a listening socket or a file it
    held would outlive this program with it (a port that stays taken). It is reaped as soon as it
    ends (ChildReaper), whether or not this object is still there.
*/
class SpawnedProgram
{
public:
    /** Starts program with the arguments after its name; nullptr when it could not be started. */
    static std::unique_ptr<SpawnedProgram> start (const juce::File& program, const juce::StringArray& arguments);

    pid_t getProcessId() const noexcept { return pid; }
    /** True once it ended and was reaped. */
    bool hasEnded() const noexcept { return exit->ended; }
    /** Once ended: its exit code, or -1 when a signal ended it. */
    int getExitCode() const noexcept;

private:
    SpawnedProgram (pid_t pid, std::shared_ptr<const ChildReaper::Exit> exit);

    pid_t pid;
    std::shared_ptr<const ChildReaper::Exit> exit;

    JUCE_DECLARE_NON_COPYABLE (SpawnedProgram)
};
} // namespace corvala::platform
