/*
 * Launches an external program on a folder and keeps the two together until the program is seen to
 * have ended. A missing program or a failed start is known at once and reported by open; an exit
 * code is known only later, when poll goes through the list and removes the ended entries.
 */
#include "platform/FolderOpener.h"

#include "platform/ProgramPath.h"

namespace corvala::platform
{
namespace
{
juce::String byHand (const juce::File& folder)
{
    return " Open it by hand: " + folder.getFullPathName();
}
} // namespace

bool FolderOpener::open (const juce::File& folder, juce::String& error)
{
    poll();

    const auto program = findProgramOnPath (programName);

    if (program == juce::File())
    {
        error = "No program to open folders is installed (" + juce::String (programName) + ")." + byHand (folder);
        return false;
    }

    auto started = SpawnedProgram::start (program, { folder.getFullPathName() });

    if (started == nullptr)
    {
        error = "The folder could not be opened (" + juce::String (programName) + " did not start)." + byHand (folder);
        return false;
    }

    children.push_back ({ std::move (started), folder });
    return true;
}

juce::String FolderOpener::poll()
{
    juce::String failure;

    for (auto it = children.begin(); it != children.end();)
    {
        if (!it->program->hasEnded())
        {
            ++it;
            continue;
        }

        // The first failure found is the one told: if two openers ended with codes 3 and 4, the
        // sentence names 3, and both entries are still removed.
        if (const auto code = it->program->getExitCode(); failure.isEmpty() && code != 0)
            failure = "The folder could not be opened (" + juce::String (programName) + " ended with code " +
                      juce::String (code) + ")." + byHand (it->folder);

        it = children.erase (it);
    }

    return failure;
}
} // namespace corvala::platform
