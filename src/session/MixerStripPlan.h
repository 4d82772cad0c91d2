#pragma once

#include <atomic>
#include <functional>

#include <juce_core/juce_core.h>

#include "dsp/FxSettings.h"

namespace corvala
{
/** A linear gain as a strip's slider shows it: 20 log10 (gain) dB, floored at the slider's -40 dB
    (also for silence). The way there is the engines' gainFromDb. */
float sliderDbFromGain (float gain) noexcept;

/** One mixer strip of either role: its name, its starting values and what its controls do. */
struct MixerStripPlan
{
    juce::String name;
    juce::String musicianId; ///< for a host's musician strip
    juce::String stemId;     ///< for a musician's stem strip
    juce::String info;       ///< the strip's info line; empty leaves it as it is
    float gainDb = 0.0f;     ///< as the slider shows it
    bool muted = false;
    std::function<void (float dB)> setGainDb;
    std::function<void (bool muted)> setMute;
    std::function<FxSettings()> getFx;             ///< empty for the master strip
    std::function<void (const FxSettings&)> setFx; ///< empty for the master strip
    juce::String fxUnavailable;                    ///< why the FX button cannot be used now; empty when it can
    std::function<float()> level;                  ///< what the strip's meter shows; 0 while it does not play

    /** "All stems": the engine's gain and mute over all stems, set by the gain rule, never stored. */
    static MixerStripPlan master (std::atomic<float>& gain, std::atomic<bool>& mute);
};
} // namespace corvala
