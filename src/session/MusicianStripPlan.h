#pragma once

#include <map>
#include <vector>

#include "audio/PlayCaptureEngine.h"
#include "session/MixerStripPlan.h"
#include "storage/DownloadedSongStore.h"
#include "storage/SongLibrary.h"

namespace corvala
{
/**
    Which strips the musician's player shows and what they do. The strips show the song in the engine
    (a downloaded or an own song), else the selected host song, else the selected own song: so a
    downloaded song's stored mix can be edited before it is loaded, and while a recording plays the
    selection's. A downloaded song's gain and mute are stored in its song.json and reach the engine
    while that song is loaded; an own song's and every effect chain live in the engine only.

    The master strip shows over more than one stem only; while it is hidden the engine's master gain
    and mute are back at 0 dB and on, so the backing is never silenced by a control that is not there.

    Message thread only. The hooks hold references to the engine and the stores: the owner keeps them
    for as long as any strip may call a hook.
*/
class MusicianStripPlan
{
public:
    MusicianStripPlan (PlayCaptureEngine& engine, DownloadedSongStore& songs, SongLibrary& localSongs);

    struct Plan
    {
        juce::String songId; ///< the song whose stems are shown; empty for none
        bool showMaster = false;
        MixerStripPlan master;
        std::vector<MixerStripPlan> stems; ///< in stem order, each with its stem id and info line
    };

    /** The strips for now; either selection may be empty. Resets the engine's master while it is
        hidden. */
    Plan make (const juce::String& selectedHostSongId, const juce::String& selectedLocalSongId);

    /** Notes the stems of a decode that could not be read (result.unreadable), so that their strips
        say so rather than "ok" until their files change. files: the decode's files in request order. */
    void noteUnreadable (const juce::Array<juce::File>& files, const songloader::Result& result);

    static constexpr const char* unreadableText = "unreadable";

    /** An FX button of a song that is not in the engine: its chain would have nowhere to go. */
    static constexpr const char* fxNeedsLoadText = "Load the song to add effects";

private:
    MixerStripPlan downloadedStem (const DownloadedSong& song, int index);
    MixerStripPlan localStem (const LibrarySong& song, int index);
    /** The hooks that reach the stem in the engine: its effects and its level. */
    void addEffectHooks (MixerStripPlan& strip, const juce::String& songId, const juce::String& stemId);
    bool isLoaded (const juce::String& songId) const;
    /** The engine's index of that stem while its song is loaded, else -1. */
    int loadedStem (const juce::String& songId, const juce::String& stemId) const;
    const DownloadedStem* storedStem (const juce::String& songId, const juce::String& stemId) const;

    /** True when file is a stem noted unreadable and has not changed since. */
    bool isUnreadable (const juce::File& file) const;

    PlayCaptureEngine& engine;
    DownloadedSongStore& songs;
    SongLibrary& localSongs;
    std::map<juce::String, juce::Time> unreadable; // full path -> its modification time when it failed

    JUCE_DECLARE_NON_COPYABLE (MusicianStripPlan)
};
} // namespace corvala
