#pragma once

#include <functional>
#include <vector>

#include "audio/HostMixEngine.h"

namespace corvala
{
/** A linear gain as a strip's slider shows it: 20 log10 (gain) dB, floored at the slider's -40 dB
    (also for silence). The way there is the engines' gainFromDb. */
float sliderDbFromGain (float gain) noexcept;

/** One mixer strip the host shows: its name, its starting values and what its controls do. */
struct MixerStripPlan
{
    juce::String name;
    juce::String musicianId; ///< for a musician's strip
    float gainDb = 0.0f;     ///< the engine's current gain, as the slider shows it
    bool muted = false;
    std::function<void (float dB)> setGainDb;
    std::function<void (bool muted)> setMute;
    std::function<FxSettings()> getFx;             ///< empty for the master strip
    std::function<void (const FxSettings&)> setFx; ///< empty for the master strip
};

/**
    Which strips the host's mixer shows for the engine's current state, besides the host's own input:
    the preview's (with the jam idle and a preview loaded) or the prepared jam's, a master strip over
    all stems when there is more than one, and a strip per musician of the jam. Every strip starts at
    the engine's current value: a recording loaded with its meta.json gains keeps them.
*/
struct HostMixerPlan
{
    bool previewMode = false;
    bool showMaster = false;
    MixerStripPlan master;
    std::vector<MixerStripPlan> stems;
    std::vector<MixerStripPlan> musicians;

    static HostMixerPlan make (HostMixEngine& engine, bool jamIdle);

    static constexpr int stripPitch = 34;
    static constexpr int stripHeight = 30;
};
} // namespace corvala
