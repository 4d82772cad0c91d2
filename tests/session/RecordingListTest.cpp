// The Recordings window's list without a window: what each folder of the recordings folder shows
// as, and what the window lets the user do with it.

#include <gtest/gtest.h>

#include "session/RecordingList.h"
#include "storage/RecordingFiles.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

using corvala::RecordingList;
using corvala::RecordingState;
using namespace tambrel::test;

namespace
{
// An empty metaText leaves the folder without a meta.json, which is how the "i no meta" folder
// below is made. The path is returned even when a step fails, because EXPECT records the failure
// without stopping.
juce::File folderWithMeta (const juce::File& parent, const juce::String& name, const juce::String& metaText)
{
    const auto folder = parent.getChildFile (name);
    EXPECT_TRUE (folder.createDirectory().wasOk());
    if (metaText.isNotEmpty())
        EXPECT_TRUE (folder.getChildFile ("meta.json").replaceWithText (metaText));
    return folder;
}
} // namespace

TEST (RecordingList, EachFolderShowsWhatItIsAndAllowsOnlyWhatIsSafe)
{
    const auto parent = makeTempFolder ("recordings");
    // The brackets balance, so nesting depth is what gets this text refused: 200000 levels against
    // the 32 that the message names.
    const auto deep = std::string (200000, '[') + std::string (200000, ']');
    // Rows must stay in ascending folder-name order, since the checks walk them backwards. 6100
    // samples at 100 Hz are 61 s, shown as 1:01, and a missing length shows as 0:00. The broken
    // text has 9 bytes, so its end is reported at byte 10.
    const struct
    {
        const char* folder;
        juce::String meta;
        RecordingState state;
        const char* detail; // the row's second line
        // An incomplete recording may be loaded and deleted but not sent, an unreadable one only
        // deleted, and one still being written is left alone entirely.
        bool load, send, remove;
    } cases[] = {
        { "a whole", R"({"song": "A", "date": "d", "sampleRate": 100, "lengthSamples": 6100, "tracks": [{}]})",
          RecordingState::whole, "d   -   1 stem   -   1:01", true, true, true },
        { "b whole", R"({"song": "B", "date": "d", "tracks": [{}, {}]})", RecordingState::whole,
          "d   -   2 stems   -   0:00", true, true, true },
        { "c writing", R"({"song": "C", "date": "d", "tracks": [{}], "incomplete": true})",
          RecordingState::beingWritten, "d   -   being written...", false, false, false },
        { "d left", R"({"song": "D", "date": "d", "tracks": [], "incomplete": true})", RecordingState::incomplete,
          "d   -   0 stems   -   0:00   -   incomplete", true, false, true },
        { "e deep", "{\"song\": \"Deep\", \"tracks\": " + juce::String (deep) + "}", RecordingState::unreadable,
          "Can't be read: its meta.json nests deeper than 32 levels", false, false, true },
        { "f huge", R"({"song": "Huge", "lengthSamples": 1844674407370955261600000})", RecordingState::unreadable,
          "Can't be read: its meta.json holds a number too long to read", false, false, true },
        { "g array", R"([{"song": "Array"}])", RecordingState::unreadable,
          "Can't be read: its meta.json is not a JSON object", false, false, true },
        { "h broken", "{\"song\": ", RecordingState::unreadable,
          "Can't be read: its meta.json is not strict JSON at byte 10: the text ends inside a value", false, false,
          true },
    };
    for (const auto& c : cases)
        folderWithMeta (parent, c.folder, c.meta);
    folderWithMeta (parent, "i no meta", {});                                   // not a recording (yet)
    folderWithMeta (parent, "j.part", R"({"song": "Arriving", "tracks": []})"); // still being received

    // "c writing" and "d left" both carry the incomplete flag, so this answer alone tells them
    // apart. "a whole" is also claimed as being written, yet must show as whole because its
    // meta.json lacks the flag.
    const RecordingList::IsBeingWritten writing = [&] (const juce::File& f)
    { return f == parent.getChildFile ("c writing") || f == parent.getChildFile ("a whole"); };
    // Must exist before the scan, which logs the skipped folders checked at the end.
    LogCapture log;
    const auto entries = RecordingList::scan (parent, writing);

    // Stops here on a mismatch because the loop indexes entries by case. An equal count also shows
    // that "i no meta" and "j.part" were left out.
    ASSERT_EQ (entries.size(), std::size (cases));
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[std::size (cases) - 1 - i]; // newest (last folder name) first
        const auto& entry = entries[i];
        SCOPED_TRACE (c.folder);
        EXPECT_EQ (entry.folder, parent.getChildFile (c.folder));
        EXPECT_EQ (entry.state, c.state);
        EXPECT_EQ (RecordingList::detailLine (entry), c.detail);
        EXPECT_EQ (RecordingList::canLoad (entry), c.load);
        EXPECT_EQ (RecordingList::canSend (entry), c.send);
        EXPECT_EQ (RecordingList::canDelete (entry), c.remove);
        // The refusal is about sending, so "d left" has one although it can be loaded.
        EXPECT_EQ (RecordingList::refusal (entry).isEmpty(), c.send);
        if (c.state == RecordingState::unreadable)
        {
            // Named by its folder, and standard error still says so too.
            EXPECT_EQ (entry.song, c.folder);
            // The problem text is a bare clause that the row, the refusal and the log line each
            // wrap in their own sentence.
            EXPECT_EQ (RecordingList::refusal (entry),
                       juce::String (c.folder).quoted() + " can't be read: its meta.json " + entry.problem + ".");
            EXPECT_TRUE (log.lines().contains ("Skipped " + entry.folder.getFullPathName() + ": its meta.json " +
                                               entry.problem + "."));
        }
    }
}
