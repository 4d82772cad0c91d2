#pragma once

#include <functional>
#include <vector>

#include <juce_core/juce_core.h>

#include "net/HostConnection.h"
#include "session/MusicianJam.h"
#include "session/SongImportQueue.h"
#include "storage/SongLibrary.h"

namespace corvala
{
/**
    The musician's own songs ("My songs"): adding chosen files, importing dropped folders and files,
    renaming, removing, and offering a song to the host with the upload that follows. What happened
    is told in the transfer line under the song lists. Files are copied on the import worker, one
    song after another, so that large ones never hold up the window (nor a countdown).

    While a jam is prepared or runs no song is offered, and an upload under way waits: its chunks
    share the connection with the played part, which would arrive late and leave holes in the take.
    Message thread only.
*/
class MusicianOwnSongs
{
public:
    MusicianOwnSongs (SongLibrary& library, HostConnection& connection, std::function<MusicianJamPhase()> jamPhase);

    /** The transfer line's new text. */
    std::function<void (const juce::String& text)> onText;
    /** The song is about to be removed: the player lets go of it if it holds it. */
    std::function<void (const juce::String& songId)> onRemoving;

    /** Imports files as a song named name (empty: the library names it) in the background; done gets
        the new song's id, or empty. */
    void addSong (const juce::String& name, const juce::Array<juce::File>& files,
                  std::function<void (const juce::String& songId)> done = {});
    /** Dropped paths, in order: a folder becomes one song of its audio files, an audio file a song of
        its own, anything else is skipped. Imported in the background; done gets how many songs were
        added. */
    void importDropped (const juce::StringArray& paths, std::function<void (int added)> done = {});
    /** Songs are being imported (or their results are on the way). */
    bool isImporting() const noexcept { return imports.isBusy(); }
    /** Removes the song with its folder; refused (false) while a jam is prepared or runs. */
    bool removeSong (const juce::String& songId);
    /** One text field of the rename dialog. */
    struct RenameField
    {
        juce::String name, label, text;
        juce::String stemId; ///< empty for the song's own name
    };
    /** The rename dialog's fields: "song" ("Song:"), then "stem0", "stem1"... ("Stem 1:"...) in stem order. */
    static std::vector<RenameField> renameFields (const LibrarySong& song);

    /** Renames the song and each stem (stemIds and stemNames in the same order); the library ignores
        empty and unchanged names. */
    void renameSong (const juce::String& songId, const juce::String& songName, const juce::StringArray& stemIds,
                     const juce::StringArray& stemNames);

    /** Offers the song to the host ("Send to host"); nothing while an offer or upload is under way or a
        jam is prepared or runs. True when the offer went out. */
    bool sendToHost (const juce::String& songId);
    /** From an offer until the host declines, the upload ends or the connection does. */
    bool isUploading() const noexcept { return uploading; }
    /** The upload waits for the jam to end. */
    bool isPaused() const noexcept { return paused; }

    // The connection's reports and the session's changes.
    void uploadAnswered (bool accepted);
    void uploadProgress (juce::int64 sent, juce::int64 total);
    void uploadFinished (bool ok, const juce::String& error);
    /** Pauses the upload when a jam is being prepared and resumes it once the jam is back to Idle. */
    void jamPhaseChanged();
    /** Forgets the upload: the connection has ended. */
    void connectionEnded();

    static juce::String uploadProgressText (juce::int64 sent, juce::int64 total);
    static constexpr const char* pausedText = "Upload paused until the jam is over.";

private:
    void setText (const juce::String& text);
    /** Runs action on the message thread once everything queued before it has been imported. */
    void later (std::function<void()> action);
    bool jamIdle() const { return jamPhase() == MusicianJamPhase::Idle; }

    SongLibrary& library;
    HostConnection& connection;
    std::function<MusicianJamPhase()> jamPhase;

    bool uploading = false;
    bool accepted = false; // the host takes the files: they are being sent
    bool paused = false;
    juce::int64 uploadSent = 0, uploadTotal = 0;

    SongImportQueue imports; // last: its worker stops before anything it reports to goes

    friend struct MusicianViewProbe;
    JUCE_DECLARE_NON_COPYABLE (MusicianOwnSongs)
};
} // namespace corvala
