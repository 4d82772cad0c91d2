/*
 * Deletes loaded stems one by one from the end and converts decibels to linear gain.
 */
#include "dsp/StemTrack.h"

#include <cmath>

namespace corvala
{
void clearStemTracks (juce::OwnedArray<StemTrack>& tracks)
{
    for (int i = tracks.size(); --i >= 0;)
        tracks.remove (i);
}

float gainFromDb (float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f);
}
} // namespace corvala
