#pragma once

#include <functional>

#include <juce_audio_formats/juce_audio_formats.h>

#include "storage/LibrarySong.h"
#include "storage/SongImport.h"

namespace corvala
{
/** A folder of songs, one sub-folder per song holding copies of its stem files and a "song.json",
    mirrored in memory. The host's library and a musician's own songs are two instances.

    Not locked: the owner serialises every call (the host view holds its library lock around changes
    and around the server's queries, which may come from connection threads). */
class SongLibrary
{
public:
    /** Opens (and creates if missing) root, or defaultFolder() when root is empty, and scans it. */
    explicit SongLibrary (const juce::File& root = {});

    /** Called after every change of the list or of a song's names; may be empty. */
    std::function<void()> onChange;

    /** The data folder's "library", created if missing. */
    static juce::File defaultFolder();

    /** The data folder's "mysongs", created if missing: the root of a musician's own songs. */
    static juce::File mySongsFolder();

    const juce::File& getRootFolder() const noexcept { return root; }

    /** Rebuilds the list from disk; damaged song folders are skipped. Does not call onChange. */
    void rescan();

    /** Imports files as a new song. Returns its id, or an empty string with error set (nothing is left
        behind on failure). */
    juce::String addSong (const juce::String& name, const juce::Array<juce::File>& files, juce::String& error);

    /** Appends a song that a SongImport on this library's root has stored, and reports the change. */
    void addImportedSong (const LibrarySong& song);

    bool removeSong (const juce::String& songId);
    bool renameSong (const juce::String& songId, const juce::String& newName);
    bool renameStem (const juce::String& songId, const juce::String& stemId, const juce::String& newName);

    /** The song with exactly this id, or null; valid until the next change of the list. */
    const LibrarySong* findSong (const juce::String& songId) const;

    /** The stem's file inside its song folder, or an empty File when the song or stem is unknown. */
    juce::File stemFile (const juce::String& songId, const juce::String& stemId) const;

    /** The song list form sent to musicians: per song "id", "name", "sampleRate", "lengthSamples" and
        "stems" (each with only "id", "name", "fileName", "fileSize"). */
    juce::var toVar() const;

    /** The songs in the order of the last rescan, new songs appended. */
    const juce::Array<LibrarySong>& getSongs() const noexcept { return songs; }

    /** The "song.json" object of a song, as written to disk. */
    static juce::var songToJson (const LibrarySong& song);

private:
    juce::File root;
    SongImport importer{ root };
    juce::Array<LibrarySong> songs;

    void writeSongJson (const LibrarySong& song);
    void appendSong (const LibrarySong& song);
    void notifyChange();
    LibrarySong* findSongForEdit (const juce::String& songId);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SongLibrary)
};
} // namespace corvala
