/*
 * Builds the list of recordings from the folders on disk and decides what may be done with each
 * entry. read turns one folder into an entry with a state, and scan collects and sorts them. The
 * can... rules, refusal and detailLine then go by that state without touching the disk again, so
 * an entry shows how things stood when it was read.
 */
#include "session/RecordingList.h"

#include <algorithm>

#include "peer/PeerJson.h"
#include "storage/CountText.h"
#include "storage/RecordingFiles.h"

namespace corvala
{
namespace
{
const char* const separator = "   -   ";

// The mark in the meta data is the same for a running and a stopped writing, so the caller's
// function tells them apart. Without such a function a marked recording counts as incomplete.
RecordingState stateOf (const juce::var& meta, const juce::File& folder, const RecordingList::IsBeingWritten& writing)
{
    if (!recordingfiles::isMetaIncomplete (meta))
        return RecordingState::whole;
    // The mark stays when the writing ended early: only a job of this program still running writes on.
    return writing && writing (folder) ? RecordingState::beingWritten : RecordingState::incomplete;
}
} // namespace

// Gives nothing for a folder that is not a finished recording folder, which keeps it off the list.
// A folder whose meta.json is there but can't be read still gives an entry, so that it can be
// shown with its problem and deleted.
std::optional<RecordingEntry> RecordingList::read (const juce::File& folder, const IsBeingWritten& beingWritten)
{
    if (!folder.isDirectory() || folder.getFileName().endsWithIgnoreCase (".part"))
        return std::nullopt; // a recording still being received

    const auto metaFile = folder.getChildFile ("meta.json");
    if (!metaFile.existsAsFile())
        return std::nullopt;

    RecordingEntry entry;
    entry.folder = folder;

    // A received recording's meta.json is as the host sent it.
    juce::String refusal;
    const auto meta = readPeerJsonObject (metaFile, refusal);
    if (meta.isVoid())
    {
        entry.song = folder.getFileName();
        entry.state = RecordingState::unreadable;
        entry.problem = refusal.isNotEmpty() ? refusal : juce::String ("could not be read");
        return entry;
    }

    // The folder name stands in when the property is missing; a song that is present but empty
    // stays empty.
    entry.song = meta.getProperty ("song", folder.getFileName()).toString();
    entry.date = meta.getProperty ("date", "").toString();
    const auto& trackList = meta["tracks"];
    entry.trackCount = trackList.isArray() ? trackList.size() : 0;
    const auto length = recordingfiles::metaLengthSamples (meta);
    const auto rate = recordingfiles::metaSampleRate (meta);
    // The test keeps a missing or zero rate from being divided by: 480000 samples at 48000 Hz give
    // 10 seconds.
    entry.seconds = rate > 0.0 ? (double) length / rate : 0.0;
    entry.state = stateOf (meta, folder, beingWritten);
    return entry;
}

std::vector<RecordingEntry> RecordingList::scan (const juce::File& recordingsFolder, const IsBeingWritten& beingWritten)
{
    std::vector<RecordingEntry> entries;
    for (const auto& folder : recordingsFolder.findChildFiles (juce::File::findDirectories, false))
        if (auto entry = read (folder, beingWritten))
            entries.push_back (std::move (*entry));

    // Descending by folder name, since the order of the directory search is not defined. Names
    // compare character by character, so "take-2" comes before "take-10".
    std::stable_sort (entries.begin(), entries.end(),
                      [] (const RecordingEntry& a, const RecordingEntry& b)
                      { return a.folder.getFileName().compare (b.folder.getFileName()) > 0; });
    return entries;
}

bool RecordingList::canLoad (const RecordingEntry& entry)
{
    // An incomplete recording lists only what was written whole: it can still be heard.
    return entry.state == RecordingState::whole || entry.state == RecordingState::incomplete;
}

// Stricter than canLoad: an incomplete recording can be heard here but is not sent.
bool RecordingList::canSend (const RecordingEntry& entry)
{
    return entry.state == RecordingState::whole;
}

bool RecordingList::canDelete (const RecordingEntry& entry)
{
    return entry.state != RecordingState::beingWritten;
}

// Empty exactly when canSend is true, so the two must change together.
juce::String RecordingList::refusal (const RecordingEntry& entry)
{
    switch (entry.state)
    {
        case RecordingState::beingWritten:
            return entry.song.quoted() + " is still being written - wait until it is finished.";
        case RecordingState::incomplete:
            return entry.song.quoted() + " is incomplete (its writing was stopped) - only whole recordings are sent.";
        case RecordingState::unreadable:
            return entry.folder.getFileName().quoted() + " can't be read: its meta.json " + entry.problem + ".";
        case RecordingState::whole:
            break;
    }
    return {};
}

juce::String RecordingList::formatTime (double seconds)
{
    if (!(seconds > 0.0)) // also NaN
        seconds = 0.0;
    // Capped before the cast, because converting a double too large for int64, or infinity, is
    // undefined.
    const auto s = (juce::int64) juce::jmin (seconds, 1.0e15);
    // Fractions are dropped and minutes run on past the hour: 125.9 gives "2:05" and 3725 gives
    // "62:05".
    return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
}

// An unreadable entry returns before the date, count and length, which read did not fill in. One
// being written leaves out count and length, as more may still follow.
juce::String RecordingList::detailLine (const RecordingEntry& entry)
{
    switch (entry.state)
    {
        case RecordingState::unreadable:
            return "Can't be read: its meta.json " + entry.problem;
        case RecordingState::beingWritten:
            return entry.date + separator + beingWrittenText;
        case RecordingState::whole:
        case RecordingState::incomplete:
            break;
    }
    auto line = entry.date + separator + countText (entry.trackCount, "stem") + separator + formatTime (entry.seconds);
    if (entry.state == RecordingState::incomplete)
        line << separator << incompleteText;
    return line;
}
} // namespace corvala
