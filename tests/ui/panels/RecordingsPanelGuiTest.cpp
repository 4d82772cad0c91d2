/*
 * Drives a real panel against FakePlayer and checks the list, loading, transport, deletion, folder
 * opening and the send and receive modes. Tests write recording folders to disk first, because the
 * panel reads them when it is built and again on refresh. They then click buttons or call the
 * handlers directly, and pump the message loop until the effect shows. A load finishes some time
 * after its click, so checks on the player and the strips come after such a wait. Two plain tests
 * check static helpers and need no panel.
 */
#include <gtest/gtest.h>

#include "RecordingsPanelFixture.h"
#include "support/GuiTestHelpers.h"
#include "support/WidgetTestHelpers.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
/** The visible modal dialog, once it is up. */
juce::AlertWindow* waitForAlert()
{
    juce::AlertWindow* alert = nullptr;
    // The result of the wait is not used: alert stays null when the time runs out or when the
    // modal component is not an AlertWindow, and the caller checks for that.
    pumpUntil (
        [&]
        {
            auto* modal = juce::Component::getCurrentlyModalComponent();
            alert = dynamic_cast<juce::AlertWindow*> (modal);
            return alert != nullptr;
        },
        5000);
    return alert;
}

void clickAlertButton (juce::AlertWindow& alert, const juce::String& text)
{
    // Searches the direct children of the alert. A missing button is recorded as a failure without
    // stopping the test that called.
    for (auto* child : alert.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child);
            button != nullptr && button->getButtonText() == text)
            return clickAndWait (*button);
    ADD_FAILURE() << "no button " << text;
}
} // namespace

TEST_F (RecordingsPanelTest, ListsRecordingsByFolderNameNewestFirstAndHidesWhatIsNotARecording)
{
    // 4800 samples at 48000 Hz last 0.1 seconds, as do the 4410 at 44100 Hz below, so both
    // recordings expect the same duration from different rates.
    makeRecording ("Song_2024-05-01_20-00-00", "Song", "2024-05-01 20:00", 48000.0, 4800,
                   { { "stem_01_A.wav", "A", "stem" }, { "take_b.wav", "B", "musician" } });
    const auto second = makeRecording ("Song_2024-05-02_20-00-00", "Song", "2024-05-02 20:00", 44100.0, 4410, oneTrack);
    // Complete apart from its name: the suffix is what keeps it out of the expected rows, here in
    // upper case.
    makeRecording ("Half.PART", "Half", "", 44100.0, 4410, oneTrack);
    // Without a song the folder name stands in as the title. 2910600 samples at 44100 Hz make 66
    // seconds. The empty track objects count towards the three tracks shown, though readTracks
    // would drop them for naming no file.
    makeRecordingWithMeta ("abc", R"({"lengthSamples": 2910600, "tracks": [{}, {}, {}]})");
    // Differs from the folder above only in case, so the test needs a file system that tells the
    // two apart.
    makeRecordingWithMeta ("ABC", R"({"song": "Upper", "date": "d", "sampleRate": 0, "lengthSamples": 44100})");
    makeRecordingWithMeta ("no meta", "");
    makeRecordingWithMeta ("array meta", "[1, 2]");
    makeRecordingWithMeta ("broken meta", "{\"song\": ");
    // An object where the track array belongs counts as no tracks, but the recording still rates
    // as whole, not as unreadable.
    makeRecordingWithMeta ("zz no tracks", R"({"song": "Empty", "tracks": {"file": "x.wav"}})");
    ASSERT_TRUE (getRecordingsFolder().getChildFile ("loose.wav").replaceWithText ("not a folder"));

    auto& p = makePanel (player.makeOptions());

    // A meta.json that is refused still shows its folder, saying so; one that is missing does not.
    const struct
    {
        // The rows run in descending order of folder name with case respected: lower case ranks
        // above upper, so "abc" comes before the "Song_" folders and "ABC" comes last. The date in
        // meta.json plays no part in the order.
        juce::String folder, song, date;
        int trackCount;
        double seconds;
        RecordingState state;
    } expected[] = {
        { "zz no tracks", "Empty", "", 0, 0.0, RecordingState::whole },
        { "broken meta", "broken meta", "", 0, 0.0, RecordingState::unreadable },
        { "array meta", "array meta", "", 0, 0.0, RecordingState::unreadable },
        { "abc", "abc", "", 3, 66.0, RecordingState::whole }, // no rate: counted at 44100 Hz
        { "Song_2024-05-02_20-00-00", "Song", "2024-05-02 20:00", 1, 0.1, RecordingState::whole },
        { "Song_2024-05-01_20-00-00", "Song", "2024-05-01 20:00", 2, 0.1, RecordingState::whole },
        { "ABC", "Upper", "d", 0, 0.0, RecordingState::whole }, // a rate of 0 gives no duration
    };
    // Has to stop the test on a mismatch, since the loop below indexes the entries by expected
    // row.
    ASSERT_EQ (p.entries.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& entry = p.entries[i];
        EXPECT_EQ (entry.folder.getFileName(), expected[i].folder) << i;
        EXPECT_EQ (entry.song, expected[i].song) << i;
        EXPECT_EQ (entry.date, expected[i].date) << i;
        EXPECT_EQ (entry.trackCount, expected[i].trackCount) << i;
        EXPECT_NEAR (entry.seconds, expected[i].seconds, 1e-9) << i;
        EXPECT_EQ (entry.state, expected[i].state) << i;
    }
    EXPECT_EQ (p.getNumRows(), 7);
    // The top row is selected without a click, so Load and Delete are usable at once, while Play
    // and Export stay disabled until something is loaded.
    EXPECT_EQ (p.list.getSelectedRow(), 0);
    EXPECT_TRUE (p.loadButton.isEnabled());
    EXPECT_TRUE (p.deleteButton.isEnabled());
    EXPECT_FALSE (p.playButton.isEnabled());
    EXPECT_FALSE (p.exportButton.isEnabled());

    // A recording that arrives later shows up on refresh, sorted in above the selected one: the
    // selection stays with its recording, not with its row.
    ASSERT_TRUE (selectRecording (p, second));
    // Four rows stand above it: "zz no tracks", "broken meta", "array meta" and "abc".
    EXPECT_EQ (p.list.getSelectedRow(), 4);
    makeRecording ("Song_2024-05-03_20-00-00", "Song", "2024-05-03 20:00", 44100.0, 4410, oneTrack);
    clickAndWait (p.refreshButton);
    EXPECT_EQ (p.entries.size(), 8u);
    // The 05-03 folder sorts just above 05-02 and takes row 4, which pushes the selected recording
    // down to row 5.
    EXPECT_EQ (p.entries[4].folder.getFileName(), "Song_2024-05-03_20-00-00");
    EXPECT_EQ (p.list.getSelectedRow(), 5);
    EXPECT_EQ (p.entries[5].folder.getFileName(), "Song_2024-05-02_20-00-00");

    // The selected recording vanishes from the folder: the newest is selected.
    ASSERT_TRUE (p.entries[5].folder.deleteRecursively());
    clickAndWait (p.refreshButton);
    EXPECT_EQ (p.entries.size(), 7u);
    EXPECT_EQ (p.list.getSelectedRow(), 0);

    // A listed recording without tracks cannot be loaded.
    p.list.selectRow (0);
    // Row 0 is "zz no tracks". The status is read without pumping the loop, so the refusal has to
    // happen inside the call, before any decoding starts.
    p.loadClicked();
    EXPECT_EQ (p.statusLabel.getText(), "This recording has no stems.");
    EXPECT_EQ (statusColour (p), juce::Colour (palette::error));
    EXPECT_TRUE (player.loads.empty());
}

TEST (RecordingsPanelTimeTest, FormatsMinutesAndSeconds)
{
    // Fractions are cut off, not rounded, so 59.9 stays at 0:59. Minutes do not carry into hours:
    // 3725.4 seconds are 62 * 60 + 5, shown as 62:05. Negative and NaN input both give 0:00.
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = { { 0.0, "0:00" },     { 0.99, "0:00" }, { 59.9, "0:59" },         { 60.0, "1:00" },
                  { 3725.4, "62:05" }, { -3.0, "0:00" }, { std::nan (""), "0:00" } };
    for (const auto& c : cases)
        EXPECT_EQ (RecordingsPanel::formatTime (c.seconds), c.text) << c.seconds;
}

TEST (RecordingsPanelTracksTest, ReadsTracksWithDefaultsAndKeepsThemInsideTheFolder)
{
    const auto meta = juce::JSON::parse (R"({"tracks": [
        {"file": "stem_01_Bass.wav", "name": "Bass", "kind": "stem", "gainDb": -6.5, "mute": true,
         "fx": [{"type": "lowcut", "freq": 200}]},
        {"file": "take_x.wav"},
        {"file": "", "name": "no file"},
        {"name": "no file either"},
        {"file": "../../secrets.wav"},
        {"file": "sub/take.wav"},
        {"file": "..\\up.wav"},
        {"file": ".."},
        {"file": "old.wav", "fx": {"low": 3.0, "mid": 0.0, "high": 0.0, "reverb": 0.2}}
    ]})");
    const auto tracks = RecordingsPanel::readTracks (meta);
    // Nine entries go in and three come out: Bass, take_x and old. The others have an empty or
    // missing file, or a name that holds a separator or is "..". Even sub/take.wav is dropped,
    // although it would stay below the folder: a track has to be a plain file name.
    ASSERT_EQ (tracks.size(), 3u);

    EXPECT_EQ (tracks[0].file, "stem_01_Bass.wav");
    EXPECT_EQ (tracks[0].name, "Bass");
    EXPECT_FLOAT_EQ (tracks[0].gainDb, -6.5f);
    EXPECT_TRUE (tracks[0].mute);
    ASSERT_EQ (tracks[0].fx.size(), 1u);
    EXPECT_EQ (tracks[0].fx[0].type, "lowcut");
    EXPECT_FLOAT_EQ (tracks[0].fx[0].getParam ("freq"), 200.0f);

    EXPECT_EQ (tracks[1].file, "take_x.wav");
    // A missing name stays empty instead of being made up from the file name, whereas a missing
    // kind becomes "stem".
    EXPECT_EQ (tracks[1].name, "");
    EXPECT_EQ (tracks[1].kind, "stem");
    EXPECT_FLOAT_EQ (tracks[1].gainDb, 0.0f);
    EXPECT_FALSE (tracks[1].mute);
    EXPECT_TRUE (tracks[1].fx.empty());

    // The low, mid and high values together become one eq effect, and the reverb amount becomes a
    // second one.
    ASSERT_EQ (tracks[2].fx.size(), 2u); // the older object form
    EXPECT_EQ (tracks[2].fx[0].type, "eq");
    EXPECT_EQ (tracks[2].fx[1].type, "reverb");

    EXPECT_TRUE (RecordingsPanel::readTracks (juce::JSON::parse (R"({"tracks": 3})")).empty());
}

TEST_F (RecordingsPanelTest, LoadsTheTracksIntoThePlayerAtTheDeviceRateWithAStripEach)
{
    FxSettings lowCut{ makeDefaultFxEffect ("lowcut") };
    const auto folder = makeRecording (
        "Jam_2024-06-01_21-00-00", "Jam", "2024-06-01 21:00", 44100.0, 4410,
        { { "stem_01_Drums.wav", "Drums", "stem", 2, "sine 440", "vol 0.5", -6.0f, false, fxSettingsToVar (lowCut) },
          { "take_alice.wav", "alice", "musician", 1, "sine 660", "vol 0.5", 0.0f, true },
          { "take_host.wav", "Host Guitar", "host", 2 },
          { "other.wav", "Other", "synth", 1 } });
    // Differs from the recording's 44100 Hz on purpose, so that the stems have to be resampled.
    player.deviceRate = 48000.0;
    player.length = 12.5;
    auto& p = makePanel (player.makeOptions());
    int playerChanges = 0;
    p.onPlayerChanged = [&] { ++playerChanges; };

    ASSERT_TRUE (selectRecording (p, folder));
    p.loadButton.triggerClick();
    // The loading text is a passing state, so it gets a wait of its own and is checked, together
    // with the disabled button, before the loop is pumped again.
    ASSERT_TRUE (pumpUntil ([&] { return p.statusLabel.getText().startsWith ("Loading"); }, 5000));
    EXPECT_EQ (p.statusLabel.getText(), "Loading \"Jam\"...");
    EXPECT_FALSE (p.loadButton.isEnabled());
    ASSERT_TRUE (pumpUntil ([&] { return !player.loads.empty(); }, 20000));

    const auto& load = player.loads[0];
    EXPECT_EQ (load.id, "Recording: Jam (2024-06-01 21:00)");
    EXPECT_EQ (load.song, "Jam");
    // Rate and length are passed on as the recording states them, although the audio in the stems
    // has already been converted to the device rate.
    EXPECT_EQ (load.sampleRate, 44100.0);
    EXPECT_EQ (load.lengthSamples, 4410);
    const struct
    {
        // The info text comes from the track's kind: stem shows as Backing, musician as Musician
        // and host as Host. A kind the panel does not know, such as synth, is shown unchanged.
        const char *name, *info;
        int channels;
        float gainDb;
        bool mute;
    } expected[] = {
        { "Drums", "Backing", 2, -6.0f, false },
        { "alice", "Musician", 1, 0.0f, true },
        { "Host Guitar", "Host", 2, 0.0f, false },
        { "Other", "synth", 1, 0.0f, false },
    };
    ASSERT_EQ (load.stems.size(), std::size (expected));
    ASSERT_EQ (p.strips.size(), (int) std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        EXPECT_EQ (load.stems[i].name, expected[i].name);
        EXPECT_EQ (load.stems[i].audio.getNumChannels(), expected[i].channels) << i;
        // 4410 samples at 44100 Hz last 0.1 seconds, which is 4800 samples at 48000 Hz. The
        // tolerance of two leaves room for rounding at the ends.
        EXPECT_NEAR (load.stems[i].audio.getNumSamples(), 4800, 2) << "decoded at the device rate";

        auto* strip = p.strips[(int) i];
        EXPECT_EQ (strip->nameLabel.getText(), expected[i].name);
        EXPECT_EQ (strip->infoLabel.getText(), expected[i].info);
        EXPECT_NEAR (strip->gainSlider.getValue(), expected[i].gainDb, 0.05);
        EXPECT_EQ (strip->muteButton.getToggleState(), expected[i].mute);
        EXPECT_TRUE (strip->fxButton.isVisible());
        EXPECT_TRUE (p.stripsHolder.isParentOf (strip));
        EXPECT_GT (strip->getWidth(), 100);
        // Strips are stacked 38 pixels apart in track order, so the fourth starts at 114.
        EXPECT_EQ (strip->getY(), 38 * (int) i);
    }
    // Gain and mute are sent for each track in order, even at 0 dB and unmuted, so the player ends
    // up with this recording's mix whatever it held before.
    EXPECT_EQ (player.gains,
               (std::vector<std::pair<int, float>>{ { 0, -6.0f }, { 1, 0.0f }, { 2, 0.0f }, { 3, 0.0f } }));
    EXPECT_EQ (player.mutes,
               (std::vector<std::pair<int, bool>>{ { 0, false }, { 1, true }, { 2, false }, { 3, false } }));
    ASSERT_EQ (player.chains.size(), 4u);
    EXPECT_EQ (player.chains[0].second, lowCut);

    EXPECT_EQ (p.loadedLabel.getText(), "Jam  (2024-06-01 21:00)");
    EXPECT_EQ (p.statusLabel.getText(), "Loaded - press Play, adjust the stems, then export.");
    EXPECT_EQ (statusColour (p), juce::Colour (palette::ok));
    EXPECT_EQ (playerChanges, 1);
    // Comes from the player's getLength hook, not from the recording, which lasts just 0.1
    // seconds.
    EXPECT_EQ (p.positionSlider.getMaximum(), 12.5);
    EXPECT_TRUE (p.loadButton.isEnabled());
    EXPECT_TRUE (p.playButton.isEnabled());
    EXPECT_TRUE (p.exportButton.isEnabled());

    // The strips report the user's changes to the player and keep them for the export.
    p.strips[2]->gainSlider.setValue (-3.0, juce::sendNotificationSync);
    // Drums was loaded unmuted, so one click mutes it.
    clickAndWait (p.strips[0]->muteButton);
    p.strips[3]->setFx (lowCut);
    EXPECT_EQ (player.gains.back(), (std::pair<int, float> (2, -3.0f)));
    EXPECT_EQ (player.mutes.back(), (std::pair<int, bool> (0, true)));
    EXPECT_EQ (player.chains.back().first, 3);
    EXPECT_FLOAT_EQ (p.trackGainsDb[2], -3.0f);
    EXPECT_EQ (p.trackMutes[0], 1);
    EXPECT_EQ (p.trackFx[3], lowCut);
}

TEST_F (RecordingsPanelTest, RefusedAndFailedLoadsSayWhyAndKeepWhatIsLoaded)
{
    const auto good = makeRecording ("a good", "Good", "1", 44100.0, 4410, oneTrack);
    const auto other = makeRecording ("b other", "Other", "2", 44100.0, 4410, oneTrack);
    const auto broken = makeRecording ("c broken", "Broken", "3", 44100.0, 4410, oneTrack);
    // Overwritten after the recording was made: meta.json stays valid, so the recording is listed
    // and has a track, and the load fails only once it tries to decode.
    ASSERT_TRUE (broken.getChildFile ("stem_01_Drums.wav").replaceWithText ("not audio"));
    auto& p = makePanel (player.makeOptions());
    ASSERT_TRUE (loadRecording (p, player, good));
    const auto loadedId = p.loadedId;

    // Each case sets all four switches of the fake, so a refusal set up by one case does not carry
    // over to the next. A device rate of 0 is how the panel learns that no device is active.
    const struct
    {
        const char* what;
        juce::File folder;
        bool free;
        double rate;
        juce::String refuse;
        bool refuseSilently;
        juce::String status;
        juce::uint32 colour;
        bool statusIsPrefix;
    } cases[] = {
        { "jam running",
          other,
          false,
          44100.0,
          {},
          false,
          "A jam is running - stop it before loading a recording.",
          palette::warning,
          false },
        { "no device",
          other,
          true,
          0.0,
          {},
          false,
          "No audio device active - check Settings > Audio.",
          palette::error,
          false },
        { "undecodable", broken, true, 44100.0, {}, false, "Load failed: ", palette::error, true },
        { "player refuses", other, true, 44100.0, "The player is busy.", false, "Load failed: The player is busy.",
          palette::error, false },
        { "player refuses without a reason",
          other,
          true,
          44100.0,
          {},
          true,
          "Load failed: the player did not take the recording.",
          palette::error,
          false },
    };
    for (const auto& c : cases)
    {
        player.free = c.free;
        player.deviceRate = c.rate;
        player.refuseWith = c.refuse;
        player.refuseSilently = c.refuseSilently;
        ASSERT_TRUE (selectRecording (p, c.folder));
        p.loadClicked();
        // Relies on loadClicked changing the status before it returns; otherwise the text left by
        // the case before would end this wait too early. Cases refused at once have nothing to
        // wait for.
        pumpUntil ([&] { return !p.statusLabel.getText().startsWith ("Loading"); }, 20000);

        if (c.statusIsPrefix)
            EXPECT_TRUE (p.statusLabel.getText().startsWith (c.status)) << c.what << ": " << p.statusLabel.getText();
        else
            EXPECT_EQ (p.statusLabel.getText(), c.status) << c.what;
        EXPECT_EQ (statusColour (p), juce::Colour (c.colour)) << c.what;
        // The fake records a load only when it accepts it, so the count stays at the one good load
        // made before the loop.
        EXPECT_EQ (player.loads.size(), 1u) << c.what;
        EXPECT_EQ (p.loadedId, loadedId) << c.what;
        EXPECT_EQ (p.loadedFolder, good) << c.what;
        EXPECT_EQ (p.strips.size(), 1) << c.what;
    }
}

TEST_F (RecordingsPanelTest, TransportFollowsThePlayerAndTheTimerNeverSeeks)
{
    const auto folder = makeRecording ("song", "Song", "now", 44100.0, 4410,
                                       { { "a.wav", "A", "stem" }, { "b.wav", "B", "musician", 1 } });
    player.length = 10.0;
    auto& p = makePanel (player.makeOptions());

    // Nothing loaded: the transport does nothing.
    p.playClicked();
    p.stopClicked();
    EXPECT_EQ (player.plays + player.stops, 0);

    ASSERT_TRUE (loadRecording (p, player, folder));
    clickAndWait (p.playButton);
    EXPECT_EQ (player.plays, 1);
    // The fake does not move on its own: position and level are set by hand, and the panel's timer
    // has to fetch them.
    player.position = 2.5;
    player.level = 0.8f;
    ASSERT_TRUE (pumpUntil ([&] { return p.playButton.getButtonText() == "Pause"; }, 5000));
    // 2.5 seconds read as 0:02 in the label, while the slider below keeps the exact value.
    ASSERT_TRUE (pumpUntil ([&] { return p.positionLabel.getText() == "0:02 / 0:10"; }, 5000));
    EXPECT_DOUBLE_EQ (p.positionSlider.getValue(), 2.5);
    // The fake reports 0.8 for whichever track is asked. The check wants just over half, so it
    // does not depend on the meter showing the exact level.
    ASSERT_TRUE (pumpUntil ([&] { return p.strips[1]->meter.getLevel() > 0.5f; }, 5000));

    clickAndWait (p.playButton);
    EXPECT_EQ (player.pauses, 1);
    ASSERT_TRUE (pumpUntil ([&] { return p.playButton.getButtonText() == "Play"; }, 5000));
    clickAndWait (p.stopButton);
    EXPECT_EQ (player.stops, 1);

    // A value change that does not come from the user's drag does not seek.
    p.positionSlider.setValue (7.0, juce::sendNotificationSync);
    EXPECT_TRUE (player.seeks.empty());

    // Another owner took the player: the transport stops answering.
    player.loadedId = "Song preview";
    // This click may arrive before the timer has disabled the button, so the handler must check
    // ownership itself.
    clickAndWait (p.playButton);
    EXPECT_EQ (player.plays, 1);
    ASSERT_TRUE (pumpUntil ([&] { return !p.playButton.isEnabled(); }, 5000));
}

TEST_F (RecordingsPanelTest, DeleteAsksFirstAndEmptiesThePlayerWhenItHeldTheRecording)
{
    const auto keep = makeRecording ("a keep", "Keep", "1", 44100.0, 4410, oneTrack);
    const auto doomed = makeRecording ("b doomed", "Doomed", "2024-01-01", 44100.0, 4410, oneTrack);
    auto& p = makePanel (player.makeOptions());
    // The confirmation is a real dialog and not a stub, so the panel is shown as a window of its
    // own for this test and taken off the desktop at the end.
    p.addToDesktop (0);
    p.setVisible (true);
    int playerChanges = 0;
    p.onPlayerChanged = [&] { ++playerChanges; };
    ASSERT_TRUE (loadRecording (p, player, doomed));
    EXPECT_EQ (playerChanges, 1);

    // Cancel comes first: had it deleted the recording, selectRecording would fail in the second
    // round. The dialog's answer is handled from the message loop, hence the short pump after each
    // click.
    for (const auto* answer : { "Cancel", "OK" })
    {
        ASSERT_TRUE (selectRecording (p, doomed));
        p.deleteClicked();
        auto* alert = waitForAlert();
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "Delete recording");
        clickAlertButton (*alert, answer);
        pumpFor (50);
    }

    EXPECT_FALSE (doomed.exists());
    EXPECT_TRUE (keep.exists());
    EXPECT_EQ (player.unloads, 1);
    // One change for the load and one for the unload; the cancelled round adds none.
    EXPECT_EQ (playerChanges, 2);
    EXPECT_EQ (p.loadedLabel.getText(), "No recording loaded");
    EXPECT_TRUE (p.loadedId.isEmpty());
    EXPECT_EQ (p.loadedFolder, juce::File());
    EXPECT_EQ (p.strips.size(), 0);
    EXPECT_FALSE (p.exportButton.isEnabled());
    ASSERT_EQ (p.entries.size(), 1u);
    EXPECT_EQ (p.entries[0].folder, keep);

    // Deleting a recording that is not loaded leaves the player alone.
    ASSERT_TRUE (selectRecording (p, keep));
    // The step behind the dialog, called directly, so it deletes without asking.
    p.deleteConfirmed (p.entries[0]);
    EXPECT_FALSE (keep.exists());
    EXPECT_EQ (player.unloads, 1);
    EXPECT_TRUE (p.entries.empty());
    EXPECT_FALSE (p.deleteButton.isEnabled());
    p.removeFromDesktop();
}

TEST_F (RecordingsPanelTest, DeleteStaysInsideTheRecordingsFolderAndDoesNotFollowLinks)
{
    const auto outside = makeTempFolder ("outside");
    ASSERT_TRUE (outside.getChildFile ("meta.json").replaceWithText (R"({"song": "Linked"})"));
    ASSERT_TRUE (outside.getChildFile ("precious.wav").replaceWithText ("keep me"));
    const auto link = getRecordingsFolder().getChildFile ("linked");
    // JUCE calls this on the target and passes the link to create; false means that an existing
    // file is not overwritten.
    ASSERT_TRUE (outside.createSymbolicLink (link, false));
    auto& p = makePanel (player.makeOptions());

    // A folder that is not (or no longer) in the recordings folder is refused.
    RecordingsPanel::RecordingEntry stranger{ outside, "Linked", "", 0, 0.0 };
    // The entry is built by hand, because the panel would not list a folder from outside. Its path
    // alone has to get it refused.
    p.deleteConfirmed (stranger);
    EXPECT_TRUE (outside.getChildFile ("precious.wav").existsAsFile());
    EXPECT_EQ (statusColour (p), juce::Colour (palette::error));

    // A link inside it is removed as a link: what it points to stays.
    ASSERT_EQ (p.entries.size(), 1u);
    // The title is read through the link, so a linked folder is listed like any other.
    EXPECT_EQ (p.entries[0].song, "Linked");
    p.deleteConfirmed (p.entries[0]);
    EXPECT_FALSE (link.exists());
    // exists() looks through a link, so one left dangling would pass the check above. This one
    // looks at the link itself.
    EXPECT_FALSE (link.isSymbolicLink());
    EXPECT_TRUE (outside.getChildFile ("precious.wav").existsAsFile());
    EXPECT_TRUE (p.entries.empty());
}

TEST_F (RecordingsPanelTest, OpenFolderRevealsTheSelectedRecordingElseTheRecordingsFolder)
{
    auto& p = makePanel (player.makeOptions());
    // There are no recordings yet, so nothing is selected and the recordings folder itself is
    // revealed.
    clickAndWait (p.openFolderButton);
    const auto folder = makeRecording ("one", "One", "", 44100.0, 4410, oneTrack);
    // The refresh selects the new recording, which is why the second click reveals it without a
    // selectRecording.
    p.refresh();
    clickAndWait (p.openFolderButton);
    ASSERT_EQ (p.revealed.size(), 2);
    EXPECT_EQ (p.revealed[0], getRecordingsFolder());
    EXPECT_EQ (p.revealed[1], folder);
}

TEST_F (RecordingsPanelTest, OpenFolderSaysWhereTheFolderIsWhenItCannotBeOpenedAndReapsTheOpener)
{
    // The real opener, found on a PATH of the test's making.
    RecordingsPanel p (player.makeOptions());
    // A plain RecordingsPanel, because the one from makePanel overrides revealFolder and would
    // never start a program.
    p.setSize (1100, 720);
    const auto folder = makeRecording ("one", "One", "", 44100.0, 4410, oneTrack);
    p.refresh();
    ASSERT_TRUE (selectRecording (p, folder));

    const auto bin = makeTempFolder ("bin");
    const auto opened = makeTempFolder ("opened").getChildFile ("argument.txt");
    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    const auto opener = [&] (const juce::String& script)
    {
        const auto file = bin.getChildFile ("xdg-open");
        // The line ending is given because JUCE writes \r\n by default, and the system would then
        // look for an interpreter whose name ends in \r. A failed ASSERT in here leaves just the
        // lambda, not the test.
        ASSERT_TRUE (file.replaceWithText ("#!/bin/sh\n" + script + "\n", false, false, "\n"));
        ASSERT_TRUE (file.setExecutePermission (true));
    };
    const auto byHand = " Open it by hand: " + folder.getFullPathName();
    const auto status = [&] { return p.statusLabel.getText(); };

    const struct
    {
        const char* label;
        const char* script; // nullptr: none installed
        juce::String message;
    } cases[] = {
        { "none installed", nullptr, "No program to open folders is installed (xdg-open)." + byHand },
        { "it fails", "echo \"$1\" > '%OUT%'; exit 3",
          "The folder could not be opened (xdg-open ended with code 3)." + byHand },
        { "it opens the folder", "echo \"$1\" > '%OUT%'", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Both files go before each case, so neither an old opener nor an old argument file can
        // make a later case pass.
        bin.getChildFile ("xdg-open").deleteFile();
        opened.deleteFile();
        if (c.script != nullptr)
            opener (juce::String (c.script).replace ("%OUT%", opened.getFullPathName()));
        // The test's folder becomes the whole PATH, so an xdg-open installed on the machine is not
        // found. The scripts still run, as /bin/sh is given in full and echo is built into the
        // shell.
        setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
        p.setStatus ("", false);
        clickAndWait (p.openFolderButton);
        // Restored right after the click, so the panel has to look up and start the opener while
        // the click is being handled.
        setenv ("PATH", oldPath.toRawUTF8(), 1);

        if (c.script != nullptr)
        {
            // The opener got the folder, ended, and was reaped: no zombie waits for the program's exit.
            EXPECT_TRUE (pumpUntil ([&] { return p.folderOpener.getNumRunning() == 0; }, 10000));
            // The script writes its first argument with echo, which adds the line break that trim
            // takes off.
            EXPECT_EQ (opened.loadFileAsString().trim(), folder.getFullPathName());
        }
        EXPECT_EQ (p.folderOpener.getNumRunning(), 0);
        // Nothing pumps the loop after the count has dropped to 0, so the message about exit code
        // 3 must be set by then. When the opener succeeds, the status stays empty as cleared
        // above.
        EXPECT_EQ (status(), c.message);
        if (c.message.isNotEmpty())
            EXPECT_EQ (p.statusLabel.findColour (juce::Label::textColourId), juce::Colour (palette::error));
    }
}

TEST_F (RecordingsPanelTest, TheHostSendsRecordingsAndTheMusicianReceivesThem)
{
    const auto folder = makeRecording ("one", "One", "", 44100.0, 4410, oneTrack);

    // The host's panel: "Send to..." hands the selected recording to the owner's menu.
    {
        // receiveMode is left at its default, which gives the host's side: the send button shows
        // and the auto-receive toggle does not.
        auto options = player.makeOptions();
        juce::Array<juce::File> sentFolders;
        juce::StringArray sentSongs;
        juce::Component* anchor = nullptr;
        options.sendRecording = [&] (const juce::File& f, const juce::String& song, juce::Component& a)
        {
            sentFolders.add (f);
            sentSongs.add (song);
            anchor = &a;
        };
        auto& p = makePanel (std::move (options));
        EXPECT_TRUE (p.sendButton.isVisible());
        EXPECT_FALSE (p.autoReceiveToggle.isVisible());
        EXPECT_TRUE (p.statusLabel.getText().startsWith ("Record a jam (enable \"Record\")"));
        clickAndWait (p.sendButton);
        ASSERT_EQ (sentFolders.size(), 1);
        EXPECT_EQ (sentFolders[0], folder);
        EXPECT_EQ (sentSongs[0], "One");
        // The owner gets the button itself, so it can place its menu next to it.
        EXPECT_EQ (anchor, &p.sendButton);
    }

    // The musician's panel: the auto-receive toggle starts from and reports to the owner.
    {
        auto options = player.makeOptions();
        juce::Array<bool> switched;
        options.receiveMode = true;
        options.getAutoReceive = [] { return true; };
        options.setAutoReceive = [&] (bool on) { switched.add (on); };
        auto& p = makePanel (std::move (options));
        EXPECT_FALSE (p.sendButton.isVisible());
        EXPECT_TRUE (p.autoReceiveToggle.isVisible());
        EXPECT_TRUE (p.autoReceiveToggle.getToggleState());
        EXPECT_EQ (p.statusLabel.getText(), "Recordings you receive from the host show up here.");
        clickAndWait (p.autoReceiveToggle);
        // The toggle starts switched on, so one click reports false. The single entry also shows
        // that taking over the initial state is not reported back to the owner as a change.
        EXPECT_EQ (switched, juce::Array<bool> ({ false }));
    }
}
