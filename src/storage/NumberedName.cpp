#include "storage/NumberedName.h"

namespace corvala
{
juce::File firstFreeChild (const juce::File& folder, const juce::String& base, const juce::String& suffix)
{
    auto candidate = folder.getChildFile (base + suffix);
    for (int number = 2; candidate.exists(); ++number)
        candidate = folder.getChildFile (base + " (" + juce::String (number) + ")" + suffix);
    return candidate;
}
} // namespace corvala
