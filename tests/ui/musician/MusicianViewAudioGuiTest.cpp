// The musician's Audio window: the latency lines and the offset, the Talk switch of the chat before
// and while connected, the instrument, and the page's layout at its window size (saved as a picture
// when TAMBREL_SHOTS_DIR names a folder).

#include <gtest/gtest.h>

#include "session/MusicianSessionRig.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "support/PulseTestServer.h"
#include "support/WidgetTestHelpers.h"
#include "ui/musician/MusicianView.h"
#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
/** The tests' access to the Audio page. */
struct MusicianViewProbe
{
    // Only a reference: each call needs the view to be alive.
    MusicianView& v;

    MusicianSession& session() { return v.session; }
    juce::Label& latency() { return v.latencyLabel; }
    juce::Label& latencyHint() { return v.latencyHintLabel; }
    juce::Slider& offset() { return v.offsetSlider; }
    TalkMicControls& talk() { return *v.talkControls; }
    InstrumentControls& instrument() { return *v.instrumentControls; }
    ChatPanel& chat() { return v.chatPanel; }
    ChildWindow& audioWindow() { return *v.audioWindow; }
    juce::Component& audioPage() { return v.audioPage; }
    juce::Component& deviceSelector() { return *v.deviceSelector; }
    juce::Viewport& deviceViewport() { return v.deviceViewport; }
    std::vector<AudioStreamPanel::Source> streamSources() { return v.streamSources(); }
    // Writes the phase into the session without telling anyone. The view takes notice only when
    // the test then calls tick() or jamChanged(), depending on which path it wants to exercise.
    void setJam (MusicianJamPhase phase) { v.session.jam.phase = phase; }
    void jamChanged() { v.jamChanged(); }
    juce::Label& deviceLock() { return v.deviceLockLabel; }
    // Runs the timer's work at once, so a test need not wait for the next interval.
    void tick() { v.timerCallback(); }

    /** The page's controls, relative to the page. */
    std::map<juce::String, juce::Rectangle<int>> bounds()
    {
        std::map<juce::String, juce::Rectangle<int>> out;
        // Converts each control's area to the page's coordinates, so controls with different
        // parents can be compared with one another.
        const auto add = [&] (const char* name, juce::Component& c)
        { out[name] = v.audioPage.getLocalArea (&c, c.getLocalBounds()); };
        add ("heading", v.audioHeading);
        // This is the visible frame of the device selector. The selector inside it can be taller
        // and then scrolls.
        add ("selector", v.deviceViewport);
        add ("latency", v.latencyLabel);
        add ("offsetLabel", v.offsetLabel);
        add ("offset", v.offsetSlider);
        add ("hint", v.latencyHintLabel);
        add ("talk", *v.talkControls);
        add ("instrument", *v.instrumentControls);
        return out;
    }
};
} // namespace corvala

using namespace corvala;
using namespace tambrel::test;

namespace
{
constexpr juce::uint32 okColour = 0xff5fd068, warningColour = 0xffe8a13c, mutedColour = 0xff97a2b0;

juce::File synthBundle()
{
    // The plugin is a bundle, a folder whose name ends in .vst3, not a single file.
    return juce::File (TAMBREL_TEST_PLUGIN_DIR).getChildFile ("TambrelTestSynth.vst3");
}

juce::uint32 colourOf (juce::Label& label)
{
    return label.findColour (juce::Label::textColourId).getARGB();
}

/** The program's look while it lives. */
struct ProgramLook
{
    ProgramLook() { juce::LookAndFeel::setDefaultLookAndFeel (&look); }
    // Runs before the member below is destroyed, so the default never points to a look that is
    // gone. Null brings back the built-in one.
    ~ProgramLook() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    CorvalaLookAndFeel look;
};

class MusicianViewAudioTest : public ::testing::Test
{
protected:
    // Destroys the view before any member goes. The look it draws with, and the probe that refers
    // to it, are then still there while its destructor runs.
    ~MusicianViewAudioTest() override { view.reset(); }

    /** The view on a virtual device reporting 256 + 256 samples at 48 kHz, and an "ASIO" type beside
        it. */
    MusicianView& makeView()
    {
        auto options = virtualDeviceOptions (
            makeTempFolder ("musician"), [] { return juce::Time::getMillisecondCounter(); }, fixedDevice());
        // Replaces the device types with two of the test's own. The virtual one comes first and is
        // the one in use at start; "ASIO" waits beside it with 64 + 96 samples, so a change of
        // driver shows in the name as well as in the latency. The array owns the types added to
        // it.
        options.engine.deviceTypes = [] (juce::OwnedArray<juce::AudioIODeviceType>& types)
        {
            auto device = fixedDevice (48000.0, 256);
            device.inputLatency = device.outputLatency = 256;
            types.add (new VirtualAudioDeviceType ({ device }));
            auto asio = fixedDevice (48000.0, 64);
            asio.name = "Interface";
            asio.inputLatency = 64;
            asio.outputLatency = 96;
            types.add (new VirtualAudioDeviceType ({ asio }, "ASIO"));
        };
        view = std::make_unique<MusicianView> (std::move (options));
        view->setSize (1400, 900);
        view->addToDesktop (0);
        view->setVisible (true);
        // Comes last, because the probe binds to the view just created.
        probe = std::make_unique<MusicianViewProbe> (MusicianViewProbe{ *view });
        return *view;
    }

    juce::StringArray latencyLines() { return juce::StringArray::fromLines (probe->latency().getText()); }

    ProgramLook look; // outlives the view
    std::unique_ptr<MusicianView> view;
    std::unique_ptr<MusicianViewProbe> probe;
};
} // namespace

TEST_F (MusicianViewAudioTest, LatencyLinesFollowTheDeviceTheOffsetAndTheDriver)
{
    makeView();
    // 256 + 256 = 512 samples; at 48 kHz that is 10.67 ms, shown as 10.7.
    EXPECT_EQ (latencyLines(),
               (juce::StringArray{ "Driver: Virtual  (Virtual Device)",
                                   "Reported latency (in+out): 512 samples = 10.7 ms", "Manual offset: 0.0 ms" }));
    EXPECT_TRUE (probe->latencyHint().getText().startsWith ("Tip: an ASIO driver reports exact latency values"));
    EXPECT_EQ (colourOf (probe->latencyHint()), warningColour);

    auto& slider = probe->offset();
    EXPECT_EQ (slider.getMinimum(), -250.0);
    EXPECT_EQ (slider.getMaximum(), 250.0);
    const struct
    {
        // The value handed to the slider and the one the setting must hold afterwards; they differ
        // when the slider snaps. From the minimum of -250, 10.3 lies 520.6 steps up, which rounds
        // to 521 steps and gives 10.5.
        double moved, stored;
        const char* line;
    } cases[] = { { -250.0, -250.0, "Manual offset: -250.0 ms" },
                  { 250.0, 250.0, "Manual offset: 250.0 ms" },
                  { 10.3, 10.5, "Manual offset: 10.5 ms" } }; // steps of 0.5 ms
    for (const auto& c : cases)
    {
        // No drag is under way, so a change like this one is stored immediately. The next test
        // covers the drag, where storing waits for the release.
        slider.setValue (c.moved, juce::sendNotificationSync);
        EXPECT_EQ (latencyLines()[2], c.line);
        EXPECT_EQ ((double) readSetting (settingskeys::manualOffsetMs, 0.0), c.stored);
    }

    // Another driver shows at once, without reopening the window.
    probe->session().getEngine().deviceManager.setCurrentAudioDeviceType ("ASIO", true);
    // The device manager reports a change through the message loop, so the label follows only
    // after some pumping.
    ASSERT_TRUE (pumpUntil ([this] { return latencyLines()[0] == "Driver: ASIO  (Interface)"; }))
        << probe->latency().getText();
    // 64 + 96 = 160 samples, or 3.33 ms at 48 kHz.
    EXPECT_EQ (latencyLines()[1], "Reported latency (in+out): 160 samples = 3.3 ms");
    EXPECT_EQ (probe->latencyHint().getText(), "ASIO active - exact latency values, perfect.");
    EXPECT_EQ (colourOf (probe->latencyHint()), okColour);
}

TEST_F (MusicianViewAudioTest, DraggingTheOffsetWritesTheSettingOnceWhenTheDragEnds)
{
    makeView();
    auto& slider = probe->offset();
    // The drag ends 48 px to the right of the middle, so the slider must have been laid out wide
    // enough for it.
    ASSERT_GT (slider.getWidth(), 100);
    const auto settings = settingsFile();
    // A file that does not exist yet counts as empty text, so the comparison also holds when
    // nothing has been saved before.
    const auto written = [&settings] { return settings.existsAsFile() ? settings.loadFileAsString() : juce::String(); };
    const auto before = written();

    // A drag by the mouse from the middle to the right, in steps: the line follows every step, the
    // settings file stays as it was until the button is released.
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const auto y = (float) slider.getHeight() / 2.0f;
    // Builds an event in the slider's own coordinates, to be passed directly to its mouse
    // handlers. No real pointer is moved, and the result does not depend on what lies under it.
    const auto at = [&] (float x, bool down, bool dragged)
    {
        const juce::Point<float> position (x, y);
        return juce::MouseEvent (mouse, position,
                                 down ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys::noModifiers,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, now,
                                 juce::Point<float> (slider.getWidth() / 2.0f, y), now, 1, dragged);
    };
    // Starting at the pixel of value 0 makes every step to the right a positive offset.
    const auto middle = (float) slider.getPositionOfValue (0.0);
    slider.mouseDown (at (middle, true, false));
    juce::StringArray shown;
    for (int step = 1; step <= 8; ++step)
    {
        // Eight steps of 6 px end at 48 px, the very place where the button is released below, so
        // the release itself adds no movement.
        slider.mouseDrag (at (middle + 6.0f * (float) step, true, true));
        shown.addIfNotAlreadyThere (latencyLines()[2]);
        EXPECT_EQ (written(), before) << "step " << step;
    }
    // Only different texts were collected. At least four of them show that the line moved along
    // with the drag rather than changing once.
    EXPECT_GE (shown.size(), 4) << shown.joinIntoString (", ");
    const auto dragged = slider.getValue();
    // Without this check a drag that moved nothing would pass too, because the setting falls back
    // to 0 when it is missing.
    ASSERT_GT (dragged, 0.0);
    slider.mouseUp (at (middle + 48.0f, false, true));

    EXPECT_EQ ((double) readSetting (settingskeys::manualOffsetMs, 0.0), dragged);
    EXPECT_EQ (latencyLines()[2], "Manual offset: " + juce::String (dragged, 1) + " ms");
}

TEST_F (MusicianViewAudioTest, TalkWaitsForTheConnectionAndIsRefusedDuringTheCountdown)
{
    TAMBREL_REQUIRE_PULSE_SERVER();
    makeView();
    auto& chat = probe->chat();
    auto& voice = probe->session().getVoiceChat();
    EXPECT_FALSE (chat.talkButton.isEnabled());
    EXPECT_EQ (chat.hintLabel.getText(), "Connect to a host to chat.");
    chat.onTalkToggled (true); // as a click would, were the switch enabled
    EXPECT_FALSE (chat.talkButton.getToggleState());
    EXPECT_FALSE (voice.running.load()) << "nothing opens before the connection";

    // The talk mic is chosen offline: stored for the connection.
    auto& box = probe->talk().deviceBox;
    // The box has one entry ahead of the devices, so device i stands at index i + 1. A device that
    // is not found gives -1 + 1 = 0, which the assertion catches.
    const auto talkMic = probe->session().getAudio().talk.getDevices().indexOf ("TalkMic") + 1;
    ASSERT_GT (talkMic, 0);
    box.setSelectedItemIndex (talkMic, juce::sendNotificationSync);
    EXPECT_EQ (readSetting (settingskeys::streamTalkDevice, {}).toString(), "TalkMic");
    EXPECT_FALSE (chat.talkButton.isEnabled());
    // Source 2 is the talk mic and source 1, used in the synth test, the instrument. The subtitle
    // is asked for at the moment of the call, so it names the new choice without a connection.
    EXPECT_EQ (probe->streamSources()[2].subtitleNow(), "TalkMic");

    ScriptedHost host;
    probe->session().connectDirect ("Dana", "127.0.0.1", juce::String (host.port()));
    ASSERT_TRUE (host.acceptMusician());
    // The view hears of the sign-in through a posted report, after the connection already stands.
    ASSERT_TRUE (pumpUntil ([&] { return probe->session().isConnected() && chat.talkButton.isEnabled(); }));
    EXPECT_EQ (chat.hintLabel.getText(), "Talk uses the talk mic from the Audio settings.");
    // The choice made offline is the device the voice chat now uses.
    EXPECT_EQ (voice.getInputDeviceName(), "TalkMic");

    clickAndWait (chat.talkButton);
    EXPECT_TRUE (chat.talkButton.getToggleState());
    EXPECT_TRUE (voice.transmitting.load());

    // The phase is set silently and the tick finds it. Talk was on, so it is switched off and the
    // chat log says so.
    probe->setJam (MusicianJamPhase::Countdown);
    probe->tick();
    EXPECT_FALSE (chat.talkButton.getToggleState());
    EXPECT_FALSE (voice.transmitting.load());
    EXPECT_TRUE (chat.log.getEntriesText().contains ("-- Talk mic auto-muted during the jam --"));

    // A click during the countdown is refused: the switch stays off, nothing is sent, and the log
    // tells the musician why.
    clickAndWait (chat.talkButton);
    EXPECT_FALSE (chat.talkButton.getToggleState());
    EXPECT_FALSE (voice.transmitting.load());
    EXPECT_TRUE (chat.log.getEntriesText().contains (
        "-- Talk mic is auto-muted right now - turn the toggle off in the Audio settings to talk --"));

    // With the jam over, the next tick turns Talk on again without a click. It was on before the
    // mute, and the refused click in between has not changed that.
    probe->setJam (MusicianJamPhase::Idle);
    probe->tick();
    EXPECT_TRUE (chat.talkButton.getToggleState());
    EXPECT_TRUE (chat.log.getEntriesText().contains ("-- Talk mic re-enabled --"));

    // Losing the host must undo everything the sign-in brought: the switch goes off and is
    // disabled, the hint returns to its first text, and the voice chat stops running.
    host.dropMusician();
    ASSERT_TRUE (pumpUntil ([this] { return probe->session().getStatusText() == "Connection lost."; }));
    EXPECT_FALSE (chat.talkButton.getToggleState());
    EXPECT_FALSE (chat.talkButton.isEnabled());
    EXPECT_EQ (chat.hintLabel.getText(), "Connect to a host to chat.");
    EXPECT_FALSE (voice.running.load());
    EXPECT_FALSE (voice.transmitting.load());
}

TEST_F (MusicianViewAudioTest, TheSynthLoadsFromItsBundleFolderAtStartAndFromTheChooser)
{
    ASSERT_TRUE (synthBundle().isDirectory()) << synthBundle().getFullPathName();
    // Both settings must be in place before the view is made, because the plugin is loaded during
    // its construction. The checks that follow makeView() do no waiting, so the load has to be
    // complete by then.
    writeSetting (settingskeys::instrumentPlugin, synthBundle().getFullPathName());
    writeSetting (settingskeys::loadVstOnStartup, true);
    makeView();
    auto& instrument = probe->instrument();
    EXPECT_TRUE (instrument.startupToggle.getToggleState());
    EXPECT_EQ (instrument.statusLabel.getText(),
               "Loaded: TambrelTestSynth (replaces the hardware input as your signal)");
    EXPECT_EQ (colourOf (instrument.statusLabel), okColour);
    EXPECT_TRUE (instrument.openButton.isEnabled());
    EXPECT_TRUE (instrument.removeButton.isEnabled());
    // The source names what feeds the signal: the plugin while one is loaded, the instrument input
    // once it is removed.
    EXPECT_EQ (probe->streamSources()[1].subtitleNow(), "VST3: TambrelTestSynth");
    probe->tick();
    EXPECT_EQ (instrument.activityLabel.getText(), "no MIDI port selected");

    // Not while the part is played: the engine's callback would stop.
    probe->setJam (MusicianJamPhase::Running);
    // The button is still enabled but the removal is refused: the plugin stays loaded and the
    // status line gives the reason in the warning colour. The text is compared with the session's
    // own, so its wording may change without touching this test.
    clickAndWait (instrument.removeButton);
    EXPECT_TRUE (probe->session().getEngine().instrument.loaded.load());
    EXPECT_EQ (instrument.statusLabel.getText(), probe->session().getAudio().instrument.getBusyText());
    EXPECT_EQ (colourOf (instrument.statusLabel), warningColour);

    probe->setJam (MusicianJamPhase::Idle);
    // The same click succeeds once the jam is idle.
    clickAndWait (instrument.removeButton);
    EXPECT_EQ (instrument.statusLabel.getText(), "No plugin - the hardware input is used.");
    EXPECT_EQ (colourOf (instrument.statusLabel), mutedColour);
    EXPECT_FALSE (instrument.openButton.isEnabled());
    EXPECT_EQ (probe->streamSources()[1].subtitleNow(), "your instrument input");
    probe->tick();
    EXPECT_EQ (instrument.activityLabel.getText(), "");

    // Called directly, so no file dialog has to be operated. It must also work after a removal,
    // leading to the same status as the load at start.
    instrument.fileChosen (synthBundle()); // the chooser's answer: the bundle folder
    EXPECT_EQ (instrument.statusLabel.getText(),
               "Loaded: TambrelTestSynth (replaces the hardware input as your signal)");
}

TEST_F (MusicianViewAudioTest, TheAudioWindowLaysOutTwoColumns)
{
    makeView();
    auto& window = probe->audioWindow();
    window.setVisible (true);
    pumpFor (100);
    // All numbers below depend on this page size, so a different one ends the test here instead of
    // failing every rectangle.
    ASSERT_EQ (probe->audioPage().getLocalBounds(), juce::Rectangle<int> (0, 0, 1050, 760));

    // Left column half of the 1034 px inside the margin: the selector takes what the controls under
    // it leave; right column after a 16 px gap.
    const std::map<juce::String, juce::Rectangle<int>> expected{
        { "heading", { 8, 8, 517, 24 } },    { "selector", { 8, 36, 517, 446 } },
        { "latency", { 8, 488, 517, 54 } },  { "offsetLabel", { 8, 546, 150, 26 } },
        { "offset", { 158, 546, 367, 26 } }, { "hint", { 8, 576, 517, 44 } },
        { "talk", { 8, 626, 517, 120 } },    { "instrument", { 541, 8, 501, 156 } },
    };
    const auto actual = probe->bounds();
    for (const auto& [name, rect] : expected)
        EXPECT_EQ (actual.at (name), rect) << name;
    // The full column width, since no scroll bar takes any of it.
    EXPECT_EQ (probe->deviceSelector().getWidth(), 517);
    EXPECT_FALSE (probe->deviceViewport().getVerticalScrollBar().isVisible());

    // A short window: the selector keeps at most 230 px and scrolls rather than cover the lines.
    window.setSize (1050, 480);
    pumpFor (50);
    EXPECT_EQ (probe->bounds().at ("selector"), juce::Rectangle<int> (8, 36, 517, 230));
    EXPECT_EQ (probe->bounds().at ("latency").getY(), 36 + 230 + 6);
    // A condition for the next check: content that fitted into 230 px would need no scroll bar.
    ASSERT_GT (probe->deviceSelector().getHeight(), 230) << "the virtual device's rows need more";
    EXPECT_TRUE (probe->deviceViewport().getVerticalScrollBar().isVisible());
    // The selector is narrowed to what the bar leaves free, so the bar covers none of its
    // controls.
    EXPECT_EQ (probe->deviceSelector().getRight(), probe->deviceViewport().getMaximumVisibleWidth());

    if (const auto shots = juce::SystemStats::getEnvironmentVariable ("TAMBREL_SHOTS_DIR", {}); shots.isNotEmpty())
    {
        // The checks above have shortened the window, so it gets its full height back, and time to
        // lay itself out, before the picture is taken.
        window.setSize (1050, 760);
        pumpFor (100);
        const auto file = juce::File (shots).getChildFile ("19-audio-page.png");
        // An output stream on an existing file appends to it, so an older picture has to go first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        EXPECT_TRUE (png.writeImageToStream (window.createComponentSnapshot (window.getLocalBounds()), out));
    }
}

TEST_F (MusicianViewAudioTest, TheDeviceCannotBeChangedWhileTheJamCountsInOrRunsAndTheWindowSaysWhy)
{
    makeView();
    probe->audioWindow().setVisible (true);
    pumpFor (100);
    // Sets the phase, lets the view react and returns whether the selector is disabled. Setting
    // the phase alone would leave the page as it was.
    const auto locked = [this] (MusicianJamPhase phase)
    {
        probe->setJam (phase);
        probe->jamChanged(); // as the session reports every change of phase
        return !probe->deviceSelector().isEnabled();
    };

    // Ready is not yet a jam: the device may still be changed and no reason is shown.
    EXPECT_FALSE (locked (MusicianJamPhase::Ready));
    EXPECT_EQ (probe->deviceLock().getText(), "");
    // Countdown passes directly into Running, as in a jam, so the lock must also hold across that
    // change.
    for (const auto phase : { MusicianJamPhase::Countdown, MusicianJamPhase::Running })
    {
        EXPECT_TRUE (locked (phase)) << (int) phase;
        EXPECT_EQ (probe->deviceLock().getText(),
                   "A jam is counting in or running - the audio device can be changed once it has ended.");
        EXPECT_TRUE (probe->deviceLock().isShowing());
        // The reason takes the 20 px from 32 to 52 right below the heading. The selector moves
        // down by the same 20 px, from 36 to 56.
        EXPECT_EQ (probe->deviceLock().getBounds(), juce::Rectangle<int> (8, 32, 517, 20));
        EXPECT_EQ (probe->bounds().at ("selector").getY(), 56) << "the reason stands above the selector";
    }
    // Unlocking also clears the text and gives the selector its old place back.
    EXPECT_FALSE (locked (MusicianJamPhase::Idle));
    EXPECT_EQ (probe->deviceLock().getText(), "");
    EXPECT_EQ (probe->bounds().at ("selector").getY(), 36);
}
