/*
 * Renders a duration in seconds as minute and second text.
 */
#include "storage/TimeFormat.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvala
{
juce::String formatMinutesSeconds (double seconds)
{
    if (std::isnan (seconds) || seconds < 0.0)
        seconds = 0.0;

    // Capped as a double because casting one beyond int's range is undefined; 125.9 becomes 125,
    // giving "2:05".
    const auto whole = (int) std::min (std::trunc (seconds), (double) std::numeric_limits<int>::max());
    const auto rest = whole % 60;
    return juce::String (whole / 60) + ":" + (rest < 10 ? "0" : "") + juce::String (rest);
}
} // namespace corvala
