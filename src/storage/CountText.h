#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** A count with its noun, singular for exactly one: "1 stem", "0 stems", "3 stems". The noun is
    made plural by an "s". */
juce::String countText (int count, const juce::String& noun);
} // namespace corvala
