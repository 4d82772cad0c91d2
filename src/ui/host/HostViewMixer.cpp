/*
 * Builds the mixer strips, keeps their meters and labels current, and drives the preview player.
 * The input and master strips are permanent members, while the stem and musician strips are thrown
 * away and made again from a HostMixerPlan whenever the sources change. The update methods refresh
 * what is already there and create no strips. The jam's phase links the two halves: it shapes the
 * plan, and the preview controls are usable only while it is idle.
 */
#include "session/HostMixerPlan.h"
#include "storage/TimeFormat.h"
#include "ui/host/HostView.h"
#include "ui/widgets/MixerStripColumn.h"

// The "Mix" section of the main page: the strips of the host's input, the backing stems and the
// musicians, and the preview player above them.

namespace corvala
{
void HostView::buildInputStrip()
{
    // The controls take their values from the audio side without notification, and the callbacks
    // are attached afterwards, so setting up the strip does not write the values back.
    inputStrip.gainSlider.setValue (audio.getInputGainDb(), juce::dontSendNotification);
    inputStrip.muteButton.setToggleState (audio.isMonitorMuted(), juce::dontSendNotification);
    inputStrip.muteButton.setTooltip (
        "Monitor: mute your own input in YOUR output only (recording and stream are not affected)");
    inputStrip.micButton.setVisible (true);
    inputStrip.micButton.setTooltip ("Keep my input out of recordings and the VRChat stream");
    inputStrip.micButton.setToggleState (audio.isCaptureMuted(), juce::dontSendNotification);
    inputStrip.updateCaptureButton();
    inputStrip.onGain = [this] (float dB) { audio.setInputGainDb (dB); };
    inputStrip.onMute = [this] (bool muted) { audio.setMonitorMuted (muted); };
    // Separate from onMute: this one keeps the input out of the capture, while onMute affects just
    // the host's own monitoring.
    inputStrip.onCaptureMute = [this] (bool muted) { audio.setCaptureMuted (muted); };
    stripHolder.addAndMakeVisible (inputStrip);

    masterStrip.infoLabel.setText ("master", juce::dontSendNotification);
    masterStrip.muteButton.setTooltip ("Mute the whole backing track");
    // Added without being shown; rebuildMixerStrips makes it visible when the plan asks for it.
    stripHolder.addChildComponent (masterStrip);
}

void HostView::rebuildMixerStrips()
{
    // Clearing an OwnedArray deletes its strips, so no pointer to a stem or musician strip may be
    // kept across a rebuild. The ids are cleared along with them because they are matched to the
    // musician strips by index.
    stemStrips.clear();
    musicianStrips.clear();
    musicianStripIds.clear();

    const auto plan = HostMixerPlan::make (engine, session.getJamPhase() == JamState::idle);
    MixerStripColumn::apply (masterStrip, plan.master);
    masterStrip.setName ("All stems");
    masterStrip.setVisible (plan.showMaster);

    // The OwnedArray owns the new strip; stripHolder just displays it. The plan is applied before
    // the strip becomes visible.
    const auto addStrip = [this] (juce::OwnedArray<ChannelStrip>& strips, const MixerStripPlan& stripPlan)
    {
        auto* strip = strips.add (new ChannelStrip (stripPlan.name));
        MixerStripColumn::apply (*strip, stripPlan);
        stripHolder.addAndMakeVisible (strip);
    };
    for (const auto& stem : plan.stems)
        addStrip (stemStrips, stem);
    for (const auto& musician : plan.musicians)
    {
        addStrip (musicianStrips, musician);
        musicianStripIds.add (musician.musicianId);
    }
    // Must come last: the layout reads both arrays and the master strip's visibility, all of which
    // have just changed.
    layoutMixerStrips();
}

void HostView::removeJamStrips()
{
    // Without a jam the plan holds the preview's stems, or nothing.
    rebuildMixerStrips();
}

void HostView::updateMusicianStrips()
{
    const auto running = session.getJamPhase() == JamState::running;
    for (int i = 0; i < musicianStrips.size(); ++i)
    {
        // Strip i belongs to id i, an order that rebuildMixerStrips keeps by adding to both arrays
        // in the same loop.
        const auto& id = musicianStripIds[i];
        musicianStrips[i]->meter.setLevel (engine.getMusicianLevel (id));
        // The buffer length is shown only in a running jam, with one decimal, such as "1.5 s"; in
        // every other phase the label reads "Soundcheck".
        const auto info =
            running ? juce::String (engine.getMusicianBufferSeconds (id), 1) + " s" : juce::String ("Soundcheck");
        if (musicianStrips[i]->infoLabel.getText() != info)
            musicianStrips[i]->infoLabel.setText (info, juce::dontSendNotification);
    }
}

//==============================================================================
void HostView::previewLoadClicked()
{
    const auto row = librarySongList.getSelectedRow();
    const auto& songs = session.getLibrary().getSongs();
    if (!juce::isPositiveAndBelow (row, songs.size()))
        return;

    const auto start = audio.preview.load (songs.getReference (row));
    // Shows the status that load returns; the result of loading is reported through previewLoaded.
    // The buttons are refreshed here because loadButton is disabled while a load is in progress.
    statusLabel.setText (start.status, juce::dontSendNotification);
    updatePreviewButtons();
}

void HostView::previewLoaded (const HostPreview::Outcome& outcome)
{
    statusLabel.setText (outcome.status, juce::dontSendNotification);
    // The minimum of 0.1 keeps the slider's range from being empty when the length is 0. After a
    // failed load the old range stays.
    if (outcome.ok)
        positionSlider.setRange (0.0, juce::jmax (audio.preview.getLength(), 0.1), 0.01);
    rebuildMixerStrips();
    updateJamButtons();
    updatePreviewButtons();
}

void HostView::previewPlayClicked()
{
    audio.preview.playPause();
    updatePreviewButtons();
}

void HostView::previewStopClicked()
{
    audio.preview.stop();
    updatePreviewButtons();
}

void HostView::previewSeekEnded()
{
    // Seeks once, to the slider's final value. During the drag updatePreviewControls leaves the
    // slider alone, so that value is still the user's.
    audio.preview.seek (positionSlider.getValue());
}

void HostView::playerChanged()
{
    positionSlider.setRange (0.0, juce::jmax (audio.preview.getLength(), 0.1), 0.01);
    rebuildMixerStrips();
    updatePreviewButtons();
}

void HostView::updatePreviewButtons()
{
    // Loading needs a selected row and no load under way; play, stop and seek need a loaded
    // preview. All four also need an idle jam.
    const auto idle = session.getJamPhase() == JamState::idle;
    const auto usable = idle && audio.preview.isLoaded();
    loadButton.setEnabled (idle && librarySongList.getSelectedRow() >= 0 && !audio.preview.isLoading());
    playButton.setEnabled (usable);
    stopButton.setEnabled (usable);
    positionSlider.setEnabled (usable);
    playButton.setButtonText (audio.preview.isPlaying() ? "Pause" : "Play");
}

void HostView::updatePreviewControls()
{
    if (!audio.preview.isLoaded())
        return;

    // Moving the slider during a drag would pull it from under the user's mouse. No notification
    // is sent, so following the playback does not count as a change by the user.
    if (!positionSlider.isMouseButtonDown())
        positionSlider.setValue (audio.preview.getPosition(), juce::dontSendNotification);
    const auto times =
        formatMinutesSeconds (audio.preview.getPosition()) + " / " + formatMinutesSeconds (audio.preview.getLength());
    // The text is compared first, so the label is touched only when the shown time differs.
    if (positionLabel.getText() != times)
        positionLabel.setText (times, juce::dontSendNotification);
    const auto caption = audio.preview.isPlaying() ? "Pause" : "Play";
    if (playButton.getButtonText() != caption)
        playButton.setButtonText (caption);
}

void HostView::updateMixerMeters()
{
    // Every tick, playing or not: a source that stopped shows silence at once.
    outputMeter.setLevel (engine.getMixLevel());
    // Musician strips are not covered here; updateMusicianStrips sets their levels by id.
    masterStrip.updateMeter();
    for (auto* strip : stemStrips)
        strip->updateMeter();
}

void HostView::updateAutoRecord()
{
    audio.preview.updateAutoRecord();
}
} // namespace corvala
