#pragma once

#include <juce_core/juce_core.h>

namespace corvala::platform
{
/** Keeps every shared library that is loaded from inside folder mapped until the process ends, even
    after whoever loaded it closes it. Libraries loaded from there later are not affected. */
void pinLibrariesUnder (const juce::File& folder);
} // namespace corvala::platform
