/*
 * Keeps a list of songs in memory in step with a root folder that holds one subfolder per song.
 * Scanning fills the list from the song.json files; a rename changes the list entry first, then
 * rewrites that song's file and calls onChange. New songs are put on disk by SongImport and only
 * then appended here. Lookups return pointers into the list, which adding, removing or rescanning
 * can invalidate. The functions take no lock, so the caller must keep calls on one library from
 * overlapping.
 */
#include "storage/SongLibrary.h"

#include "peer/PeerJson.h"
#include "peer/PeerNames.h"

#include "storage/Settings.h"

namespace corvala
{
namespace
{
juce::File dataSubFolder (const char* name)
{
    auto folder = getDataFolder().getChildFile (name);
    if (!folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::var makeObject()
{
    return juce::var (new juce::DynamicObject());
}

// The song list form leaves out each stem's rate and length; "song.json" keeps them.
juce::var stemToVar (const LibraryStem& stem, bool withFormat)
{
    // The var owns the object; the raw pointer below is just for filling it in.
    auto stemVar = makeObject();
    auto* object = stemVar.getDynamicObject();
    object->setProperty ("id", stem.id);
    object->setProperty ("name", stem.name);
    object->setProperty ("fileName", stem.fileName);
    object->setProperty ("fileSize", stem.fileSize);
    if (withFormat)
    {
        object->setProperty ("sampleRate", stem.sampleRate);
        object->setProperty ("lengthSamples", stem.lengthSamples);
    }
    return stemVar;
}

juce::var songToVar (const LibrarySong& song, bool withStemFormat)
{
    auto songVar = makeObject();
    auto* object = songVar.getDynamicObject();
    object->setProperty ("id", song.id);
    object->setProperty ("name", song.name);
    object->setProperty ("sampleRate", song.sampleRate);
    object->setProperty ("lengthSamples", song.lengthSamples);

    // Starts as an empty array, so a song without stems is written with an empty list rather than
    // null.
    juce::var stems = juce::Array<juce::var>();
    for (const auto& stem : song.stems)
        stems.append (stemToVar (stem, withStemFormat));
    object->setProperty ("stems", stems);
    return songVar;
}

// One stem object of a song.json; false when the song must be skipped as damaged.
bool readStem (const juce::var& stemVar, double songRate, const juce::File& folder, juce::Array<LibraryStem>& stems)
{
    LibraryStem stem;
    stem.id = jsonProperty (stemVar, "id", juce::String()).toString();
    stem.name = jsonProperty (stemVar, "name", "Stem").toString();
    stem.fileName = jsonProperty (stemVar, "fileName", juce::String()).toString();
    stem.fileSize = (juce::int64) jsonProperty (stemVar, "fileSize", 0);
    // Older or sparser files may lack the stem's rate; the song's rate stands in, so
    // readSongFolder has to read that first.
    stem.sampleRate = (double) jsonProperty (stemVar, "sampleRate", songRate);
    stem.lengthSamples = (juce::int64) jsonProperty (stemVar, "lengthSamples", 0);

    // A name that could point outside the song folder marks the whole file as untrustworthy.
    if (!isSafeStemFileName (stem.fileName))
        return false;

    // A stem without an id or without its file is dropped while the song stays: three stems with
    // one file deleted load as two. Only an unacceptable name rejects the whole song.
    if (stem.id.isNotEmpty() && peerNamedChild (folder, stem.fileName).existsAsFile())
        stems.add (stem);
    return true;
}

// Fills song from the folder's song.json. On false, song may be partly filled and must be
// discarded, as rescan does.
bool readSongFolder (const juce::File& folder, LibrarySong& song)
{
    // A musician's upload becomes such a folder, its names in this file: read as a peer's JSON.
    const auto json = readPeerJsonObject (folder.getChildFile ("song.json"));
    song.id = jsonProperty (json, "id", juce::String()).toString();
    song.name = jsonProperty (json, "name", folder.getFileName()).toString();
    song.sampleRate = (double) jsonProperty (json, "sampleRate", 44100.0);
    song.lengthSamples = (juce::int64) jsonProperty (json, "lengthSamples", 0);
    song.folder = folder;

    // A file that gives no JSON object ends here too, since each property then takes its fallback
    // and the id is empty.
    if (song.id.isEmpty())
        return false;

    // The array outlives the temporary var because json still shares it. A "stems" value that is
    // not an array gives null and leaves the song without stems.
    if (const auto* stems = jsonProperty (json, "stems", {}).getArray())
        for (const auto& stemVar : *stems)
            if (!readStem (stemVar, song.sampleRate, folder, song.stems))
                return false;

    return !song.stems.isEmpty();
}
} // namespace

SongLibrary::SongLibrary (const juce::File& rootFolder)
    : root (rootFolder == juce::File() ? defaultFolder() : rootFolder)
{
    if (!root.isDirectory())
        root.createDirectory();
    rescan();
}

juce::File SongLibrary::defaultFolder()
{
    return dataSubFolder ("library");
}

juce::File SongLibrary::mySongsFolder()
{
    return dataSubFolder ("mysongs");
}

// Rebuilds the list from disk without calling onChange. Pointers from earlier lookups are invalid
// afterwards, and a folder that cannot be read as a song is left out but not deleted.
void SongLibrary::rescan()
{
    songs.clear();
    for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();
        if (!folder.getChildFile ("song.json").existsAsFile())
            continue;

        LibrarySong song;
        if (readSongFolder (folder, song))
            songs.add (song);
    }
}

// Copies on the calling thread with no stop check or progress, so it returns only when the import
// has ended. The result is the new song's id, or an empty string with error set.
juce::String SongLibrary::addSong (const juce::String& name, const juce::Array<juce::File>& files, juce::String& error)
{
    const auto song = importer.run (name, files, error);
    if (!song.has_value())
        return {};

    addImportedSong (*song);
    return song->id;
}

// Expects a song whose folder and song.json are already written, as SongImport::run returns it;
// nothing is saved here.
void SongLibrary::addImportedSong (const LibrarySong& song)
{
    appendSong (song);
    notifyChange();
}

bool SongLibrary::removeSong (const juce::String& songId)
{
    for (int i = 0; i < songs.size(); ++i)
    {
        if (songs.getReference (i).id == songId)
        {
            // The folder goes first, because its path lives in the entry that the next line
            // removes.
            songs.getReference (i).folder.deleteRecursively();
            songs.remove (i);
            notifyChange();
            return true;
        }
    }
    return false;
}

// Changes only the shown name; the folder keeps the one it was created with, so stem paths stay
// valid. An unchanged name returns true without a write or a notification.
bool SongLibrary::renameSong (const juce::String& songId, const juce::String& newName)
{
    const auto trimmed = newName.trim();
    if (trimmed.isEmpty())
        return false;

    auto* song = findSongForEdit (songId);
    if (song == nullptr)
        return false;

    if (song->name != trimmed)
    {
        song->name = trimmed;
        writeSongJson (*song);
        notifyChange();
    }
    return true;
}

// Works like renameSong and leaves the stem's fileName alone, so the audio file is not moved. An
// unknown song or stem id returns false.
bool SongLibrary::renameStem (const juce::String& songId, const juce::String& stemId, const juce::String& newName)
{
    const auto trimmed = newName.trim();
    if (trimmed.isEmpty())
        return false;

    for (auto& song : songs)
    {
        if (song.id != songId)
            continue;

        for (auto& stem : song.stems)
        {
            if (stem.id != stemId)
                continue;

            if (stem.name != trimmed)
            {
                stem.name = trimmed;
                writeSongJson (song);
                notifyChange();
            }
            return true;
        }
    }
    return false;
}

const LibrarySong* SongLibrary::findSong (const juce::String& songId) const
{
    for (const auto& song : songs)
        if (song.id == songId)
            return &song;
    return nullptr;
}

LibrarySong* SongLibrary::findSongForEdit (const juce::String& songId)
{
    // Casting away const is valid here because this function is not const, so the list it searches
    // is modifiable.
    return const_cast<LibrarySong*> (findSong (songId));
}

juce::File SongLibrary::stemFile (const juce::String& songId, const juce::String& stemId) const
{
    // The name is checked again because addImportedSong accepts a song without checking its stems.
    // Whether the file exists is not tested.
    if (const auto* song = findSong (songId))
        if (const auto* stem = song->findStem (stemId); stem != nullptr && isSafeStemFileName (stem->fileName))
            return peerNamedChild (song->folder, stem->fileName);
    return {};
}

juce::var SongLibrary::toVar() const
{
    juce::var list = juce::Array<juce::var>();
    for (const auto& song : songs)
        list.append (songToVar (song, false));
    return list;
}

juce::var SongLibrary::songToJson (const LibrarySong& song)
{
    // SongImport uses this form as well, so the first song.json and later rewrites have the same
    // layout.
    return songToVar (song, true);
}

void SongLibrary::writeSongJson (const LibrarySong& song)
{
    // A failed write (disk full) is not reported: the list in memory holds the new state.
    writeJsonFile (song.folder.getChildFile ("song.json"), songToJson (song));
}

void SongLibrary::appendSong (const LibrarySong& song)
{
    songs.add (song);
}

void SongLibrary::notifyChange()
{
    // Callers reach this after changing the list, so a handler that reads the library sees the new
    // state. The callback may be unset.
    if (onChange)
        onChange();
}
} // namespace corvala
