#pragma once

#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

#include "platform/SpawnedProgram.h"

namespace corvala::platform
{
/**
    Shows folders in the desktop's file manager through xdg-open, started without a shell. When no
    opener is installed, or one ends with a failure, the caller gets a sentence naming the folder so
    the user can open it by hand. Every opener started is reaped as soon as it ends, also after this
    object has gone (SpawnedProgram).

    Message thread only.
*/
class FolderOpener
{
public:
    FolderOpener() = default;

    /** Starts the opener on folder. False, with the sentence in error, when there is none or it could
        not be started. */
    bool open (const juce::File& folder, juce::String& error);

    /** Forgets the openers that ended; the sentence for one that failed, empty when none did. Call
        it regularly (the owner's timer). */
    juce::String poll();

    /** Openers started and not yet seen ended by poll. */
    int getNumRunning() const noexcept { return (int) children.size(); }

    static constexpr const char* programName = "xdg-open";

private:
    struct Child
    {
        std::unique_ptr<SpawnedProgram> program;
        juce::File folder;
    };

    std::vector<Child> children;

    JUCE_DECLARE_NON_COPYABLE (FolderOpener)
};
} // namespace corvala::platform
