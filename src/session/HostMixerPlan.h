#pragma once

#include <functional>
#include <vector>

#include "audio/HostMixEngine.h"
#include "session/MixerStripPlan.h"

namespace corvala
{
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
};
} // namespace corvala
