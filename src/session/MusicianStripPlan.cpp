/*
 * Builds the descriptions of the mixer strips for one song: a strip per stem plus a master, each
 * with start values and callbacks that act on the engine and the store. The song in the engine is
 * preferred over the selection, and a downloaded song over an own one. The callbacks keep ids
 * rather than pointers or positions and look the stem up on each call, so they still work after a
 * load or a reordered list. They also capture this object, which must outlive the plans it hands
 * out. Decode failures noted here show up as the info text of downloaded stems in the next plan.
 */
#include "session/MusicianStripPlan.h"

#include "session/MixerStripLayout.h"
#include "session/ShownPeerText.h"

namespace corvala
{
MusicianStripPlan::MusicianStripPlan (PlayCaptureEngine& e, DownloadedSongStore& s, SongLibrary& l)
    : engine (e), songs (s), localSongs (l)
{
}

MusicianStripPlan::Plan MusicianStripPlan::make (const juce::String& selectedHostSongId,
                                                 const juce::String& selectedLocalSongId)
{
    Plan plan;
    const auto loadedId = engine.isSongLoaded() ? engine.getLoadedSongId() : juce::String();
    const auto* hostSong = loadedId.isNotEmpty() ? songs.findSong (loadedId) : nullptr;
    const auto* ownSong = loadedId.isNotEmpty() && hostSong == nullptr ? localSongs.findSong (loadedId) : nullptr;
    // Also reached when the engine holds something neither store knows, such as a recording: the
    // strips then follow the selection, and their engine lookups find nothing because the ids
    // differ.
    if (hostSong == nullptr && ownSong == nullptr)
    {
        hostSong = selectedHostSongId.isNotEmpty() ? songs.findSong (selectedHostSongId) : nullptr;
        if (hostSong == nullptr && selectedLocalSongId.isNotEmpty())
            ownSong = localSongs.findSong (selectedLocalSongId);
    }

    if (hostSong != nullptr)
    {
        plan.songId = hostSong->id;
        for (int i = 0; i < hostSong->stems.size(); ++i)
            plan.stems.push_back (downloadedStem (*hostSong, i));
    }
    else if (ownSong != nullptr)
    {
        plan.songId = ownSong->id;
        for (int i = 0; i < ownSong->stems.size(); ++i)
            plan.stems.push_back (localStem (*ownSong, i));
    }

    plan.showMaster = MixerStripLayout::showsMaster ((int) plan.stems.size());
    // Building a plan can change the engine: without a master strip the user could not undo a gain
    // or mute left from an earlier song, so both go back to neutral before the master strip reads
    // them.
    if (!plan.showMaster)
    {
        engine.masterGain = 1.0f;
        engine.masterMute = false;
    }
    plan.master = MixerStripPlan::master (engine.masterGain, engine.masterMute);
    plan.master.level = [this] { return engine.getSongLevel(); };
    return plan;
}

// The index must lie within song.stems. The strip starts from the stored mix, so it shows the
// right values even when the song is not loaded.
MixerStripPlan MusicianStripPlan::downloadedStem (const DownloadedSong& song, int index)
{
    const auto& stem = song.stems.getReference (index);
    MixerStripPlan strip;
    strip.name = shownPeerText (stem.name);
    strip.stemId = stem.id;
    if (!stem.isPresent (song.folder))
        strip.info = "missing";
    else
        strip.info = isUnreadable (song.folder.getChildFile (stem.fileName)) ? unreadableText : "ok";
    strip.gainDb = stem.gainDb;
    strip.muted = stem.mute;

    // Each change stores the other half of the mix as it is stored now: a gain move must not bring
    // back a mute the user has since changed.
    strip.setGainDb = [this, songId = song.id, stemId = stem.id] (float dB)
    {
        if (const auto* stored = storedStem (songId, stemId))
            songs.setStemMix (songId, stemId, dB, stored->mute);
        // Store and engine are updated independently: a song that is not loaded only has its
        // stored mix changed, which a later load can pick up.
        if (const auto loaded = loadedStem (songId, stemId); loaded >= 0)
            engine.setStemGainDb (loaded, dB);
    };
    strip.setMute = [this, songId = song.id, stemId = stem.id] (bool muted)
    {
        if (const auto* stored = storedStem (songId, stemId))
            songs.setStemMix (songId, stemId, stored->gainDb, muted);
        if (const auto loaded = loadedStem (songId, stemId); loaded >= 0)
            engine.setStemMute (loaded, muted);
    };
    addEffectHooks (strip, song.id, stem.id);
    return strip;
}

MixerStripPlan MusicianStripPlan::localStem (const LibrarySong& song, int index)
{
    const auto stemId = song.stems.getReference (index).id;
    MixerStripPlan strip;
    strip.name = song.stems.getReference (index).name;
    strip.stemId = stemId;
    strip.info = "local";

    // Own songs store no mix: what the engine plays is the mix.
    const auto loadedIndex = loadedStem (song.id, stemId);
    // Without a loaded stem the strip shows 0 dB and unmuted, and moving it has no effect, since
    // there is nowhere to keep the value.
    strip.gainDb = loadedIndex >= 0 ? sliderDbFromGain (engine.getStemGain (loadedIndex)) : 0.0f;
    strip.muted = loadedIndex >= 0 && engine.isStemMuted (loadedIndex);
    strip.setGainDb = [this, songId = song.id, stemId] (float dB)
    {
        if (const auto i = loadedStem (songId, stemId); i >= 0)
            engine.setStemGainDb (i, dB);
    };
    strip.setMute = [this, songId = song.id, stemId] (bool muted)
    {
        if (const auto i = loadedStem (songId, stemId); i >= 0)
            engine.setStemMute (i, muted);
    };
    addEffectHooks (strip, song.id, stemId);
    return strip;
}

void MusicianStripPlan::addEffectHooks (MixerStripPlan& strip, const juce::String& songId, const juce::String& stemId)
{
    strip.getFx = [this, songId, stemId]
    {
        const auto index = loadedStem (songId, stemId);
        return index >= 0 ? engine.getStemFx (index) : FxSettings();
    };
    strip.setFx = [this, songId, stemId] (const FxSettings& fx)
    {
        if (const auto index = loadedStem (songId, stemId); index >= 0)
            engine.setStemFx (index, fx);
    };
    // Decided once, when the plan is made, unlike the callbacks: after a load or unload a new plan
    // is needed for this text to change.
    if (!isLoaded (songId))
        strip.fxUnavailable = fxNeedsLoadText;
    // The meter too reads the stem in the engine, so only while the engine holds this song.
    strip.level = [this, songId, stemId]
    {
        const auto index = loadedStem (songId, stemId);
        return index >= 0 ? engine.getStemLevel (index) : 0.0f;
    };
}

// The result's indexes count into the files, so the files must be in the order in which they were
// given to the decoder. With three files, index 2 marks the last one and index 3 is skipped.
void MusicianStripPlan::noteUnreadable (const juce::Array<juce::File>& files, const songloader::Result& result)
{
    for (const auto index : result.unreadable)
        if (juce::isPositiveAndBelow ((int) index, files.size()))
            unreadable[files.getReference ((int) index).getFullPathName()] =
                files.getReference ((int) index).getLastModificationTime();
}

bool MusicianStripPlan::isUnreadable (const juce::File& file) const
{
    // A file written anew since (downloaded again) is judged by its next decode.
    const auto noted = unreadable.find (file.getFullPathName());
    // Any different time clears the mark, an earlier one too; the old entry stays in the map but
    // no longer matches.
    return noted != unreadable.end() && noted->second == file.getLastModificationTime();
}

bool MusicianStripPlan::isLoaded (const juce::String& songId) const
{
    return engine.isSongLoaded() && engine.getLoadedSongId() == songId;
}

int MusicianStripPlan::loadedStem (const juce::String& songId, const juce::String& stemId) const
{
    // By id, not by the strip's place: the song list may have reordered the stems since the load.
    return isLoaded (songId) ? engine.findStem (stemId) : -1;
}

// The pointer leads into the store's song, so callers fetch it anew for each change and do not
// keep it. Null means the song or the stem is gone, and nothing is then stored.
const DownloadedStem* MusicianStripPlan::storedStem (const juce::String& songId, const juce::String& stemId) const
{
    if (const auto* song = songs.findSong (songId))
        for (const auto& stem : song->stems)
            if (stem.id == stemId)
                return &stem;
    return nullptr;
}
} // namespace corvala
