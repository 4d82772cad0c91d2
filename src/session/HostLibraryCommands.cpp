/*
 * Carries out changes to the host's song list and logs how they ended. Added files, dropped paths
 * and received uploads meet in import(), which hands the queue a job; the job's callback adds the
 * copied song under the library lock, then passes a song id or an error to the caller's own
 * callback. Removing and renaming bypass the queue and change the library at once. Offers share
 * askingMusicians: offerReceived() marks the musician, and answerOffer() has to follow to clear
 * the mark.
 */
#include "session/HostLibraryCommands.h"

#include "peer/PeerNames.h"
#include "session/ShownPeerText.h"
#include "storage/AudioFiles.h"
#include "storage/CountText.h"

namespace corvala
{
namespace
{
juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}
} // namespace

HostLibraryCommands::HostLibraryCommands (SongLibrary& songLibrary, juce::CriticalSection& lock, JamServer& jamServer)
    : library (songLibrary), libraryLock (lock), server (jamServer), imports (songLibrary.getRootFolder())
{
    // Capturing this works because the class cannot be copied, and imports, declared last, is
    // destroyed before the members its callbacks use.
    imports.onProgress = [this] (const juce::String& line) { log (line); };
}

void HostLibraryCommands::log (const juce::String& text)
{
    if (onLog)
        onLog (text);
}

// done gets a non-empty songId on success, or an empty one with the error text, so callers need to
// test the id alone.
void HostLibraryCommands::import (const juce::String& name, const juce::Array<juce::File>& files,
                                  const juce::File& removeAfter,
                                  std::function<void (const juce::String& songId, const juce::String& error)> done)
{
    SongImportQueue::Job job{ name, files, removeAfter, {} };
    if (files.isEmpty())
    {
        // An empty list also goes through the queue: removeAfter still travels with a job, and the
        // error takes its turn behind earlier imports.
        job.done = [done] (const std::optional<LibrarySong>&, const juce::String&) { done ({}, "No files selected."); };
        imports.add (std::move (job));
        return;
    }

    job.done = [this, done] (const std::optional<LibrarySong>& song, const juce::String& error)
    {
        if (!song.has_value())
            return done ({}, error);

        // The copy is done: only the short update of the list holds the lock.
        {
            const juce::ScopedLock lock (libraryLock);
            library.addImportedSong (*song);
        }
        // Called outside the lock's scope, so nothing the caller's callback does can hold up a
        // thread waiting for the library.
        done (song->id, {});
    };
    imports.add (std::move (job));
}

// Queues a job without name or files and ignores its result, so action runs in turn with the
// imports around it. importDropped() relies on this to keep its log lines in order.
void HostLibraryCommands::later (std::function<void()> action)
{
    imports.add ({ {}, {}, {}, [action] (const std::optional<LibrarySong>&, const juce::String&) { action(); } });
}

//==============================================================================
void HostLibraryCommands::addSong (const juce::String& name, const juce::Array<juce::File>& files)
{
    import (name, files, {},
            [this, name] (const juce::String& songId, const juce::String& error)
            { log (songId.isNotEmpty() ? "Song imported: " + name : "Import failed: " + error);
});
} // namespace corvala

juce::String HostLibraryCommands::defaultSongName (const juce::Array<juce::File>& files)
{
    return audiofiles::defaultSongName (files);
}

void HostLibraryCommands::importDropped (const juce::StringArray& paths)
{
    // Shared on the heap because the import callbacks count up after this function has returned.
    auto added = std::make_shared<int> (0);
    bool queued = false;

    for (const auto& dropped : audiofiles::songsFromDroppedPaths (paths))
    {
        const auto shownName = dropped.source.getFileName();
        if (dropped.files.isEmpty())
        {
            // Queued rather than logged at once, so the line appears at this path's place among
            // the import results.
            later ([this, shownName] { log ("Import skipped: " + quoted (shownName) + " contains no audio files."); });
            continue;
        }

        queued = true;
        // "this->" keeps clang-format from taking the call for a module import.
        this->import (dropped.name, dropped.files, {},
                      [this, added, shownName] (const juce::String& songId, const juce::String& error)
                      {
                          if (songId.isNotEmpty())
                              ++*added;
                          else
                              log ("Import of " + quoted (shownName) + " failed: " + error);
                      });
    }

    // Added behind the imports, so the count is final when it is read. Two songs and one empty
    // folder give two imports, one skip line and a count of 2; if every path was skipped, no
    // summary is queued.
    if (queued)
        later (
            [this, added]
            {
                if (*added > 0)
                    log (countText (*added, "song") + " added by drag & drop.");
            });
}

void HostLibraryCommands::removeSong (const juce::String& songId)
{
    const auto* song = library.findSong (songId);
    if (song == nullptr)
        return;

    // Name and folder are copied first because song points into the library, and the entry is gone
    // once removeSong() succeeds.
    const auto name = song->name;
    const auto folder = song->folder;
    bool removed = false;
    {
        const juce::ScopedLock lock (libraryLock);
        removed = library.removeSong (songId);
    }

    // The list entry and the folder are checked separately: an entry that went while its folder
    // stayed is reported as a failed deletion, not as a removal.
    if (!removed)
        log ("Could not remove " + quoted (name) + ": it is no longer in the library.");
    else if (folder.exists())
        log ("Could not delete the folder of " + quoted (name) + " (" + folder.getFullPathName() +
             "); the song returns at the next start.");
    else
        log ("Song removed: " + name);
}

void HostLibraryCommands::renameSong (const juce::String& songId, const juce::String& songName,
                                      const juce::StringArray& stemIds, const juce::StringArray& stemNames)
{
    {
        // One lock spans the song and its stems, so a thread that takes the lock sees either the
        // old names or the new ones, never a mixture.
        const juce::ScopedLock lock (libraryLock);
        library.renameSong (songId, songName);
        for (int i = 0; i < stemIds.size(); ++i)
            library.renameStem (songId, stemIds[i], stemNames[i]);
    }
    log ("Song renamed: " + songName.trim());
}

juce::String HostLibraryCommands::songInfo (const LibrarySong* song)
{
    if (song == nullptr)
        return {};

    // A rate of 0 gives 0.0 minutes instead of a division by zero. For example, 7,938,000 samples
    // at 44,100 Hz are 180 seconds, shown as "44.1 kHz, 3.0 min".
    const auto minutes = song->sampleRate > 0.0 ? (double) song->lengthSamples / song->sampleRate / 60.0 : 0.0;
    juce::StringArray lines;
    lines.add (juce::String (song->sampleRate / 1000.0, 1) + " kHz, " + juce::String (minutes, 1) + " min");
    for (const auto& stem : song->stems)
        lines.add ("- " + stem.name);
    return lines.joinIntoString ("\n");
}

//==============================================================================
void HostLibraryCommands::offerReceived (const juce::String& musician, const juce::var& offerVar)
{
    const auto offer = SongOffer::fromVar (musician, offerVar);
    if (!offer.isValid())
        return;

    // One question per musician: a flood of offers must not open a box for each.
    const auto key = musician.toLowerCase();
    // The lower-case key makes "Anna" and "anna" share one open question.
    if (askingMusicians.count (key) != 0)
    {
        server.answerSongOffer (musician, offer.offerId, false);
        return;
    }

    // Marked before the hook runs, so a handler that calls answerOffer() straight away finds the
    // mark to erase. In the reverse order the mark would stay and later offers would be declined.
    askingMusicians.insert (key);
    log (offer.arrivalLine());
    if (onOfferToAnswer)
        onOfferToAnswer (offer);
}

void HostLibraryCommands::answerOffer (const SongOffer& offer, bool accept)
{
    // Cleared before the server is asked, so a failed answer to a disconnected musician does not
    // block that name's next offer.
    askingMusicians.erase (offer.musician.toLowerCase());

    if (!server.answerSongOffer (offer.musician, offer.offerId, accept))
        log ("Could not answer the song offer (musician disconnected?)");
    else if (accept)
        log ("Receiving " + quoted (offer.name) + " from " + loggedPeerName (offer.musician) + "...");
    else
        log ("Song " + quoted (offer.name) + " from " + loggedPeerName (offer.musician) + " declined");
}

void HostLibraryCommands::uploadFinished (const juce::String& musician, const juce::String& songName,
                                          const juce::File& folder, const juce::StringArray& fileNames, bool ok,
                                          const juce::String& error)
{
    const auto name = SongOffer::cleanName (songName);
    const auto who = loggedPeerName (musician);
    if (!ok)
    {
        // The error may be the musician's own text.
        log ("Receiving " + quoted (name) + " from " + who +
             " failed: " + (error.isNotEmpty() ? shownPeerText (error) : juce::String ("unknown error")));
        return;
    }

    // The stems in the order the musician sent them, not the directory listing's.
    juce::Array<juce::File> files;
    // Keeps a name only if its file exists and is not yet in the list: for a.wav, b.wav, a.wav
    // with b.wav absent, one a.wav remains. If nothing remains, import() reports the empty list
    // and the folder still travels with the job.
    for (const auto& fileName : fileNames)
        if (const auto file = peerNamedChild (folder, fileName); file.existsAsFile() && !files.contains (file))
            files.add (file);

    import (name, files, folder,
            [this, name, who] (const juce::String& songId, const juce::String& importError)
            {
                log (songId.isNotEmpty()
                         ? "Song " + quoted (name) + " received from " + who + " and added to the library."
                         : "Import of " + quoted (name) + " failed: " + importError);
});
}
} // namespace corvala
