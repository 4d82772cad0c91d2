#include "session/MusicianOwnSongs.h"

#include "session/TransferText.h"
#include "storage/AudioFiles.h"

namespace corvala
{
namespace
{
juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

juce::String addedText (const juce::String& name)
{
    return quoted (name.trim()) + " added to My songs.";
}
} // namespace

MusicianOwnSongs::MusicianOwnSongs (SongLibrary& songLibrary, HostConnection& hostConnection,
                                    std::function<MusicianJamPhase()> phase)
    : library (songLibrary), connection (hostConnection), jamPhase (std::move (phase))
{
}

void MusicianOwnSongs::setText (const juce::String& text)
{
    if (onText)
        onText (text);
}

//==============================================================================
juce::String MusicianOwnSongs::addSong (const juce::String& name, const juce::Array<juce::File>& files)
{
    juce::String error;
    const auto songId = library.addSong (name, files, error);
    if (songId.isEmpty())
    {
        setText ("Import failed: " + error);
        return {};
    }

    // The typed name may be empty: the library has chosen the name it stored.
    setText (addedText (library.findSong (songId)->name));
    return songId;
}

int MusicianOwnSongs::importDropped (const juce::StringArray& paths)
{
    juce::StringArray added;
    for (const auto& dropped : audiofiles::songsFromDroppedPaths (paths))
    {
        if (dropped.files.isEmpty())
        {
            setText (quoted (dropped.name) + " contains no audio files.");
            continue;
        }

        juce::String error;
        const auto songId = library.addSong (dropped.name, dropped.files, error);
        if (songId.isEmpty())
            setText ("Import failed: " + error);
        else
            added.add (library.findSong (songId)->name);
    }

    if (added.size() == 1)
        setText (addedText (added[0]));
    else if (added.size() > 1)
        setText (juce::String (added.size()) + " songs added to My songs.");
    return added.size();
}

bool MusicianOwnSongs::removeSong (const juce::String& songId)
{
    const auto* song = library.findSong (songId);
    if (song == nullptr || !jamIdle())
        return false;

    const auto name = song->name;
    if (onRemoving)
        onRemoving (songId);
    library.removeSong (songId);
    setText (quoted (name) + " removed.");
    return true;
}

std::vector<MusicianOwnSongs::RenameField> MusicianOwnSongs::renameFields (const LibrarySong& song)
{
    std::vector<RenameField> fields{ { "song", "Song:", song.name, {} } };
    for (int i = 0; i < song.stems.size(); ++i)
        fields.push_back (
            { "stem" + juce::String (i), "Stem " + juce::String (i + 1) + ":", song.stems[i].name, song.stems[i].id });
    return fields;
}

void MusicianOwnSongs::renameSong (const juce::String& songId, const juce::String& songName,
                                   const juce::StringArray& stemIds, const juce::StringArray& stemNames)
{
    library.renameSong (songId, songName);
    for (int i = 0; i < stemIds.size(); ++i)
        library.renameStem (songId, stemIds[i], stemNames[i]);
}

//==============================================================================
bool MusicianOwnSongs::sendToHost (const juce::String& songId)
{
    const auto* song = library.findSong (songId);
    if (song == nullptr || uploading || !jamIdle())
        return false;

    if (!connection.isConnected())
    {
        setText ("Connect to a host first.");
        return false;
    }

    juce::Array<juce::File> files;
    juce::int64 total = 0;
    for (const auto& stem : song->stems)
    {
        files.add (library.stemFile (song->id, stem.id));
        total += files.getLast().getSize();
    }

    if (!connection.offerSongUpload (song->name, files))
    {
        setText ("Could not offer the song (another upload running?).");
        return false;
    }

    uploading = true;
    accepted = false;
    uploadSent = 0;
    uploadTotal = total;
    setText ("Waiting for the host to accept " + quoted (song->name) + "...");
    return true;
}

void MusicianOwnSongs::uploadAnswered (bool yes)
{
    if (!uploading)
        return;

    if (!yes)
    {
        uploading = false;
        setText ("The host declined the song.");
        return;
    }

    accepted = true;
    setText (paused ? juce::String (pausedText) : juce::String ("Host accepted - uploading..."));
}

void MusicianOwnSongs::uploadProgress (juce::int64 sent, juce::int64 total)
{
    if (!uploading)
        return;

    uploadSent = sent;
    uploadTotal = total;
    // A chunk that was under way when the jam began reports after the pause line: keep that line.
    if (!paused)
        setText (uploadProgressText (sent, total));
}

void MusicianOwnSongs::uploadFinished (bool ok, const juce::String& error)
{
    uploading = false;
    accepted = false;
    setText (ok ? juce::String ("Song sent - it is now in the host's library.") : "Upload failed: " + error);
}

void MusicianOwnSongs::jamPhaseChanged()
{
    const auto nowPaused = !jamIdle();
    if (nowPaused == paused)
        return;

    paused = nowPaused;
    connection.setUploadPaused (paused);
    if (uploading && accepted)
        setText (paused ? juce::String (pausedText) : uploadProgressText (uploadSent, uploadTotal));
}

void MusicianOwnSongs::connectionEnded()
{
    uploading = false;
    accepted = false;
}

juce::String MusicianOwnSongs::uploadProgressText (juce::int64 sent, juce::int64 total)
{
    return "Uploading... " + transfertext::progress (sent, total);
}
} // namespace corvala
