/*
 * Checks how the recordings panel treats a recording whose meta.json can't be read or says it
 * isn't finished. Both tests put recordings on disk first, open the panel with makePanel, then
 * select one row at a time and compare its state, its buttons and the status text. Sends land in a
 * local array and loads in player.loads, so a refused action can be shown to have had no effect.
 * Each test ends on a usable recording, which shows that a refusal concerns one recording and not
 * the whole panel.
 */
#include <gtest/gtest.h>

#include "RecordingsPanelFixture.h"
#include "support/GuiTestHelpers.h"
#include "support/LogCapture.h"
#include "support/WidgetTestHelpers.h"

using namespace corvala;
using namespace tambrel::test;

TEST_F (RecordingsPanelTest, AReceivedMetaFileThatIsHostileIsShownAsUnreadableWithALogLine)
{
    // A host sends a recording's files as they are: each of these once ended the program as soon
    // as the list was built (deep nesting), or read a wrapped length.
    const auto deep = std::string (200000, '[') + std::string (200000, ']');
    // The text in why is the tail of the log line, of the row's detail and of the status message,
    // so one entry checks all three. The other fields give the folder to create and the raw text
    // of its meta.json.
    const struct
    {
        const char* folder;
        juce::String meta;
        const char* why;
    } hostile[] = {
        { "deep", "{\"song\": \"Deep\", \"tracks\": " + juce::String (deep) + "}", "nests deeper than 32 levels" },
        { "huge length", R"({"song": "Huge", "sampleRate": 44100, "lengthSamples": 1844674407370955261600000})",
          "holds a number too long to read" },
        { "bare array", R"([{"song": "Array", "tracks": []}])", "is not a JSON object" },
    };
    for (const auto& h : hostile)
        makeRecordingWithMeta (h.folder, h.meta);
    const auto good = makeRecording ("good", "Good", "2024-05-01 20:00", 44100.0, 4410, oneTrack);

    // The capture has to start before makePanel, because the lines looked for below are logged
    // while the panel reads the folders.
    LogCapture log;
    auto options = player.makeOptions();
    juce::Array<juce::File> sent;
    options.sendRecording = [&sent] (const juce::File& f, const juce::String&, juce::Component&) { sent.add (f); };
    auto& p = makePanel (std::move (options));

    // Three bad recordings and one good one give four entries: a bad one keeps its row instead of
    // being dropped from the list.
    ASSERT_EQ (p.entries.size(), std::size (hostile) + 1);
    for (const auto& h : hostile)
    {
        SCOPED_TRACE (h.folder);
        const auto folder = getRecordingsFolder().getChildFile (h.folder);
        const auto line = "Skipped " + folder.getFullPathName() + ": its meta.json " + h.why + ".";
        EXPECT_TRUE (log.lines().contains (line)) << line;

        // Its row says why, and it is neither loaded nor sent; it can be deleted.
        ASSERT_TRUE (selectRecording (p, folder));
        const auto& entry = p.entries[(size_t) p.list.getSelectedRow()];
        EXPECT_EQ (entry.state, RecordingState::unreadable);
        EXPECT_EQ (RecordingList::detailLine (entry), juce::String ("Can't be read: its meta.json ") + h.why);
        EXPECT_FALSE (p.loadButton.isEnabled());
        EXPECT_FALSE (p.sendButton.isEnabled());
        EXPECT_TRUE (p.deleteButton.isEnabled());
        p.loadClicked(); // a double click on the row
        // The message names the folder and not the song in the meta file, so the first case reads
        // "deep" and not "Deep".
        EXPECT_EQ (p.statusLabel.getText(),
                   "\"" + juce::String (h.folder) + "\" can't be read: its meta.json " + h.why + ".");
        EXPECT_EQ (statusColour (p), juce::Colour (palette::error));
    }
    EXPECT_TRUE (player.loads.empty());
    EXPECT_TRUE (sent.isEmpty());
    ASSERT_TRUE (selectRecording (p, good));
    EXPECT_TRUE (p.loadButton.isEnabled());
    EXPECT_TRUE (p.sendButton.isEnabled());
    saveShot (p, "recordings-unreadable");
}

TEST_F (RecordingsPanelTest, ARecordingBeingWrittenIsShownSoAndUsableOnlyOnceWhole)
{
    const auto folder = makeRecording ("Song_2024-05-01_20-00-00", "Song", "2024-05-01 20:00", 44100.0, 4410, oneTrack);
    // The flag goes into the parsed object that meta refers to, so the same meta can be written to
    // both folders below. Both then carry the song "Song", and only their folders tell them apart.
    auto meta = juce::JSON::parse (folder.getChildFile ("meta.json"));
    meta.getDynamicObject()->setProperty (recordingfiles::incompleteKey, true);
    ASSERT_TRUE (writeJsonFile (folder.getChildFile ("meta.json"), meta));
    const auto left = makeRecording ("Left_2024-05-02_20-00-00", "Left", "2024-05-02 20:00", 44100.0, 4410, oneTrack);
    ASSERT_TRUE (writeJsonFile (left.getChildFile ("meta.json"), meta));

    bool writing = true;
    auto options = player.makeOptions();
    // Both folders hold the same unfinished meta, so this callback alone separates beingWritten
    // from incomplete. It reads writing by reference, which lets the test end the recording later
    // without making a new panel.
    options.isBeingWritten = [&] (const juce::File& f) { return writing && f == folder; };
    juce::Array<juce::File> sent;
    options.sendRecording = [&sent] (const juce::File& f, const juce::String&, juce::Component&) { sent.add (f); };
    auto& p = makePanel (std::move (options));
    ASSERT_EQ (p.entries.size(), 2u);
    // Looks through the entries afresh on each call, so it can be polled while the list changes. A
    // folder that isn't listed gives unreadable, a state none of the checks below accepts.
    const auto stateOf = [&p] (const juce::File& f)
    {
        for (const auto& entry : p.entries)
            if (entry.folder == f)
                return entry.state;
        return RecordingState::unreadable;
    };

    // The one left by an earlier run ("Quit anyway"): heard and deleted, never sent.
    ASSERT_TRUE (selectRecording (p, left));
    EXPECT_EQ (stateOf (left), RecordingState::incomplete);
    EXPECT_TRUE (p.loadButton.isEnabled());
    EXPECT_TRUE (p.deleteButton.isEnabled());
    EXPECT_FALSE (p.sendButton.isEnabled());

    // The one being written: nothing but looking at it.
    ASSERT_TRUE (selectRecording (p, folder));
    EXPECT_EQ (stateOf (folder), RecordingState::beingWritten);
    EXPECT_FALSE (p.loadButton.isEnabled());
    EXPECT_FALSE (p.deleteButton.isEnabled());
    EXPECT_FALSE (p.sendButton.isEnabled());
    saveShot (p, "recordings-being-written");
    p.loadClicked();
    EXPECT_EQ (p.statusLabel.getText(), "\"Song\" is still being written - wait until it is finished.");
    // Called directly, since the button is disabled here: the handler has to refuse by itself.
    p.sendButton.onClick();
    EXPECT_TRUE (sent.isEmpty());
    // A delete agreed to on an older view of the list looks again before it deletes.
    auto stale = p.entries[(size_t) p.list.getSelectedRow()];
    stale.state = RecordingState::whole;
    p.deleteConfirmed (stale);
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (p.statusLabel.getText(), "\"Song\" is still being written - wait until it is finished.");
    EXPECT_TRUE (player.loads.empty());

    // Whole at last: the window notices by itself.
    ASSERT_TRUE (recordingfiles::writeMeta (
        folder, "Song", 44100.0, 4410,
        juce::Array<juce::var> (meta["tracks"].getArray()->getRawDataPointer(), meta["tracks"].size())));
    writing = false;
    // Nothing here asks the panel to refresh; the wait only runs the message loop until the entry
    // turns whole.
    ASSERT_TRUE (pumpUntil ([&] { return stateOf (folder) == RecordingState::whole; }));
    ASSERT_TRUE (selectRecording (p, folder));
    EXPECT_TRUE (p.loadButton.isEnabled());
    EXPECT_TRUE (p.deleteButton.isEnabled());
    EXPECT_TRUE (p.sendButton.isEnabled());
    clickAndWait (p.sendButton);
    // Exactly one entry, so the refused send further up left nothing behind.
    EXPECT_EQ (sent, juce::Array<juce::File>{ folder });
    EXPECT_TRUE (loadRecording (p, player, folder));
}
