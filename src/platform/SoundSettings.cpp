#include "platform/SoundSettings.h"

#include <unistd.h>

namespace corvala::platform
{
namespace
{
juce::File findOnPath (const juce::String& program)
{
    for (auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
    {
        if (folder.isEmpty())
            continue;

        const auto candidate = juce::File (folder).getChildFile (program);

        if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}
} // namespace

bool openSoundSettings (juce::String& error)
{
    const auto program = findOnPath ("pavucontrol");

    if (program != juce::File() && program.startAsProcess())
        return true;

    error = "No sound settings program was found. Install pavucontrol (PulseAudio Volume Control) to change "
            "the applications' volumes and devices.";
    return false;
}
} // namespace corvala::platform
