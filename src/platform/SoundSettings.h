#pragma once

#include <juce_core/juce_core.h>

namespace corvala::platform
{
/** Opens the desktop's sound settings (per-application volumes and devices): pavucontrol when it
    is installed. False with a sentence for the user in error when there is none. */
bool openSoundSettings (juce::String& error);
} // namespace corvala::platform
