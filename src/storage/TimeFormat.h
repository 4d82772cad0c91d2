#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** A time as "m:ss": whole seconds truncated toward zero, minutes not limited to 59; a negative
    value or NaN counts as 0. */
juce::String formatMinutesSeconds (double seconds);
} // namespace corvala
