// The musician's player on the main page: the stem strips and the master strip as they are laid out
// and rebuilt, and the Recordings window sharing the one player with the songs and the jam.

#include <gtest/gtest.h>

#include "dsp/StemTrack.h"
#include "session/MusicianSessionRig.h"
#include "session/SongLoadRequests.h"
#include "support/GuiTestHelpers.h"
#include "support/WidgetTestHelpers.h"
#include "ui/musician/MusicianView.h"
#include "ui/panels/RecordingsPanelFixture.h"

namespace corvala
{
/** The tests' access to the player's controls. */
struct MusicianViewProbe
{
    MusicianView& v;

    MusicianSession& session() { return v.session; }
    PlayCaptureEngine& engine() { return v.engine; }
    juce::ListBox& hostList() { return v.hostSongList; }
    juce::Label& song() { return v.songLabel; }
    juce::TextButton& load() { return v.loadButton; }
    juce::TextButton& play() { return v.playButton; }
    juce::TextButton& stop() { return v.stopButton; }
    LevelMeter& backingMeter() { return v.backingMeter; }
    void tick() { v.timerCallback(); }
    ChannelStrip& master() { return v.masterStrip; }
    juce::OwnedArray<ChannelStrip>& stems() { return v.stemStrips; }
    juce::StringArray& stemIds() { return v.stemStripIds; }
    juce::Viewport& viewport() { return v.stripViewport; }
    juce::Component& content() { return v.stripContent; }
    RecordingsPanel& recordings() { return *v.recordingsPanel; }
    void songsChanged() { v.hostSongsChanged(); }
    void setJam (MusicianJamPhase phase) { v.session.jam.phase = phase; }
};
} // namespace corvala

using namespace corvala;
using namespace tambrel::test;

namespace
{
class PlayerViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto folder = makeTempFolder ("offered");
        trio = { { "st1", makeSoxFile (folder, { "bass.wav", 48000.0, 1, 9600, "sine 110" }) },
                 { "st2", makeSoxFile (folder, { "keys.wav", 48000.0, 1, 9600, "sine 330" }) },
                 { "st3", makeSoxFile (folder, { "drums.wav", 48000.0, 1, 9600, "sine 660" }) } };
        solo = { { "so1", makeSoxFile (folder, { "voice.wav", 48000.0, 1, 9600, "sine 220" }) } };

        const auto root = makeTempFolder ("musician");
        view = std::make_unique<MusicianView> (
            virtualDeviceOptions (root, systemClock(), VirtualDeviceSettings{ "Virtual Device", 48000.0, 480 }));
        view->setSize (1400, 900);
        view->addToDesktop (0);
        view->setVisible (true);
        probe = std::make_unique<MusicianViewProbe> (MusicianViewProbe{ *view });

        // Two downloaded songs of the host, complete on disk.
        auto& store = probe->session().getDownloads();
        store.mergeCatalog (juce::Array<juce::var>{ songEntry ("s1", "Blue Hour", 48000.0, trio),
                                                    songEntry ("s2", "Solo", 48000.0, solo) });
        for (const auto& [id, stems] : { std::pair ("s1", &trio), std::pair ("s2", &solo) })
            for (const auto& stem : *stems)
            {
                const auto target = store.stemFile (id, stem.id);
                ASSERT_TRUE (target.getParentDirectory().createDirectory());
                ASSERT_TRUE (stem.file.copyFileTo (target));
            }
        probe->songsChanged();
    }

    void TearDown() override
    {
        view.reset();
        getRecordingsFolder().deleteRecursively();
    }

    void selectHostSong (const juce::String& id)
    {
        const auto& list = probe->session().getDownloads().getSongs();
        for (int row = 0; row < list.size(); ++row)
            if (list.getReference (row).id == id)
                probe->hostList().selectRow (row);
    }

    /** Selects the host song, clicks "Load" and waits for the song in the engine. */
    bool loadHostSong (const juce::String& id)
    {
        selectHostSong (id);
        clickAndWait (probe->load());
        return pumpUntil ([&] { return probe->engine().getLoadedSongId() == id && probe->play().isEnabled(); });
    }

    /** Each strip's "name y" from the top, the master first when it shows. */
    juce::StringArray stack()
    {
        juce::StringArray out;
        if (probe->master().isVisible())
            out.add ("All stems " + juce::String (probe->master().getY()));
        for (auto* strip : probe->stems())
            out.add (strip->nameLabel.getText() + " " + juce::String (strip->getY()));
        return out;
    }

    /** Loads the recording through the Recordings window, as its "Load" does. */
    bool loadRecording (const juce::File& folder)
    {
        auto& panel = probe->recordings();
        panel.refresh();
        if (!selectRecording (panel, folder))
            return false;
        panel.loadClicked();
        return pumpUntil ([&] { return panel.loadedFolder == folder; }, 20000);
    }

    /** Saves the view as a picture when TAMBREL_SHOTS_DIR is set. */
    void shoot (const juce::String& name) { saveShot (*view, name); }

    std::vector<OfferedStem> trio, solo;
    std::unique_ptr<MusicianView> view;
    std::unique_ptr<MusicianViewProbe> probe;
};

juce::CallOutBox* openCallOut()
{
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (juce::Desktop::getInstance().getComponent (i)))
            if (box->isVisible())
                return box;
    return nullptr;
}
} // namespace

TEST_F (PlayerViewTest, OneStemStandsAloneAndSeveralStemsGetTheMasterAbove)
{
    selectHostSong ("s2");
    EXPECT_EQ (stack(), (juce::StringArray{ "voice 0" }));
    EXPECT_EQ (probe->stems()[0]->getHeight(), 30);
    EXPECT_EQ (probe->stems()[0]->infoLabel.getText(), "ok");
    EXPECT_EQ (probe->content().getHeight(), 34);

    selectHostSong ("s1");
    EXPECT_EQ (stack(), (juce::StringArray{ "All stems 0", "bass 34", "keys 68", "drums 102" }));
    EXPECT_EQ (probe->master().infoLabel.getText(), "master");
    EXPECT_EQ (probe->stemIds(), (juce::StringArray{ "st1", "st2", "st3" }));
    EXPECT_EQ (probe->content().getHeight(), 4 * 34);
    EXPECT_EQ (probe->content().getWidth(), probe->viewport().getWidth()) << "no scroll bar needed";
    for (auto* strip : probe->stems())
    {
        EXPECT_EQ (strip->getWidth(), probe->content().getWidth());
        EXPECT_TRUE (strip->fxButton.isVisible());
        EXPECT_FALSE (strip->fxButton.isEnabled()) << "not loaded: no chain to edit yet";
    }
    shoot ("19-player-selected-three-stems");

    // Loaded, the strips stay with the loaded song whatever is selected.
    ASSERT_TRUE (loadHostSong ("s1"));
    EXPECT_EQ (probe->song().getText(), "Blue Hour");
    EXPECT_TRUE (probe->stems()[0]->fxButton.isEnabled());
    selectHostSong ("s2");
    EXPECT_EQ (stack(), (juce::StringArray{ "All stems 0", "bass 34", "keys 68", "drums 102" }));

    // In a low viewport the strips scroll and leave room for the scroll bar.
    view->setSize (1400, 360);
    EXPECT_LT (probe->viewport().getHeight(), 4 * 34);
    EXPECT_EQ (probe->content().getWidth(), probe->viewport().getWidth() - 12);
}

TEST_F (PlayerViewTest, TheMasterOfAOneStemSongCannotStaySilenced)
{
    ASSERT_TRUE (loadHostSong ("s1"));
    ASSERT_TRUE (probe->master().isVisible());
    probe->master().gainSlider.setValue (-30.0, juce::sendNotificationSync);
    clickAndWait (probe->master().muteButton);
    EXPECT_TRUE (probe->engine().masterMute.load());

    ASSERT_TRUE (loadHostSong ("s2"));
    EXPECT_FALSE (probe->master().isVisible());
    EXPECT_FALSE (probe->engine().masterMute.load());
    EXPECT_FLOAT_EQ (probe->engine().masterGain.load(), 1.0f);

    // Shown again for the next song of several stems, at what the engine now does.
    ASSERT_TRUE (loadHostSong ("s1"));
    EXPECT_TRUE (probe->master().isVisible());
    EXPECT_FALSE (probe->master().muteButton.getToggleState());
    EXPECT_DOUBLE_EQ (probe->master().gainSlider.getValue(), 0.0);
}

TEST_F (PlayerViewTest, ARebuildClosesAnOpenEffectCallOut)
{
    ASSERT_TRUE (loadHostSong ("s1"));
    probe->stems()[1]->showFxEditor();
    ASSERT_TRUE (pumpUntil ([] { return openCallOut() != nullptr; }, 5000));

    probe->recordings().onPlayerChanged(); // as after a recording load: the strips are rebuilt
    EXPECT_TRUE (pumpUntil ([] { return openCallOut() == nullptr; }, 5000));
}

TEST_F (PlayerViewTest, TheRecordingsWindowChangesThePlayerOnlyWhileItHoldsItsRecording)
{
    const auto folder = makeRecording ("Jam_2024-06-01_2100", "Jam", "2024-06-01 21:00", 48000.0, 9600,
                                       { { "drums.wav", "Drums", "stem" }, { "alice.wav", "alice", "musician" } });
    auto& panel = probe->recordings();
    auto& engine = probe->engine();

    // Whatever took the player over since: an own song loaded on the main page, or a jam's backing.
    juce::String error;
    const auto ownId = probe->session().getLocalSongs().addSong ("Mine", { solo[0].file, trio[0].file }, error);
    ASSERT_TRUE (ownId.isNotEmpty()) << error;
    const std::function<void()> takeOvers[] = {
        [&]
        {
            probe->session().loadLocalSong (ownId);
            ASSERT_TRUE (pumpUntil ([&] { return engine.getLoadedSongId() == ownId; }));
        },
        [&]
        {
            auto song = asLibrarySong (*probe->session().getDownloads().findSong ("s1"));
            auto stems = std::vector<songloader::DecodedStem> (3);
            for (auto& stem : stems)
                stem.audio.setSize (2, 4800);
            ASSERT_TRUE (engine.loadStems (song, stems, error)) << error;
            probe->setJam (MusicianJamPhase::Running);
        },
    };

    for (const auto& takeOver : takeOvers)
    {
        ASSERT_TRUE (loadRecording (folder));
        const auto id = panel.loadedId;
        EXPECT_EQ (id, "Recording: Jam (2024-06-01 21:00)");
        EXPECT_EQ (probe->song().getText(), "Jam (recording)");
        EXPECT_TRUE (panel.options.isLoaded (id));
        EXPECT_FALSE (panel.options.isLoaded ("Recording: Jam (2024-06-02 21:00)"));
        EXPECT_TRUE (probe->play().isEnabled());

        // The main page's strips show the selected song meanwhile; the song line stays the recording's.
        selectHostSong ("s2");
        EXPECT_EQ (stack(), (juce::StringArray{ "voice 0" }));
        EXPECT_EQ (probe->song().getText(), "Jam (recording)");

        // Holding it, the window's strips remix it.
        panel.strips[0]->gainSlider.setValue (-6.0, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (engine.getStemGain (0), gainFromDb (-6.0f));

        takeOver();
        const auto holder = engine.getLoadedSongId();
        panel.strips[0]->gainSlider.setValue (-20.0, juce::sendNotificationSync);
        clickAndWait (panel.strips[1]->muteButton);
        EXPECT_FLOAT_EQ (engine.getStemGain (0), 1.0f) << holder;
        EXPECT_FALSE (engine.isStemMuted (1)) << holder;
        EXPECT_FLOAT_EQ (panel.trackGainsDb[0], -20.0f) << "kept for the export";

        // Deleting the recording it no longer holds leaves the player alone.
        panel.deleteConfirmed (RecordingsPanel::RecordingEntry{ folder, "Jam", "2024-06-01 21:00", 2, 0.2 });
        EXPECT_FALSE (folder.exists());
        EXPECT_EQ (engine.getLoadedSongId(), holder);
        EXPECT_TRUE (engine.isSongLoaded());
        EXPECT_EQ (panel.loadedLabel.getText(), "No recording loaded");

        probe->setJam (MusicianJamPhase::Idle);
        makeRecording ("Jam_2024-06-01_2100", "Jam", "2024-06-01 21:00", 48000.0, 9600,
                       { { "drums.wav", "Drums", "stem" }, { "alice.wav", "alice", "musician" } });
    }

    // Deleting the recording the player still holds empties it.
    ASSERT_TRUE (loadRecording (folder));
    panel.deleteConfirmed (RecordingsPanel::RecordingEntry{ folder, "Jam", "2024-06-01 21:00", 2, 0.2 });
    EXPECT_FALSE (engine.isSongLoaded());
    EXPECT_EQ (probe->song().getText(), "Solo") << "an empty player names the selected song";
    EXPECT_FALSE (probe->play().isEnabled());
    probe->hostList().deselectAllRows();
    EXPECT_EQ (probe->song().getText(), juce::String (MusicianSession::noSongText));
}

TEST_F (PlayerViewTest, MetersFollowTheStemsAndShowSilenceFromTheTickAfterTheSongStops)
{
    ASSERT_TRUE (loadHostSong ("s1"));
    auto& engine = probe->engine();
    auto* device = dynamic_cast<VirtualAudioDevice*> (engine.deviceManager.getCurrentAudioDevice());
    ASSERT_NE (device, nullptr);
    auto& stems = probe->stems();
    ASSERT_EQ (stems.size(), 3);
    clickAndWait (stems[1]->muteButton);
    stems[2]->gainSlider.setValue (-6.0, juce::sendNotificationSync);

    const auto targets = [&]
    {
        juce::String text;
        text << "backing " << probe->backingMeter().getTarget() << " all " << probe->master().meter.getTarget();
        for (auto* strip : stems)
            text << " " << strip->meter.getTarget();
        return text;
    };

    // The device runs only when the test asks: between blocks the engine's levels stand still, and
    // each strip shows exactly its stem's.
    clickAndWait (probe->play());
    ASSERT_EQ (device->process (3), 3);
    probe->tick();
    for (int i = 0; i < stems.size(); ++i)
        EXPECT_EQ (stems[i]->meter.getTarget(), engine.getStemLevel (i)) << i << " " << targets();
    EXPECT_GT (stems[0]->meter.getTarget(), 0.9f) << targets();
    EXPECT_EQ (stems[1]->meter.getTarget(), 0.0f) << targets();
    EXPECT_NEAR (stems[2]->meter.getTarget(), 0.5f, 0.03f) << targets();
    EXPECT_EQ (probe->master().meter.getTarget(), juce::jmin (engine.songLevel.load(), LevelMeter::maxLevel))
        << targets();
    EXPECT_GT (probe->backingMeter().getTarget(), 0.9f) << targets();

    // Stopped: silence on the next tick, before the device has run another block.
    clickAndWait (probe->stop());
    probe->tick();
    EXPECT_EQ (probe->backingMeter().getTarget(), 0.0f) << targets();
    EXPECT_EQ (probe->master().meter.getTarget(), 0.0f) << targets();
    for (auto* strip : stems)
        EXPECT_EQ (strip->meter.getTarget(), 0.0f) << targets();

    // Played to its end (20 blocks): the same, and the engine's own levels are silent too, for the
    // stream window's row that reads them.
    clickAndWait (probe->play());
    device->process (21);
    ASSERT_FALSE (engine.isPreviewPlaying());
    probe->tick();
    EXPECT_EQ (probe->backingMeter().getTarget(), 0.0f) << targets();
    for (auto* strip : stems)
        EXPECT_EQ (strip->meter.getTarget(), 0.0f) << targets();
    device->process (1);
    EXPECT_EQ (engine.songLevel.load(), 0.0f);
    for (int i = 0; i < stems.size(); ++i)
        EXPECT_EQ (engine.getStemLevel (i), 0.0f) << i;

    // A recording played from the Recordings window: its end silences the main page too.
    const auto folder = makeRecording ("Jam_2024-06-01_2100", "Jam", "2024-06-01 21:00", 48000.0, 9600,
                                       { { "drums.wav", "Drums", "stem" }, { "alice.wav", "alice", "musician" } });
    ASSERT_TRUE (loadRecording (folder));
    auto& panel = probe->recordings();
    panel.playClicked();
    device->process (3);
    panel.timerCallback();
    probe->tick();
    EXPECT_GT (panel.strips[0]->meter.getTarget(), 0.0f);
    EXPECT_GT (probe->backingMeter().getTarget(), 0.0f);
    device->process (21);
    panel.timerCallback();
    probe->tick();
    EXPECT_EQ (panel.strips[0]->meter.getTarget(), 0.0f);
    EXPECT_EQ (probe->backingMeter().getTarget(), 0.0f);
}
