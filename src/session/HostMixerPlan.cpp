/*
 * Turns the engine's present state into a list of mixer strips, each with starting values and
 * callbacks that act on the engine directly. make() chooses between preview and jam, and the
 * helpers build one strip per stem or musician. The values are a snapshot while the callbacks hold
 * a reference, so the engine must outlive the plan, and a different set of stems or musicians
 * needs a new plan.
 */
#include "session/HostMixerPlan.h"

#include "session/MixerStripLayout.h"
#include "session/ShownPeerText.h"

namespace corvala
{
namespace
{
// The callbacks keep only the index i, so they address whichever preview stem holds that position
// when they are called.
MixerStripPlan previewStem (HostMixEngine& engine, int i)
{
    MixerStripPlan strip;
    strip.name = "Stem: " + engine.getPreviewStemName (i);
    strip.gainDb = sliderDbFromGain (engine.getPreviewStemGain (i));
    strip.muted = engine.isPreviewStemMuted (i);
    strip.setGainDb = [&engine, i] (float dB) { engine.setPreviewStemGainDb (i, dB); };
    strip.setMute = [&engine, i] (bool m) { engine.setPreviewStemMute (i, m); };
    strip.getFx = [&engine, i] { return engine.getPreviewStemFx (i); };
    strip.setFx = [&engine, i] (const FxSettings& fx) { engine.setPreviewStemFx (i, fx); };
    strip.level = [&engine, i] { return engine.getPreviewStemLevel (i); };
    return strip;
}

// Uses the engine's jam calls throughout, since index i names a different stem there than in the
// preview.
MixerStripPlan jamStem (HostMixEngine& engine, int i)
{
    MixerStripPlan strip;
    strip.name = "Stem: " + engine.getJamStemName (i);
    strip.gainDb = sliderDbFromGain (engine.getJamStemGain (i));
    strip.muted = engine.isJamStemMuted (i);
    strip.setGainDb = [&engine, i] (float dB) { engine.setJamStemGainDb (i, dB); };
    strip.setMute = [&engine, i] (bool m) { engine.setJamStemMute (i, m); };
    strip.getFx = [&engine, i] { return engine.getJamStemFx (i); };
    strip.setFx = [&engine, i] (const FxSettings& fx) { engine.setJamStemFx (i, fx); };
    strip.level = [&engine, i] { return engine.getJamStemLevel (i); };
    return strip;
}

MixerStripPlan musician (HostMixEngine& engine, const juce::String& id)
{
    MixerStripPlan strip;
    // Only the label goes through shownPeerText(); musicianId and the callbacks keep the unaltered
    // id, which the engine needs to find the musician.
    strip.name = "Musician: " + shownPeerText (id);
    strip.musicianId = id;
    strip.gainDb = sliderDbFromGain (engine.getMusicianGain (id));
    strip.muted = engine.isMusicianMuted (id);
    strip.setGainDb = [&engine, id] (float dB) { engine.setMusicianGainDb (id, dB); };
    strip.setMute = [&engine, id] (bool m) { engine.setMusicianMute (id, m); };
    strip.getFx = [&engine, id] { return engine.getMusicianFx (id); };
    strip.setFx = [&engine, id] (const FxSettings& fx) { engine.setMusicianFx (id, fx); };
    strip.level = [&engine, id] { return engine.getMusicianLevel (id); };
    return strip;
}

} // namespace

HostMixerPlan HostMixerPlan::make (HostMixEngine& engine, bool jamIdle)
{
    HostMixerPlan plan;
    // An active jam takes precedence over a loaded preview. Idle without a preview also takes the
    // jam branch, which lists whatever jam stems and musicians the engine holds.
    plan.previewMode = jamIdle && engine.hasPreview();

    if (plan.previewMode)
    {
        plan.master = MixerStripPlan::master (engine.previewGain, engine.previewMute);
        // Both modes read the same backing level; only the gain and mute behind the master differ.
        plan.master.level = [&engine] { return engine.getBackingLevel(); };
        for (int i = 0; i < engine.getNumPreviewStems(); ++i)
            plan.stems.push_back (previewStem (engine, i));
    }
    else
    {
        plan.master = MixerStripPlan::master (engine.backingGain, engine.backingMute);
        plan.master.level = [&engine] { return engine.getBackingLevel(); };
        for (int i = 0; i < engine.getNumJamStems(); ++i)
            plan.stems.push_back (jamStem (engine, i));
        for (const auto& id : engine.getMusicianIds())
            plan.musicians.push_back (musician (engine, id));
    }
    // Decided after the stems are filled in, as it depends on their number. The master strip is
    // set up even when it is not to be shown.
    plan.showMaster = MixerStripLayout::showsMaster ((int) plan.stems.size());
    return plan;
}
} // namespace corvala
