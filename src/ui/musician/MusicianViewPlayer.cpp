// The player's stem strips and master strip, and the player as the Recordings window uses it. Which
// song the strips show and what they do is the session's strip plan; the view builds and places them.

#include "ui/musician/MusicianView.h"

#include "ui/widgets/MixerStripColumn.h"

namespace corvala
{
void MusicianView::rebuildStemStrips()
{
    // A strip going closes its open effect call-out, so no edit reaches a chain it no longer shows.
    stemStrips.clear();
    stemStripIds.clear();

    const auto* host = selectedHostSong();
    const auto* own = selectedLocalSong();
    const auto plan = session.getStripPlan().make (host != nullptr ? host->id : juce::String(),
                                                   own != nullptr ? own->id : juce::String());

    MixerStripColumn::apply (masterStrip, plan.master);
    masterStrip.setVisible (plan.showMaster);

    for (const auto& stem : plan.stems)
    {
        auto* strip = stemStrips.add (std::make_unique<ChannelStrip> (stem.name));
        MixerStripColumn::apply (*strip, stem);
        stripContent.addAndMakeVisible (strip);
        stemStripIds.add (stem.stemId);
    }
    layoutStemStrips();
}

void MusicianView::updatePlayerMeters()
{
    // Every tick, playing or not: a song that stopped shows silence at once.
    backingMeter.setLevel (engine.getSongLevel());
    masterStrip.updateMeter();
    for (auto* strip : stemStrips)
        strip->updateMeter();
}

void MusicianView::layoutStemStrips()
{
    juce::Array<ChannelStrip*> shown;
    if (masterStrip.isVisible())
        shown.add (&masterStrip);
    shown.addArray (stemStrips);
    MixerStripColumn::stack (stripContent, stripViewport, shown);
}

bool MusicianView::loadRecordingIntoPlayer (const juce::String& recordingId, const juce::String& songName,
                                            double sampleRate, juce::int64 lengthSamples,
                                            std::vector<songloader::DecodedStem> tracks, juce::String& error)
{
    if (session.loadRecording (recordingId, songName, sampleRate, lengthSamples, tracks, error))
    {
        // The window reports the load next (onPlayerChanged), which rebuilds the strips.
        songLabel.setText (session.getPlayerText(), juce::dontSendNotification);
        positionSlider.setRange (0.0, juce::jmax (engine.getLengthSeconds(), 0.1), 0.01);
        return true;
    }

    // A failed load has emptied the engine (a refusal during a jam has not): show what it holds now.
    if (!engine.isSongLoaded())
        playerChanged();
    return false;
}
} // namespace corvala
