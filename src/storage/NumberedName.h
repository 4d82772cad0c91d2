#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** The first of folder / (base + suffix), folder / (base + " (2)" + suffix), folder / (base + " (3)"
    + suffix), ... that does not exist yet: how a new file or folder takes a name that is already in
    use, without touching what holds it. */
juce::File firstFreeChild (const juce::File& folder, const juce::String& base, const juce::String& suffix = {});
} // namespace corvala
