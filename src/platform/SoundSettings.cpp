#include "platform/SoundSettings.h"

#include "platform/ProgramPath.h"

namespace corvala::platform
{
bool openSoundSettings (juce::String& error)
{
    const auto program = findProgramOnPath ("pavucontrol");

    if (program != juce::File() && program.startAsProcess())
        return true;

    error = "No sound settings program was found. Install pavucontrol (PulseAudio Volume Control) to change "
            "the applications' volumes and devices.";
    return false;
}
} // namespace corvala::platform
