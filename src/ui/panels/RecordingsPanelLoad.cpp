/*
 * Brings a recording from its folder into the owner's player and builds the strips that remix it.
 * loadClicked checks the preconditions and starts an asynchronous decode; finishLoad offers the
 * stems to the player and adopts the recording once they are accepted. From then on the track list
 * and the gain, mute and effect vectors run in parallel, and a track's index is also its number in
 * the player hooks. Strip changes go into those vectors first, which the export reads, and reach
 * the player while it holds this recording. Play, stop and seek do nothing unless it does.
 */
#include "ui/panels/RecordingsPanel.h"

#include "peer/PeerNames.h"
#include "storage/RecordingFiles.h"
#include "ui/style/CorvalaLookAndFeel.h"
#include "ui/style/WidgetStyle.h"

namespace corvala
{
/** What the decode callback of one load carries back to the panel. */
struct RecordingsPanel::PendingLoad
{
    // The value of requestGeneration when this load began; a result whose number no longer matches
    // is dropped.
    int generation = 0;
    RecordingEntry entry;
    std::vector<RecordingTrack> tracks;
    juce::String id;
    double metaRate = 44100.0;
    juce::int64 metaLength = 0;
};

namespace
{
/** True when name names a file directly inside its folder (no separators, not "." or ".."). */
bool isPlainFileName (const juce::String& name)
{
    // The last test refuses names made purely of dots, so "..." is refused too, while "take.1.wav"
    // passes.
    return name.isNotEmpty() && !name.containsAnyOf ("/\\") && !name.containsOnly (".");
}

// Turns the kind stored in meta.json into the strip's label; an unknown kind is shown as it
// stands.
juce::String kindText (const juce::String& kind)
{
    if (kind == "stem")
        return "Backing";
    if (kind == "musician")
        return "Musician";
    if (kind == "host")
        return "Host";
    return kind;
}
} // namespace

std::vector<RecordingsPanel::RecordingTrack> RecordingsPanel::readTracks (const juce::var& meta)
{
    std::vector<RecordingTrack> result;
    // getArray gives null for a void var or a value that isn't an array, so unreadable metadata
    // ends as an empty track list instead of an error.
    const auto* trackList = meta["tracks"].getArray();
    if (trackList == nullptr)
        return result;

    for (const auto& item : *trackList)
    {
        // getProperty falls back to its default on an item that is not an object, so such an item
        // gets an empty file name and is dropped below.
        RecordingTrack track;
        track.file = item.getProperty ("file", "").toString();
        // A received recording's meta.json is outside input: its tracks may only name files of
        // the recording's own folder.
        if (!isPlainFileName (track.file))
            continue;

        track.name = item.getProperty ("name", "").toString();
        track.kind = item.getProperty ("kind", "stem").toString();
        track.gainDb = recordingfiles::trackGainDb (item);
        track.mute = (bool) item.getProperty ("mute", false);
        track.fx = fxSettingsFromVar (item["fx"]);
        result.push_back (std::move (track));
    }
    return result;
}

void RecordingsPanel::loadClicked()
{
    const auto* entry = selectedEntry();
    if (entry == nullptr)
        return;

    if (!RecordingList::canLoad (*entry))
    {
        setStatus (RecordingList::refusal (*entry), true);
        return;
    }

    if (!options.isPlayerFree())
    {
        setStatusColoured ("A jam is running - stop it before loading a recording.", palette::warning);
        return;
    }

    const auto meta = readMeta (entry->folder);
    auto loadTracks = readTracks (meta);
    // Covers missing metadata as well as a list whose tracks were all dropped by readTracks.
    if (loadTracks.empty())
    {
        setStatus ("This recording has no stems.", true);
        return;
    }

    const auto rate = options.getSampleRate();
    // Written as a negation so that NaN is refused along with zero and negative rates.
    if (!(rate > 0.0))
    {
        setStatus ("No audio device active - check Settings > Audio.", true);
        return;
    }

    // Requests follow the order of loadTracks, because finishLoad later addresses the player's
    // tracks by these same indices.
    std::vector<songloader::StemRequest> requests;
    for (const auto& track : loadTracks)
        requests.push_back ({ peerNamedChild (entry->folder, track.file), track.name });

    setStatusColoured ("Loading \"" + entry->song + "\"...", palette::muted);
    loadButton.setEnabled (false);

    PendingLoad pending;
    // Copied, so the later callback does not depend on the pointer from selectedEntry still being
    // valid.
    pending.entry = *entry;
    pending.tracks = std::move (loadTracks);
    pending.id = "Recording: " + entry->song + " (" + entry->date + ")";
    // The stems are decoded at the device's rate; the rate and length from the metadata travel
    // separately and are handed to the player with them.
    pending.metaRate = recordingfiles::metaSampleRate (meta);
    pending.metaLength = recordingfiles::metaLengthSamples (meta);
    // Makes earlier requests stale. If two loads get numbers 1 and 2, the result of 1 finds the
    // counter at 2 and is ignored, even when it arrives last. Exports raise the same counter, so
    // starting one also discards a load still decoding.
    pending.generation = ++requestGeneration;

    songloader::decodeAsync (std::move (requests), rate,
                             [panel = SafePointer<RecordingsPanel> (this),
                              pending = std::move (pending)] (std::shared_ptr<songloader::Result> result)
                             {
                                 if (panel != nullptr && panel->requestGeneration == pending.generation)
                                     panel->finishLoad (pending, *result);
                             });
}

// Must run on the message thread, since it changes components. The stems are moved out of result,
// which can't supply them a second time.
void RecordingsPanel::finishLoad (const PendingLoad& pending, songloader::Result& result)
{
    juce::String error = result.ok ? juce::String() : result.error;
    // The order matters: the player is not asked after a failed decode, and the second isEmpty
    // reads error after the hook may have filled it, so the player's own reason wins over the
    // general text.
    if (error.isEmpty() &&
        !options.loadIntoPlayer (pending.id, pending.entry.song, pending.metaRate, pending.metaLength,
                                 std::move (result.stems), error) &&
        error.isEmpty())
        error = playerRefusedText; // a player that says no without a reason has still loaded nothing

    // Returning here leaves the previous folder, tracks and strips as they were.
    if (error.isNotEmpty())
    {
        setStatus ("Load failed: " + error, true);
        updateButtons();
        return;
    }

    loadedFolder = pending.entry.folder;
    loadedId = pending.id;
    tracks = pending.tracks;
    trackGainsDb.clear();
    trackMutes.clear();
    trackFx.clear();
    // Fills the vectors with the saved mix and sends the same values to the player, so sound,
    // strips and export start out equal.
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& track = tracks[i];
        trackGainsDb.push_back (track.gainDb);
        trackMutes.push_back (track.mute ? 1 : 0);
        trackFx.push_back (track.fx);
        options.setTrackGainDb ((int) i, track.gainDb);
        options.setTrackMute ((int) i, track.mute);
        if (options.setTrackFx)
            options.setTrackFx ((int) i, track.fx);
    }

    styleHeading (loadedLabel, pending.entry.song + "  (" + pending.entry.date + ")");
    // The lower bound keeps the end above the start: a length of 0 gives a range of 0 to 0.1.
    positionSlider.setRange (0.0, juce::jmax (options.getLength(), 0.1), 0.01);
    rebuildStrips();
    setStatusColoured ("Loaded - press Play, adjust the stems, then export.", palette::ok);
    if (onPlayerChanged)
        onPlayerChanged();
    updateButtons();
}

// Reads the per-track vectors, so they must be filled first. The strips' callbacks capture indices
// into them, so the strips have to be rebuilt whenever the tracks are replaced.
void RecordingsPanel::rebuildStrips()
{
    strips.clear();

    for (size_t n = 0; n < tracks.size(); ++n)
    {
        // The hooks take an int, the vectors a size_t, hence two forms of one index.
        const auto i = (int) n;
        auto* strip = strips.add (std::make_unique<ChannelStrip> (tracks[n].name));
        strip->infoLabel.setText (kindText (tracks[n].kind), juce::dontSendNotification);
        strip->gainSlider.setValue (trackGainsDb[n], juce::dontSendNotification);
        strip->muteButton.setToggleState (trackMutes[n] != 0, juce::dontSendNotification);

        // The player is shared with the owner's songs and jam: a change reaches it only while it
        // holds this recording, and is kept for the export either way.
        strip->onGain = [this, n, i] (float dB)
        {
            trackGainsDb[n] = dB;
            if (isRecordingLoaded())
                options.setTrackGainDb (i, dB);
        };
        strip->onMute = [this, n, i] (bool muted)
        {
            trackMutes[n] = muted ? 1 : 0;
            if (isRecordingLoaded())
                options.setTrackMute (i, muted);
        };
        strip->getFx = [this, n] { return trackFx[n]; };
        strip->setFx = [this, n, i] (const FxSettings& chain)
        {
            trackFx[n] = chain;
            if (options.setTrackFx && isRecordingLoaded())
                options.setTrackFx (i, chain);
        };

        // The button starts hidden and takes no space until shown, so this comes before the
        // layout. updateFxButton calls getFx, which must be set by then.
        strip->fxButton.setVisible (true);
        strip->updateFxButton();
        stripsHolder.addAndMakeVisible (strip);
    }
    layoutStrips();
}

// One button for both actions: it pauses while playing and otherwise plays.
void RecordingsPanel::playClicked()
{
    if (!isRecordingLoaded())
        return;

    if (options.isPlaying())
        options.pause();
    else
        options.play();
}

void RecordingsPanel::stopClicked()
{
    if (isRecordingLoaded())
        options.stop();
}

// The slider's range comes from getLength, so its value goes to seek without conversion.
void RecordingsPanel::positionSliderMoved()
{
    // Only the user's drag seeks; the timer moves the slider without notification.
    if (isRecordingLoaded() && positionSlider.isMouseButtonDown())
        options.seek (positionSlider.getValue());
}
} // namespace corvala
