#pragma once

#include <juce_core/juce_core.h>

namespace corvala::platform
{
/** The executable named program in a folder of PATH, or File() when none is installed. */
juce::File findProgramOnPath (const juce::String& program);
} // namespace corvala::platform
