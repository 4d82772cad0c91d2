#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "storage/SongLibrary.h"
#include "support/GuiTestHelpers.h"
#include "support/PulseRecorder.h"
#include "support/PulseTestServer.h"
#include "support/SongFixtures.h"
#include "support/TestEnvironment.h"
#include "support/WidgetTestHelpers.h"
#include "ui/host/HostView.h"
#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
/** Reaches the view's audio page and mixer for these tests. */
class HostViewTestAccess
{
public:
    static HostSession& session (HostView& v) { return v.session; }
    static juce::ListBox& songList (HostView& v) { return v.librarySongList; }
    static juce::Button& loadButton (HostView& v) { return v.loadButton; }
    static juce::Button& playButton (HostView& v) { return v.playButton; }
    static juce::Button& stopButton (HostView& v) { return v.stopButton; }
    static LevelMeter& outputMeter (HostView& v) { return v.outputMeter; }
    static juce::Label& status (HostView& v) { return v.statusLabel; }
    static ChannelStrip& inputStrip (HostView& v) { return v.inputStrip; }
    static ChannelStrip& masterStrip (HostView& v) { return v.masterStrip; }
    static juce::OwnedArray<ChannelStrip>& stemStrips (HostView& v) { return v.stemStrips; }
    static ChatPanel& chat (HostView& v) { return v.chatPanel; }
    static TalkMicControls& talkControls (HostView& v) { return *v.talkControls; }
    static juce::AudioDeviceSelectorComponent& deviceSelector (HostView& v) { return *v.deviceSelector; }
    static juce::Label& deviceLock (HostView& v) { return v.deviceLockLabel; }
    static ChildWindow& audioWindow (HostView& v) { return *v.audioWindow; }
    /** Talk becomes usable as when a server starts: it runs first. */
    static void enableTalk (HostView& v)
    {
        juce::String error;
        EXPECT_TRUE (v.session.getServer().start (0, error)) << error;
        v.enableTalk();
    }
    static void tick (HostView& v) { v.timerCallback(); }
    static void setJamPhase (HostView& v, HostSession::JamState phase) { v.session.jam.phase = phase; }
};
} // namespace corvala

namespace
{
using corvala::HostView;
using Access = corvala::HostViewTestAccess;
using namespace tambrel::test;

/** Puts songs into the host's library (the data folder's) before a view opens it: one per entry,
    with that many stems of a full-scale sine, seconds long. */
void addLibrarySongs (std::initializer_list<std::pair<const char*, int>> songs, double seconds = 4.0)
{
    corvala::SongLibrary library (corvala::SongLibrary::defaultFolder());
    for (const auto& [name, stems] : songs)
    {
        const auto folder = makeTempFolder ("stems");
        juce::Array<juce::File> files;
        for (int i = 0; i < stems; ++i)
            files.add (
                makeSoxFile (folder, { "part" + juce::String (i + 1) + ".wav", 48000.0, 2,
                                       (juce::int64) (seconds * 48000.0), "sine " + juce::String (220 * (i + 1)) }));
        juce::String error;
        ASSERT_TRUE (library.addSong (name, files, error).isNotEmpty()) << error;
    }
}

std::unique_ptr<HostView> makeShownView()
{
    auto view = std::make_unique<HostView>();
    view->setSize (1400, 900);
    view->addToDesktop (0);
    view->setVisible (true);
    return view;
}

/** Selects the library song of that name and loads it into the preview; false when the load did not
    finish. */
bool loadSong (HostView& view, const juce::String& name)
{
    const auto& songs = Access::session (view).getLibrary().getSongs();
    int row = 0;
    while (row < songs.size() && songs.getReference (row).name != name)
        ++row;
    Access::songList (view).selectRow (row);
    clickAndWait (Access::loadButton (view));
    return pumpUntil ([&] { return Access::status (view).getText().startsWith ("Loaded "); });
}

/** The level of a sine recorded by parec as raw 32-bit float stereo frames at 48 kHz: the median of
    the peaks of its 10 ms slices, away from where the sound starts and stops. The sound server's
    rate converter rings there, and at any gap a loaded machine leaves in the middle, so the single
    loudest sample may overshoot by a few per cent. */
float peakOfRecording (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    const auto* samples = static_cast<const float*> (data.getData());
    const auto count = (int) (data.getSize() / sizeof (float));

    int first = 0, last = count - 1;
    while (first < count && std::abs (samples[first]) < 0.01f)
        ++first;
    while (last > first && std::abs (samples[last]) < 0.01f)
        --last;

    constexpr int margin = 2 * 48000 / 5; // 200 ms of stereo frames
    constexpr int slice = 2 * 48000 / 100;
    std::vector<float> peaks;
    for (int start = first + margin; start + slice <= last - margin; start += slice)
    {
        auto peak = 0.0f;
        for (int i = start; i < start + slice; ++i)
            peak = std::max (peak, std::abs (samples[i]));
        peaks.push_back (peak);
    }
    if (peaks.empty())
        return 0.0f;
    std::nth_element (peaks.begin(), peaks.begin() + (long) peaks.size() / 2, peaks.end());
    return peaks[peaks.size() / 2];
}

/** Plays the loaded preview for a while and returns the peak the sound server's speakers got. */
float playedPeak (HostView& view)
{
    PulseRecorder recorder;
    const auto file = makeTempFolder ("rec").getChildFile ("out.raw");
    juce::String error;
    EXPECT_TRUE (recorder.start ("speakers.monitor", 48000, 2, file, error)) << error;
    auto& session = Access::session (view);
    session.getAudio().preview.stop();
    session.getAudio().preview.playPause();
    EXPECT_TRUE (pumpUntil ([&] { return session.getAudio().preview.getPosition() > 0.8; }));
    session.getAudio().preview.playPause();
    recorder.stop();
    return peakOfRecording (file);
}

//==============================================================================
/** The program's look while it lives. */
struct ProgramLook
{
    ProgramLook() { juce::LookAndFeel::setDefaultLookAndFeel (&look); }
    ~ProgramLook() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    corvala::CorvalaLookAndFeel look;
};

TEST (HostViewAudioGui, MixerStripsFollowTheLoadedSongsStems)
{
    TAMBREL_REQUIRE_PULSE_SERVER();
    addLibrarySongs ({ { "Solo", 1 }, { "Duo", 2 } }, 3.0);
    ProgramLook look;
    auto view = makeShownView();
    pumpFor (100);

    EXPECT_FALSE (Access::loadButton (*view).isEnabled()) << "no song selected";
    EXPECT_EQ (Access::inputStrip (*view).getY(), 0);

    ASSERT_TRUE (loadSong (*view, "Solo"));
    EXPECT_EQ (Access::status (*view).getText(), "Loaded \"Solo\" - press Play.");
    EXPECT_TRUE (Access::playButton (*view).isEnabled());
    EXPECT_FALSE (Access::masterStrip (*view).isVisible());
    ASSERT_EQ (Access::stemStrips (*view).size(), 1);
    EXPECT_EQ (Access::stemStrips (*view)[0]->getY(), 34);
    EXPECT_EQ (Access::stemStrips (*view)[0]->nameLabel.getText(), "Stem: part1");

    ASSERT_TRUE (loadSong (*view, "Duo"));
    EXPECT_TRUE (Access::masterStrip (*view).isVisible());
    EXPECT_EQ (Access::masterStrip (*view).getY(), 34);
    ASSERT_EQ (Access::stemStrips (*view).size(), 2);
    EXPECT_EQ (Access::stemStrips (*view)[0]->getY(), 68);
    EXPECT_EQ (Access::stemStrips (*view)[1]->getY(), 102);
    for (auto* strip : Access::stemStrips (*view))
    {
        EXPECT_EQ (strip->getHeight(), 30);
        EXPECT_TRUE (strip->fxButton.isVisible());
    }

    // A picture of the mixer while the song plays, when asked for one.
    if (const auto shots = juce::SystemStats::getEnvironmentVariable ("TAMBREL_SHOTS_DIR", {}); shots.isNotEmpty())
    {
        clickAndWait (Access::playButton (*view));
        auto& preview = Access::session (*view).getAudio().preview;
        ASSERT_TRUE (pumpUntil ([&] { return preview.getPosition() > 1.2; }));
        Access::tick (*view);
        juce::PNGImageFormat png;
        juce::FileOutputStream out (juce::File (shots).getChildFile ("i17-mixer.png"));
        out.setPosition (0);
        out.truncate();
        png.writeImageToStream (view->createComponentSnapshot (view->getLocalBounds()), out);
    }
}

/** Saves the view as a picture when TAMBREL_SHOTS_DIR names a folder. */
void shoot (HostView& view, const juce::String& name)
{
    const auto shots = juce::SystemStats::getEnvironmentVariable ("TAMBREL_SHOTS_DIR", {});
    if (shots.isEmpty())
        return;
    saveShot (view, name);
    // And the display as the user sees it.
    runCommand ("import -window root " +
                juce::File (shots).getChildFile (name + "-screen.png").getFullPathName().quoted());
}

TEST (HostViewAudioGui, MetersShowEachStemWhileThePreviewPlaysAndSilenceFromTheTickAfterItStops)
{
    TAMBREL_REQUIRE_PULSE_SERVER();
    addLibrarySongs ({ { "Duo", 2 } }, 30.0);
    ProgramLook look;
    auto view = makeShownView();
    ASSERT_TRUE (loadSong (*view, "Duo"));
    auto& engine = Access::session (*view).getEngine();
    auto& preview = Access::session (*view).getAudio().preview;
    auto& strips = Access::stemStrips (*view);
    ASSERT_EQ (strips.size(), 2);
    clickAndWait (strips[1]->muteButton);
    strips[0]->gainSlider.setValue (-6.0, juce::sendNotificationSync);

    auto& output = Access::outputMeter (*view);
    auto& master = Access::masterStrip (*view);
    const auto meters = [&]
    {
        return juce::String (output.getTarget()) + " all " + juce::String (master.meter.getTarget()) + " stems " +
               juce::String (strips[0]->meter.getTarget()) + " " + juce::String (strips[1]->meter.getTarget());
    };

    // Playing: each stem strip shows its stem as the engine mixes it (full-scale sines, the first at
    // -6 dB, the second muted), the master all stems, the output meter the mix.
    clickAndWait (Access::playButton (*view));
    ASSERT_TRUE (pumpUntil ([&] { return preview.getPosition() > 0.5; }));
    Access::tick (*view);
    EXPECT_NEAR (strips[0]->meter.getTarget(), 0.5f, 0.03f) << meters();
    EXPECT_EQ (strips[1]->meter.getTarget(), 0.0f) << meters();
    EXPECT_NEAR (master.meter.getTarget(), 0.5f, 0.03f) << meters();
    EXPECT_NEAR (output.getTarget(), 0.5f, 0.03f) << meters();
    shoot (*view, "meters-playing");

    // The tick after Stop shows silence everywhere, whatever the audio thread last measured; the
    // bars fall to nothing from there, and the stream window's "band mix" row, which reads the
    // engine's own level, goes quiet with the next block.
    clickAndWait (Access::stopButton (*view));
    Access::tick (*view);
    EXPECT_EQ (output.getTarget(), 0.0f) << meters();
    EXPECT_EQ (master.meter.getTarget(), 0.0f) << meters();
    EXPECT_EQ (strips[0]->meter.getTarget(), 0.0f) << meters();
    EXPECT_TRUE (pumpUntil ([&] { return engine.mixLevel.load() == 0.0f && engine.getPreviewStemLevel (0) == 0.0f; }));
    EXPECT_TRUE (pumpUntil ([&] { return output.getLevel() == 0.0f && strips[0]->meter.getLevel() == 0.0f; }))
        << output.getLevel();
    // The held peak lines follow once their hold ends: no dot stays behind.
    EXPECT_TRUE (pumpUntil ([&] { return output.getPeak() == 0.0f && master.meter.getPeak() == 0.0f; }))
        << output.getPeak();
    shoot (*view, "meters-stopped");

    // A preview that plays to its end ends the same way.
    preview.seek (preview.getLength() - 0.3);
    clickAndWait (Access::playButton (*view));
    ASSERT_TRUE (pumpUntil ([&] { return !preview.isPlaying(); }));
    Access::tick (*view);
    EXPECT_EQ (output.getTarget(), 0.0f) << meters();
    EXPECT_EQ (strips[0]->meter.getTarget(), 0.0f) << meters();
    EXPECT_TRUE (pumpUntil ([&] { return engine.mixLevel.load() == 0.0f; }));
}

TEST (HostViewAudioGui, AStemStripAtMinusSixDecibelsHalvesWhatIsPlayed)
{
    TAMBREL_REQUIRE_PULSE_SERVER();
    // A server of this test alone: nothing else plays into its speakers or records meanwhile.
    PrivatePulseServer server;
    ASSERT_TRUE (server.isRunning());
    addLibrarySongs ({ { "Duo", 2 } });
    auto view = makeShownView();
    ASSERT_TRUE (loadSong (*view, "Duo"));
    auto& strips = Access::stemStrips (*view);
    ASSERT_EQ (strips.size(), 2);
    clickAndWait (strips[1]->muteButton); // only the first stem sounds

    const auto full = playedPeak (*view);
    ASSERT_GT (full, 0.5f) << "the sine is played at full scale";

    strips[0]->gainSlider.setValue (-6.0, juce::sendNotificationSync);
    const auto lowered = playedPeak (*view);
    EXPECT_NEAR (lowered / full, 0.501f, 0.02f) << full << " " << lowered;
}

TEST (HostViewAudioGui, TalkSaysWhyItIsOffAndShowsWhatIsSent)
{
    TAMBREL_REQUIRE_PULSE_SERVER();
    auto view = makeShownView();
    auto& chat = Access::chat (*view);
    EXPECT_FALSE (chat.talkButton.isEnabled());
    EXPECT_EQ (chat.hintLabel.getText(), "Start a server (Connect menu) to chat with the band.");

    Access::enableTalk (*view);
    EXPECT_FALSE (chat.talkButton.isEnabled());
    EXPECT_EQ (chat.hintLabel.getText(), "No talk mic chosen - select one in Settings > Audio to talk.");

    auto& box = Access::talkControls (*view).deviceBox;
    const auto talkMic = Access::talkControls (*view).deviceBox.indexOfItemId (
        Access::session (*view).getAudio().talk.getDevices().indexOf ("TalkMic") + 2);
    ASSERT_GT (talkMic, 0);
    box.setSelectedItemIndex (talkMic, juce::sendNotificationSync);
    EXPECT_TRUE (chat.talkButton.isEnabled());
    EXPECT_EQ (chat.hintLabel.getText(), "Talk uses the talk mic from the Audio settings.");

    clickAndWait (chat.talkButton);
    EXPECT_TRUE (chat.talkButton.getToggleState());
    EXPECT_TRUE (Access::session (*view).getVoiceChat().transmitting.load());

    // (none) while talking: Talk goes off, with a word why.
    box.setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_FALSE (chat.talkButton.getToggleState());
    EXPECT_FALSE (chat.talkButton.isEnabled());
    EXPECT_TRUE (chat.log.getEntriesText().contains ("-- Talk is off - no talk mic chosen --"));
}

TEST (HostViewAudioGui, AudioPageOffersTheSharedTypeFirstAndLocksTheDeviceDuringAJam)
{
    TAMBREL_REQUIRE_PULSE_SERVER();
    auto view = makeShownView();
    auto& engine = Access::session (*view).getEngine();
    juce::StringArray types;
    for (auto* type : engine.deviceManager.getAvailableDeviceTypes())
        types.add (type->getTypeName());
    EXPECT_EQ (types, (juce::StringArray{ "PulseAudio", "ALSA" })) << "no JACK without a JACK server";
    EXPECT_EQ (engine.deviceManager.getCurrentAudioDeviceType(), "PulseAudio");

    auto& window = Access::audioWindow (*view);
    window.setVisible (true);
    pumpFor (100);
    EXPECT_TRUE (Access::deviceSelector (*view).isEnabled());

    Access::setJamPhase (*view, corvala::HostSession::JamState::prepared);
    Access::tick (*view);
    EXPECT_FALSE (Access::deviceSelector (*view).isEnabled());
    EXPECT_EQ (Access::deviceLock (*view).getText(), corvala::HostAudio::deviceLockedText);

    Access::setJamPhase (*view, corvala::HostSession::JamState::idle);
    Access::tick (*view);
    EXPECT_TRUE (Access::deviceSelector (*view).isEnabled());
    EXPECT_EQ (Access::deviceLock (*view).getText(), "");
}
} // namespace
