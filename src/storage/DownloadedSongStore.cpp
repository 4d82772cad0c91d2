#include "storage/DownloadedSongStore.h"

#include <algorithm>
#include <limits>

#include "peer/PeerJson.h"
#include "peer/PeerNames.h"
#include "peer/PeerNumbers.h"

#include "storage/LibrarySong.h"
#include "storage/NumberedName.h"
#include "storage/Settings.h"

namespace corvala
{
namespace
{
juce::var stemToJson (const DownloadedStem& stem)
{
    auto stemVar = juce::var (new juce::DynamicObject());
    auto* object = stemVar.getDynamicObject();
    object->setProperty ("id", stem.id);
    object->setProperty ("name", stem.name);
    object->setProperty ("fileName", stem.fileName);
    object->setProperty ("fileSize", stem.fileSize);
    object->setProperty ("gainDb", (double) stem.gainDb);
    object->setProperty ("mute", stem.mute);
    return stemVar;
}

juce::var songToJson (const DownloadedSong& song)
{
    auto songVar = juce::var (new juce::DynamicObject());
    auto* object = songVar.getDynamicObject();
    object->setProperty ("id", song.id);
    object->setProperty ("name", song.name);
    object->setProperty ("sampleRate", song.sampleRate);
    object->setProperty ("lengthSamples", song.lengthSamples);

    juce::var stems = juce::Array<juce::var>();
    for (const auto& stem : song.stems)
        stems.append (stemToJson (stem));
    object->setProperty ("stems", stems);
    return songVar;
}

// The song list and every song.json here came from a host: numbers are bounded before use.
constexpr double maxGainDb = 1000.0;    // far past any fader, and safe as a float
constexpr double maxSampleRate = 1.0e6; // past any audio rate

juce::int64 countOf (const juce::var& object, const char* key)
{
    return clampedPeerInteger (jsonProperty (object, key, 0), 0, std::numeric_limits<juce::int64>::max(), 0);
}

double sampleRate (const juce::var& object)
{
    return clampedPeerDouble (jsonProperty (object, "sampleRate", 44100.0), 0.0, maxSampleRate, 44100.0);
}

// A stem kept on disk by an earlier session; names that are not plain file names are dropped.
bool readStoredStem (const juce::var& stemVar, DownloadedStem& stem)
{
    stem.id = jsonProperty (stemVar, "id", juce::String()).toString();
    stem.name = jsonProperty (stemVar, "name", "Stem").toString();
    stem.fileName = jsonProperty (stemVar, "fileName", juce::String()).toString();
    stem.fileSize = countOf (stemVar, "fileSize");
    stem.gainDb = (float) clampedPeerDouble (jsonProperty (stemVar, "gainDb", 0.0), -maxGainDb, maxGainDb, 0.0);
    stem.mute = (bool) jsonProperty (stemVar, "mute", false);
    return stem.id.isNotEmpty() && isSafeStemFileName (stem.fileName);
}

// A stem as the host announces it. The name comes from another machine: one that is not a plain file
// name (or that the legal-name rule would change) is refused rather than rewritten, so the stem is
// dropped instead of landing on some other file.
bool readAnnouncedStem (const juce::var& stemVar, DownloadedStem& stem)
{
    stem.id = jsonProperty (stemVar, "id", juce::String()).toString();
    stem.name = jsonProperty (stemVar, "name", "Stem").toString();
    stem.fileName = jsonProperty (stemVar, "fileName", stem.name + ".wav").toString().trim();
    stem.fileSize = countOf (stemVar, "fileSize");
    return stem.id.isNotEmpty() && isSafeStemFileName (stem.fileName);
}

juce::Array<DownloadedStem> mergeStems (const juce::var& stemList, const juce::Array<DownloadedStem>& stored)
{
    juce::Array<DownloadedStem> merged;
    if (const auto* list = stemList.getArray())
    {
        for (const auto& stemVar : *list)
        {
            DownloadedStem stem;
            if (!readAnnouncedStem (stemVar, stem))
                continue;

            // The musician's mix survives a new list as long as the stem keeps its id.
            for (const auto& old : stored)
            {
                if (old.id == stem.id)
                {
                    stem.gainDb = old.gainDb;
                    stem.mute = old.mute;
                    break;
                }
            }
            merged.add (stem);
        }
    }
    return merged;
}
} // namespace

bool DownloadedStem::isPresent (const juce::File& songFolder) const
{
    if (!isSafeStemFileName (fileName))
        return false;
    const auto file = peerNamedChild (songFolder, fileName);
    return file.existsAsFile() && file.getSize() == fileSize;
}

int DownloadedSong::presentStemCount() const
{
    int count = 0;
    for (const auto& stem : stems)
        if (stem.isPresent (folder))
            ++count;
    return count;
}

juce::File DownloadedSongStore::downloadsFolder()
{
    auto folder = getDataFolder().getChildFile ("downloads");
    if (!folder.isDirectory())
        folder.createDirectory();
    return folder;
}

DownloadedSongStore::DownloadedSongStore (const juce::File& folder) : root (folder)
{
    if (root != juce::File() && !root.isDirectory())
        root.createDirectory();
}

juce::String DownloadedSongStore::folderNameFor (const juce::String& songName, const juce::String& songId)
{
    const auto hex = songId.retainCharacters ("0123456789abcdefABCDEF");
    return makeSongFolderName (songName, hex.substring (0, 8));
}

void DownloadedSongStore::rescan()
{
    songs.clear();
    for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();
        const auto json = readPeerJsonObject (folder.getChildFile ("song.json"));
        if (json.isVoid())
            continue;

        DownloadedSong song;
        song.id = jsonProperty (json, "id", juce::String()).toString();
        song.name = jsonProperty (json, "name", folder.getFileName()).toString();
        song.sampleRate = sampleRate (json);
        song.lengthSamples = countOf (json, "lengthSamples");
        song.folder = folder;
        if (song.id.isEmpty())
            continue;

        if (const auto* stems = jsonProperty (json, "stems", {}).getArray())
        {
            for (const auto& stemVar : *stems)
            {
                DownloadedStem stem;
                if (readStoredStem (stemVar, stem))
                    song.stems.add (stem);
            }
        }
        songs.add (song);
    }
}

void DownloadedSongStore::mergeCatalog (const juce::var& songList)
{
    const auto* list = songList.getArray();
    if (list == nullptr)
        return;

    for (const auto& songVar : *list)
    {
        const auto id = jsonProperty (songVar, "id", juce::String()).toString();
        if (id.isEmpty())
            continue;

        auto* stored = findSongForEdit (id);
        DownloadedSong song = stored != nullptr ? *stored : DownloadedSong{ id, {}, 44100.0, 0, {}, {} };
        song.name = jsonProperty (songVar, "name", "Song").toString();
        song.sampleRate = sampleRate (songVar);
        song.lengthSamples = countOf (songVar, "lengthSamples");
        if (song.folder == juce::File())
            song.folder = folderForNewSong (song.name, song.id);
        song.stems = mergeStems (jsonProperty (songVar, "stems", {}), song.stems);

        // Fails quietly while nothing has been downloaded: the folder does not exist yet.
        writeSongJson (song);

        if (stored != nullptr)
            *stored = song;
        else
            songs.add (song);
    }
}

juce::File DownloadedSongStore::folderForNewSong (const juce::String& songName, const juce::String& songId) const
{
    // Stems downloaded before song.json was written on arrival sit in a folder named after the song's
    // name back then. Taken over, so a song the host has renamed since leaves no orphan behind.
    const auto suffix = "_" + songId.retainCharacters ("0123456789abcdefABCDEF").substring (0, 8);
    if (suffix.length() > 1)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*" + suffix, juce::File::findDirectories))
        {
            const auto folder = entry.getFile();
            if (folder.getFileName().endsWith (suffix) && !isHeld (folder) &&
                !folder.getChildFile ("song.json").exists())
                return folder;
        }
    }

    // Names alike after the legal-name step, or ids alike in their first hex digits, would put two
    // songs - maybe of two hosts - into one folder, and one's stems would replace the other's.
    return firstFreeChild (root, folderNameFor (songName, songId), {},
                           [this] (const juce::File& folder) { return isHeld (folder); });
}

bool DownloadedSongStore::isHeld (const juce::File& folder) const
{
    // Ignoring case, so that the folders stay apart on any file system.
    return std::any_of (songs.begin(), songs.end(),
                        [&folder] (const DownloadedSong& song)
                        { return song.folder.getFullPathName().equalsIgnoreCase (folder.getFullPathName()); });
}

const DownloadedSong* DownloadedSongStore::findSong (const juce::String& songId) const
{
    for (const auto& song : songs)
        if (song.id == songId)
            return &song;
    return nullptr;
}

DownloadedSong* DownloadedSongStore::findSongForEdit (const juce::String& songId)
{
    return const_cast<DownloadedSong*> (findSong (songId));
}

void DownloadedSongStore::removeSong (const juce::String& songId)
{
    for (int i = 0; i < songs.size(); ++i)
    {
        if (songs.getReference (i).id == songId)
        {
            songs.getReference (i).folder.deleteRecursively();
            songs.remove (i);
            return;
        }
    }
}

void DownloadedSongStore::saveSong (const juce::String& songId)
{
    if (const auto* song = findSong (songId))
        writeSongJson (*song);
}

void DownloadedSongStore::setStemMix (const juce::String& songId, const juce::String& stemId, float gainDb, bool mute)
{
    auto* song = findSongForEdit (songId);
    if (song == nullptr)
        return;

    for (auto& stem : song->stems)
    {
        if (stem.id == stemId)
        {
            stem.gainDb = gainDb;
            stem.mute = mute;
            writeSongJson (*song);
            return;
        }
    }
}

juce::File DownloadedSongStore::stemFile (const juce::String& songId, const juce::String& stemId) const
{
    if (const auto* song = findSong (songId))
        for (const auto& stem : song->stems)
            if (stem.id == stemId && isSafeStemFileName (stem.fileName))
                return peerNamedChild (song->folder, stem.fileName);
    return {};
}

void DownloadedSongStore::writeSongJson (const DownloadedSong& song)
{
    // Unchecked by design: a failed write leaves the song in memory until a later merge.
    if (song.folder.isDirectory())
        writeJsonFile (song.folder.getChildFile ("song.json"), songToJson (song));
}
} // namespace corvala
