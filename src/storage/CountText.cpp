/*
 * Joins a count and its noun, adding "s" except for one.
 */
#include "storage/CountText.h"

namespace corvala
{
juce::String countText (int count, const juce::String& noun)
{
    return juce::String (count) + " " + noun + (count == 1 ? "" : "s");
}
} // namespace corvala
