#include "dsp/SampleCodec.h"

#include <algorithm>
#include <cmath>

namespace corvala
{
juce::int16 floatToChunkSample (float x) noexcept
{
    if (std::isnan (x))
        return 0;

    const auto scaled = std::clamp (x, -1.0f, 1.0f) * 32767.0f;
    // The default rounding mode sends halves to the even neighbour.
    return static_cast<juce::int16> (std::lrint (scaled));
}
} // namespace corvala
