// The host's Recordings window shares the preview player with the song library: its strips and its
// Delete reach the player only while the player holds the window's recording.

#include <memory>

#include <gtest/gtest.h>

#include "dsp/StemTrack.h"
#include "storage/SongLibrary.h"
#include "support/PulseTestServer.h"
#include "support/WidgetTestHelpers.h"
#include "ui/host/HostView.h"
#include "ui/panels/RecordingsPanelFixture.h"

namespace corvala
{
/** Reaches the view's preview player and Recordings window. */
class HostViewTestAccess
{
public:
    // The accessors hand out references into the view, so what they return is good only while the
    // view lives.
    static HostSession& session (HostView& v) { return v.session; }
    static juce::ListBox& songList (HostView& v) { return v.librarySongList; }
    static juce::Button& loadButton (HostView& v) { return v.loadButton; }
    static juce::Label& status (HostView& v) { return v.statusLabel; }
    static RecordingsPanel& recordings (HostView& v) { return *v.recordingsPanel; }
};
} // namespace corvala

namespace
{
using corvala::HostView;
using Access = corvala::HostViewTestAccess;
using namespace tambrel::test;

TEST (HostViewRecordings, TheWindowChangesThePreviewOnlyWhileItHoldsItsRecording)
{
    TAMBREL_REQUIRE_PULSE_SERVER();
    {
        // The song is saved through a library of its own, which is gone before the view is built.
        // The view therefore meets "Duo" as a song already stored and lists it as row 0, the row
        // selected further down.
        corvala::SongLibrary library (corvala::SongLibrary::defaultFolder());
        const auto stems = makeTempFolder ("stems");
        juce::Array<juce::File> files{ makeSoxFile (stems, { "bass.wav", 48000.0, 2, 48000, "sine 110" }),
                                       makeSoxFile (stems, { "keys.wav", 48000.0, 2, 48000, "sine 330" }) };
        juce::String error;
        ASSERT_TRUE (library.addSong ("Duo", files, error).isNotEmpty()) << error;
    }
    const std::vector<TrackSpec> tracks{ { "drums.wav", "Drums", "stem" }, { "alice.wav", "alice", "musician" } };
    // 9600 samples at 48 kHz last 0.2 s. Together with the two tracks, these are the values that
    // deleteRecording puts into its entry.
    const auto folder = makeRecording ("Jam_2024-06-01_2100", "Jam", "2024-06-01 21:00", 48000.0, 9600, tracks);

    auto view = std::make_unique<HostView>();
    view->setSize (1400, 900);
    view->addToDesktop (0);
    view->setVisible (true);
    auto& engine = Access::session (*view).getEngine();
    auto& panel = Access::recordings (*view);

    // An ASSERT that fails in here returns from the lambda, not from the test body.
    const auto loadRecording = [&]
    {
        // The panel has to list the folder before it can be selected. For the second load this
        // matters again, because the folder has been deleted and written anew in between.
        panel.refresh();
        ASSERT_TRUE (selectRecording (panel, folder));
        panel.loadClicked();
        ASSERT_TRUE (pumpUntil ([&] { return panel.loadedFolder == folder; }, 20000));
        EXPECT_TRUE (engine.isPreviewLoaded (panel.loadedId));
    };
    // Goes straight to the step after the confirmation, so no question has to be answered on
    // screen.
    const auto deleteRecording = [&] {
        panel.deleteConfirmed (corvala::RecordingsPanel::RecordingEntry{ folder, "Jam", "2024-06-01 21:00", 2, 0.2 });
    };

    loadRecording();
    // The synchronous notification runs the slider's callback before setValue returns, so the
    // engine can be asked on the next line. -6 dB is a gain of about 0.5.
    panel.strips[0]->gainSlider.setValue (-6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine.getPreviewStemGain (0), corvala::gainFromDb (-6.0f)) << "holding it, the window remixes it";

    // A library song loaded into the preview since: the window's strips and Delete leave it alone.
    Access::songList (*view).selectRow (0);
    clickAndWait (Access::loadButton (*view));
    ASSERT_TRUE (pumpUntil ([&] { return Access::status (*view).getText().startsWith ("Loaded "); }));
    // Both strips still accept the change. If it reached the player, stem 0 of "Duo" would drop to
    // a gain of 0.1 and stem 1 would fall silent; instead the song stays at 1.0 and unmuted, and
    // only the panel's own value moves.
    panel.strips[0]->gainSlider.setValue (-20.0, juce::sendNotificationSync);
    clickAndWait (panel.strips[1]->muteButton);
    EXPECT_FLOAT_EQ (engine.getPreviewStemGain (0), 1.0f);
    EXPECT_FALSE (engine.isPreviewStemMuted (1));
    EXPECT_FLOAT_EQ (panel.trackGainsDb[0], -20.0f) << "kept for the export";

    deleteRecording();
    // The files go and the window forgets its recording, yet the song in the player is untouched:
    // what is deleted on disk and what is emptied in the preview are separate decisions.
    EXPECT_FALSE (folder.exists());
    EXPECT_TRUE (engine.hasPreview());
    EXPECT_EQ (engine.getPreviewName(), "Duo");
    EXPECT_EQ (panel.loadedLabel.getText(), "No recording loaded");

    // Deleting the recording the preview still holds empties it.
    makeRecording ("Jam_2024-06-01_2100", "Jam", "2024-06-01 21:00", 48000.0, 9600, tracks);
    // The recording was written again under the same folder name, so both lambdas work on it
    // unchanged.
    loadRecording();
    deleteRecording();
    EXPECT_FALSE (engine.hasPreview());
    corvala::getRecordingsFolder().deleteRecursively();
}

TEST (HostViewRecordings, ARecordingLoadedWhileALibrarySongStillDecodesStaysInThePreview)
{
    TAMBREL_REQUIRE_PULSE_SERVER();
    {
        // Long enough that its decode ends well after the short recording's.
        corvala::SongLibrary library (corvala::SongLibrary::defaultFolder());
        // Three stems of 90 s each, against a recording of 4800 samples at 48 kHz, which is 0.1 s.
        const auto stems = makeTempFolder ("stems");
        juce::Array<juce::File> files;
        for (const auto* name : { "bass.wav", "keys.wav", "drums.wav" })
            files.add (makeSoxFile (stems, { name, 44100.0, 2, 44100 * 90, "sine 110" }));
        juce::String error;
        ASSERT_TRUE (library.addSong ("Long", files, error).isNotEmpty()) << error;
    }
    const auto folder = makeRecording ("Jam_2024-06-01_2100", "Jam", "2024-06-01 21:00", 48000.0, 4800,
                                       { { "drums.wav", "Drums", "stem" } });

    auto view = std::make_unique<HostView>();
    view->setSize (1400, 900);
    view->addToDesktop (0);
    view->setVisible (true);
    auto& engine = Access::session (*view).getEngine();
    auto& preview = Access::session (*view).getAudio().preview;
    auto& panel = Access::recordings (*view);

    Access::songList (*view).selectRow (0);
    clickAndWait (Access::loadButton (*view));
    // The song must still be decoding when the recording is asked for. Were it finished already,
    // the two loads would not overlap and the checks below would prove nothing.
    ASSERT_TRUE (preview.isLoading());

    panel.refresh();
    ASSERT_TRUE (selectRecording (panel, folder));
    panel.loadClicked();
    // Waits for the recording alone; the song's decode may still be running at this point.
    ASSERT_TRUE (pumpUntil ([&] { return panel.loadedFolder == folder; }, 20000));

    // The newest load wins: the library song's decode is dropped, whenever it ends.
    ASSERT_TRUE (pumpUntil ([&] { return !preview.isLoading(); }, 60000));
    // Checked only once nothing is loading any more, so a late end of the song's decode has had
    // its chance to replace the recording.
    EXPECT_TRUE (engine.isPreviewLoaded (panel.loadedId)) << engine.getPreviewName();
    // The panel's own question must get the same answer as the engine gives, since its strips and
    // its Delete depend on holding the preview.
    EXPECT_TRUE (panel.options.isLoaded (panel.loadedId));
    EXPECT_EQ (Access::status (*view).getText(), "Loaded \"" + panel.loadedId + "\" - press Play.");
    EXPECT_TRUE (Access::loadButton (*view).isEnabled()) << "a new library load may start";
    corvala::getRecordingsFolder().deleteRecursively();
}
} // namespace
