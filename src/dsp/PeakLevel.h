#pragma once

#include <cmath>

#include <juce_audio_basics/juce_audio_basics.h>

namespace corvala
{
/** The largest magnitude of a block: what the meters show. Safe on the audio thread. */
inline float peakLevel (const float* samples, int numSamples) noexcept
{
    if (samples == nullptr || numSamples <= 0)
        return 0.0f;
    const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
    return juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));
}
} // namespace corvala
