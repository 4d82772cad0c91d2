#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

namespace corvala
{
/** What the Recordings window may do with a recording. */
enum class RecordingState
{
    whole,        ///< its meta.json is final
    beingWritten, ///< this program is still writing it
    incomplete,   ///< its writing ended before it was whole (the program was left meanwhile)
    unreadable    ///< its meta.json was refused
};

/** One row of the Recordings window. */
struct RecordingEntry
{
    juce::File folder;
    juce::String song;
    juce::String date;
    int trackCount = 0;
    double seconds = 0.0;
    RecordingState state = RecordingState::whole;
    juce::String problem; ///< why an unreadable meta.json was refused
};

/**
    The recordings of the recordings folder as the Recordings window lists them, and what it lets
    the user do with each: a recording still being written is shown, but not loaded, exported,
    sent or deleted until it is whole; one whose meta.json is refused is shown with the reason.
    Any thread; the window calls it on the message thread.
*/
class RecordingList
{
public:
    /** Whether this program is still writing the recording in a folder; may be empty (nothing is). */
    using IsBeingWritten = std::function<bool (const juce::File& folder)>;

    /** Every recording of recordingsFolder, newest first (folder names in descending order). Folders
        ending in ".part" (still being received) and folders without a meta.json are left out. */
    static std::vector<RecordingEntry> scan (const juce::File& recordingsFolder, const IsBeingWritten& beingWritten);

    /** The recording in folder as it is now, or none when it is not listed (the same rules). */
    static std::optional<RecordingEntry> read (const juce::File& folder, const IsBeingWritten& beingWritten);

    static bool canLoad (const RecordingEntry& entry);
    static bool canSend (const RecordingEntry& entry);
    static bool canDelete (const RecordingEntry& entry);

    /** Why an action on the entry is refused, for the status line; empty when nothing stops it. */
    static juce::String refusal (const RecordingEntry& entry);

    /** A time as "m:ss"; negative or NaN counts as 0. */
    static juce::String formatTime (double seconds);

    /** The row's second line: the date, the tracks, the length and the state. */
    static juce::String detailLine (const RecordingEntry& entry);

    static constexpr const char* beingWrittenText = "being written...";
    static constexpr const char* incompleteText = "incomplete";
};
} // namespace corvala
