/*
 * Converts linear gain to slider decibels and builds the master strip, whose controls write
 * straight to the caller's atomics.
 */
#include "session/MixerStripPlan.h"

#include <algorithm>
#include <cmath>

#include "dsp/StemTrack.h"

namespace corvala
{
namespace
{
constexpr float sliderFloorDb = -40.0f;
} // namespace

float sliderDbFromGain (float gain) noexcept
{
    // The negated test also catches NaN, which a plain gain <= 0 would let through to the
    // logarithm.
    if (!(gain > 0.0f))
        return sliderFloorDb;
    return std::max (20.0f * std::log10 (gain), sliderFloorDb);
}

MixerStripPlan MixerStripPlan::master (std::atomic<float>& gain, std::atomic<bool>& mute)
{
    MixerStripPlan strip;
    strip.name = "All stems";
    strip.info = "master";
    strip.gainDb = sliderDbFromGain (gain.load());
    strip.muted = mute.load();
    // Both setters hold references, so the atomics must outlive the strip.
    strip.setGainDb = [&gain] (float dB) { gain = gainFromDb (dB); };
    strip.setMute = [&mute] (bool m) { mute = m; };
    return strip;
}
} // namespace corvala
