/*
 * Brings the musician's own files into the local library and offers songs from it to the host,
 * telling what happened through setText. Imports, and the messages that have to follow them, go
 * through one job queue, so the lines appear in the order the work was asked for. An upload runs
 * from sendToHost through uploadAnswered and uploadProgress to uploadFinished, with uploading and
 * accepted marking how far it has come. The paused flag is separate from both: it follows the
 * jam's phase, so jamPhaseChanged has to be called whenever that phase changes.
 */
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
    // A stored name of "  Blues " is shown as "Blues" in quotes.
    return quoted (name.trim()) + " added to My songs.";
}
} // namespace

MusicianOwnSongs::MusicianOwnSongs (SongLibrary& songLibrary, HostConnection& hostConnection,
                                    std::function<MusicianJamPhase()> phase)
    : library (songLibrary)
    , connection (hostConnection)
    , jamPhase (std::move (phase))
    , imports (songLibrary.getRootFolder())
{
    imports.onProgress = [this] (const juce::String& line) { setText (line); };
    imports.onPercent = [this] (const juce::String& name, int percent)
    { setText ("Importing " + quoted (name) + "... " + juce::String (percent) + " %"); };
}

void MusicianOwnSongs::setText (const juce::String& text)
{
    if (onText)
        onText (text);
}

void MusicianOwnSongs::later (std::function<void()> action)
{
    // A job without files serves as a marker in the import queue: its done callback ignores the
    // missing result and just runs the action in its turn.
    imports.add ({ {}, {}, {}, [action] (const std::optional<LibrarySong>&, const juce::String&) { action(); } });
}

//==============================================================================
void MusicianOwnSongs::addSong (const juce::String& name, const juce::Array<juce::File>& files,
                                std::function<void (const juce::String& songId)> done)
{
    if (files.isEmpty())
    {
        // Even this immediate failure waits its turn in the queue; set directly, its line would
        // soon be overwritten by the progress of an import still running.
        later (
            [this, done]
            {
                setText ("Import failed: No files selected.");
                if (done)
                    done ({});
            });
        return;
    }

    SongImportQueue::Job job{ name, files, {}, {} };
    job.done = [this, done] (const std::optional<LibrarySong>& song, const juce::String& error)
    {
        if (song.has_value())
        {
            // The song enters the library before done is called, so a caller can look up the id it
            // receives.
            library.addImportedSong (*song);
            // The typed name may be empty: the import has chosen the name it stored.
            setText (addedText (song->name));
        }
        else
        {
            setText ("Import failed: " + error);
        }
        if (done)
            done (song.has_value() ? song->id : juce::String());
    };
    imports.add (std::move (job));
}

void MusicianOwnSongs::importDropped (const juce::StringArray& paths, std::function<void (int added)> done)
{
    // Shared by the callbacks below, which run after this method has returned. It collects the
    // names of successful imports only, so its size is the number of songs added.
    auto added = std::make_shared<juce::StringArray>();
    for (const auto& dropped : audiofiles::songsFromDroppedPaths (paths))
    {
        if (dropped.files.isEmpty())
        {
            // The name is copied into the callback because dropped is gone once the loop moves on.
            later ([this, name = dropped.name] { setText (quoted (name) + " contains no audio files."); });
            continue;
        }

        SongImportQueue::Job job{ dropped.name, dropped.files, {}, {} };
        job.done = [this, added] (const std::optional<LibrarySong>& song, const juce::String& error)
        {
            // A failure ends only this job; the songs queued behind it are still imported.
            if (!song.has_value())
                return setText ("Import failed: " + error);
            library.addImportedSong (*song);
            added->add (song->name);
        };
        imports.add (std::move (job));
    }

    // After the last: one song is named, more are counted, and with none the last failure stays.
    later (
        [this, added, done]
        {
            // With three dropped folders of which one has no audio files and one fails, a single
            // name is left, so that song is named; with two successes the line reads "2 songs
            // added to My songs."
            if (added->size() == 1)
                setText (addedText ((*added)[0]));
            else if (added->size() > 1)
                setText (juce::String (added->size()) + " songs added to My songs.");
            if (done)
                done (added->size());
        });
}

bool MusicianOwnSongs::removeSong (const juce::String& songId)
{
    const auto* song = library.findSong (songId);
    if (song == nullptr || !jamIdle())
        return false;

    // Copied because song points into the library, and the text below still needs the name after
    // the removal.
    const auto name = song->name;
    // Has to come before the removal, so that the player has let go of the song by the time its
    // folder goes.
    if (onRemoving)
        onRemoving (songId);
    library.removeSong (songId);
    setText (quoted (name) + " removed.");
    return true;
}

std::vector<MusicianOwnSongs::RenameField> MusicianOwnSongs::renameFields (const LibrarySong& song)
{
    // The song's own name comes first, with an empty stemId. Field names count from 0 and labels
    // from 1, so the first stem gives "stem0" and "Stem 1:".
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
    // If stemNames is the shorter list, the missing entries read as empty strings, which the
    // library ignores, so those stems keep their names.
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
        // The sum of the file sizes in bytes serves as the total until the first progress report
        // brings the connection's own figure.
        total += files.getLast().getSize();
    }

    if (!connection.offerSongUpload (song->name, files))
    {
        setText ("Could not offer the song (another upload running?).");
        return false;
    }

    // Reached only once the offer has gone out, so a failed offer leaves no upload marked as
    // running. The counters are reset so that nothing of an earlier upload shows.
    uploading = true;
    accepted = false;
    uploadSent = 0;
    uploadTotal = total;
    setText ("Waiting for the host to accept " + quoted (song->name) + "...");
    return true;
}

void MusicianOwnSongs::uploadAnswered (bool yes)
{
    // An answer can arrive when no offer is open any more, for example after connectionEnded has
    // cleared the flag.
    if (!uploading)
        return;

    if (!yes)
    {
        uploading = false;
        setText ("The host declined the song.");
        return;
    }

    accepted = true;
    // If a jam began between the offer and this answer, the upload starts out paused, and the line
    // says so at once.
    setText (paused ? juce::String (pausedText) : juce::String ("Host accepted - uploading..."));
}

void MusicianOwnSongs::uploadProgress (juce::int64 sent, juce::int64 total)
{
    if (!uploading)
        return;

    // Stored even while paused, so that jamPhaseChanged can show the latest figures when the
    // upload resumes.
    uploadSent = sent;
    uploadTotal = total;
    // A chunk that was under way when the jam began reports after the pause line: keep that line.
    if (!paused)
        setText (uploadProgressText (sent, total));
}

void MusicianOwnSongs::uploadFinished (bool ok, const juce::String& error)
{
    // The paused flag is left alone here, since it belongs to the jam and not to this upload.
    uploading = false;
    accepted = false;
    setText (ok ? juce::String ("Song sent - it is now in the host's library.") : "Upload failed: " + error);
}

void MusicianOwnSongs::jamPhaseChanged()
{
    const auto nowPaused = !jamIdle();
    // The jam reports many changes that do not matter here: going from Checking to Loading to
    // Ready leaves nowPaused true each time. Only entering or leaving Idle gets past this line.
    if (nowPaused == paused)
        return;

    paused = nowPaused;
    // The connection is told even when nothing is being uploaded, so its pause setting keeps in
    // step with the jam.
    connection.setUploadPaused (paused);
    // Before the host has accepted, the line about waiting for the answer stays.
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
