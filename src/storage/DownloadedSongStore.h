#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** One stem of a host song as this musician keeps it. */
struct DownloadedStem
{
    juce::String id;
    juce::String name;
    juce::String fileName;    // always a plain file name inside the song folder
    juce::int64 fileSize = 0; // as the host announced it
    float gainDb = 0.0f;
    bool mute = false;

    /** True when the file exists in songFolder with exactly fileSize bytes; any other size (an
        interrupted download, a changed stem on the host) counts as missing. */
    bool isPresent (const juce::File& songFolder) const;
};

/** One host song as this musician keeps it. */
struct DownloadedSong
{
    juce::String id;
    juce::String name;
    double sampleRate = 44100.0;
    juce::int64 lengthSamples = 0;
    juce::Array<DownloadedStem> stems; // in the host's order
    juce::File folder;

    int presentStemCount() const;
};

/** The musician's copies of the host's songs in one folder (by default the data folder's "downloads"):
    one folder per song with its stem files and a "song.json" holding the musician's own mix. Message
    thread only. */
class DownloadedSongStore
{
public:
    /** The store in root, created if missing. */
    explicit DownloadedSongStore (const juce::File& root = downloadsFolder());

    /** The data folder's "downloads", created if missing. */
    static juce::File downloadsFolder();

    const juce::File& getFolder() const noexcept { return root; }

    /** Rebuilds the list from disk. */
    void rescan();

    /** Brings the store in line with the host's song list (the library's song list form). Songs the
        list no longer names stay untouched; stems a song no longer names leave its record. */
    void mergeCatalog (const juce::var& songList);

    /** Exact, case-sensitive match; valid until the next change of the list. */
    const DownloadedSong* findSong (const juce::String& songId) const;

    /** Deletes the song's folder and its entry; an unknown id does nothing. */
    void removeSong (const juce::String& songId);

    /** Writes the song's "song.json" now: a stem of it has arrived, so its folder exists. Without it
        the download would not be listed after a restart. Unknown ids do nothing. */
    void saveSong (const juce::String& songId);

    /** Stores one stem's gain and mute and rewrites its song's "song.json"; unknown ids do nothing. */
    void setStemMix (const juce::String& songId, const juce::String& stemId, float gainDb, bool mute);

    /** The stem's file in its song folder, or an empty File when the song or stem is unknown. */
    juce::File stemFile (const juce::String& songId, const juce::String& stemId) const;

    const juce::Array<DownloadedSong>& getSongs() const noexcept { return songs; }

    /** The folder name a host song gets: legal trimmed name (or "unnamed"), "_", and the first 8
        hexadecimal characters of the id. A new song whose folder of that name exists or is another
        song's gets it numbered: name " (2)", " (3)", ... */
    static juce::String folderNameFor (const juce::String& songName, const juce::String& songId);

private:
    juce::File root;
    juce::Array<DownloadedSong> songs;

    static void writeSongJson (const DownloadedSong& song);
    juce::File folderForNewSong (const juce::String& songName, const juce::String& songId) const;
    bool isHeld (const juce::File& folder) const;
    DownloadedSong* findSongForEdit (const juce::String& songId);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadedSongStore)
};
} // namespace corvala
