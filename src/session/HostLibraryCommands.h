#pragma once

#include <functional>
#include <set>

#include <juce_core/juce_core.h>

#include "net/JamServer.h"
#include "session/SongImportQueue.h"
#include "session/SongOffer.h"
#include "storage/SongLibrary.h"

namespace corvala
{
/**
    The commands that change the host's song library: adding chosen files, importing dropped files and
    folders, renaming, removing, and taking in the songs musicians offer. Imports run on a worker
    thread; only appending the finished song takes the library lock, so sign-ins and stem requests
    never wait for a copy. Every change reaches the musicians through the library's onChange.
    Message thread only.
*/
class HostLibraryCommands
{
public:
    HostLibraryCommands (SongLibrary& library, juce::CriticalSection& libraryLock, JamServer& server);

    /** A line for the host's log. */
    std::function<void (const juce::String& text)> onLog;
    /** A musician's offer that the host is to accept or decline (answerOffer). */
    std::function<void (const SongOffer& offer)> onOfferToAnswer;

    /** "Add song...": imports files as a song named name ("Song imported: " or "Import failed: "). */
    void addSong (const juce::String& name, const juce::Array<juce::File>& files);
    /** The name the name prompt proposes: the folder of the first file. */
    static juce::String defaultSongName (const juce::Array<juce::File>& files);

    /** Dropped paths, in order: a folder becomes one song of its audio files, an audio file a song of
        its own; anything else is skipped. Ends with the count of songs added. */
    void importDropped (const juce::StringArray& paths);

    /** Removes the song and its folder; logs "Song removed: " only when both went. */
    void removeSong (const juce::String& songId);

    /** Renames the song and each stem (stemIds and stemNames in the same order). */
    void renameSong (const juce::String& songId, const juce::String& songName, const juce::StringArray& stemIds,
                     const juce::StringArray& stemNames);

    /** The song information lines: rate and length, then one line per stem; empty for no song. */
    static juce::String songInfo (const LibrarySong* song);

    /** From the server: one question per musician at a time, further offers of that musician are
        declined while it is open. */
    void offerReceived (const juce::String& musician, const juce::var& offer);
    /** The host's answer to the question about offer. */
    void answerOffer (const SongOffer& offer, bool accept);

    /** From the server: an upload ended. A received one is imported in the upload's own file order and
        its folder deleted either way. */
    void uploadFinished (const juce::String& musician, const juce::String& songName, const juce::File& folder,
                         const juce::StringArray& fileNames, bool ok, const juce::String& error);

    /** True while an import is queued or running. */
    bool isImporting() const noexcept { return imports.isBusy(); }

private:
    using Done = std::function<void (const std::optional<LibrarySong>& song, const juce::String& error)>;

    void import (const juce::String& name, const juce::Array<juce::File>& files, const juce::File& removeAfter,
                 std::function<void (const juce::String& songId, const juce::String& error)> done);
    void later (std::function<void()> action);
    void log (const juce::String& text);

    SongLibrary& library;
    juce::CriticalSection& libraryLock;
    JamServer& server;
    std::set<juce::String> askingMusicians; // lower case: names are compared ignoring case
    SongImportQueue imports;

    JUCE_DECLARE_NON_COPYABLE (HostLibraryCommands)
};
} // namespace corvala
