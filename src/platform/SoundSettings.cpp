#include "platform/SoundSettings.h"

#include "platform/ProgramPath.h"
#include "platform/SpawnedProgram.h"

namespace corvala::platform
{
bool openSoundSettings (juce::String& error)
{
    const auto program = findProgramOnPath ("pavucontrol");

    // Not File::startAsProcess: its child keeps every descriptor of ours and is never reaped.
    if (program != juce::File() && SpawnedProgram::start (program, {}) != nullptr)
        return true;

    error = "No sound settings program was found. Install pavucontrol (PulseAudio Volume Control) to change "
            "the applications' volumes and devices.";
    return false;
}
} // namespace corvala::platform
