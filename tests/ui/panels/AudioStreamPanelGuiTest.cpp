/*
 * Drives a real AudioStreamPanel and its StreamOutput against a PulseAudio daemon private to the
 * test. Each test starts the server first and skips if it is not running, then builds the output
 * and the panel that refers to it; reverse destruction takes the panel down before the output and
 * the output before the server. Widgets are found by their text and then clicked or changed.
 * Results are read from the widgets, the saved settings, the output's device name, the sources'
 * own variables and the server's module list.
 */
#include <gtest/gtest.h>

#include "AudioStreamPanelTestSupport.h"
#include "storage/Settings.h"
#include "stream/StreamOutput.h"
#include "support/PulseModuleScope.h"
#include "support/PulseTestServer.h"
#include "support/TestEnvironment.h"
#include "support/WidgetTestHelpers.h"
#include "ui/panels/AudioStreamPanel.h"
#include "ui/style/CorvalaLookAndFeel.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
constexpr const char* outKey = panelOutKey;
constexpr const char* talkKey = panelTalkKey;

AudioStreamPanel::Options makeOptions (std::vector<AudioStreamPanel::Source> sources = {})
{
    // The list moves through to the panel, but callbacks inside the sources still refer to the
    // caller's variables.
    return makePanelOptions (std::move (sources));
}

const juce::String streamingTo = "Streaming to \"CABLE Input\". In VRChat, select 'CABLE Output' as your mic. Use "
                                 "the switches below to pick what goes in.";
const juce::String pickCable =
    "Pick 'CABLE Input' (the virtual cable) as the cable. In VRChat, select 'CABLE Output' as your microphone.";

// A macro, because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would leave the helper and the test would run on.
#define REQUIRE_SERVER(server)                                                                                         \
    if (!(server).isRunning())                                                                                         \
    GTEST_SKIP() << "The private PulseAudio daemon did not start."
} // namespace

TEST (AudioStreamPanelGui, ChoosesTheCableFromTheSavedSettingAndTheDevices)
{
    // The server starts without a cable; the cases below load one themselves where they need it.
    PrivatePulseServer server (false);
    REQUIRE_SERVER (server);

    struct Case
    {
        const char* label;
        bool withCable;
        const char* saved; // nullptr: nothing saved
        const char* expectedSelection;
        // What the setting holds once the panel is built, which can differ from what was saved:
        // "Gone Device" ends up as an empty text.
        const char* expectedSaved;
    };
    // A saved device that exists wins over the cable, so "Speakers" stays. "cable input" equals no
    // device name exactly, so the panel falls back to the cable and saves its proper spelling,
    // "CABLE Input".
    const Case cases[] = {
        { "cable, nothing saved", true, nullptr, "CABLE Input", "CABLE Input" },
        { "saved other device stays", true, "Speakers", "Speakers", "Speakers" },
        { "saved name in other case is not matched", true, "cable input", "CABLE Input", "CABLE Input" },
        { "no cable, nothing saved", false, nullptr, "(none)", "" },
        { "saved device gone, no cable", false, "Gone Device", "(none)", "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Declared before the output and the panel, so it ends after both. The last two cases
        // depend on the cable of the earlier ones being gone by then.
        const PulseModuleScope scope;
        if (c.withCable)
            loadPulseCable();
        // The panel writes the setting itself, so without this the "CABLE Input" left by one case
        // would be the saved device of the next.
        settingsFile().deleteFile();
        if (c.saved != nullptr)
            writeSetting (outKey, c.saved);

        StreamOutput output;
        // No message loop is pumped before the checks: selection, setting and open device must be
        // settled when the constructor and setSize return.
        AudioStreamPanel panel (output, makeOptions());
        panel.setSize (1100, 760);

        const juce::String selection (c.expectedSelection);
        // "(none)" is the box's text for no device; the output then has an empty name, not that
        // text.
        const auto streaming = selection != "(none)";
        auto* box = all<juce::ComboBox> (panel).getFirst();
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getText(), selection);
        EXPECT_EQ (setting (outKey), c.expectedSaved);
        EXPECT_EQ (output.getDeviceName(), streaming ? selection : juce::String());

        const auto status = streaming ? "Streaming to \"" + selection +
                                            "\". In VRChat, select 'CABLE Output' as your mic. Use the switches "
                                            "below to pick what goes in."
                                      : pickCable;
        // The label is looked up by the expected status, so null means that the panel shows
        // another text.
        auto* statusLabel = labelWithText (panel, status);
        ASSERT_NE (statusLabel, nullptr);
        EXPECT_EQ (statusLabel->findColour (juce::Label::textColourId),
                   juce::Colour (streaming ? palette::ok : palette::muted));
        // Visibility depends on whether the cable exists, not on the selection: with "Speakers"
        // selected and a cable present the button is hidden too.
        EXPECT_EQ (button (panel, "Install VB-CABLE")->isVisible(), !c.withCable);
        EXPECT_NE (labelWithText (panel, "Talk mic: (none)  -  change it in Settings > Audio"), nullptr);
    }
}

TEST (AudioStreamPanelGui, InstallButtonCreatesTheCableAndSelectsIt)
{
    PrivatePulseServer server (false);
    REQUIRE_SERVER (server);

    StreamOutput output;
    AudioStreamPanel panel (output, makeOptions());
    panel.setSize (1100, 760);
    auto* install = button (panel, "Install VB-CABLE");
    ASSERT_NE (install, nullptr);
    ASSERT_TRUE (install->isVisible());

    clickAndWait (*install);
    const auto done = "VB-CABLE installed and selected! In VRChat, choose 'CABLE Output' as your microphone.";
    // The installation finishes some time after the click, so the loop is pumped for up to 15
    // seconds before anything else is checked.
    ASSERT_TRUE (pumpUntil ([&] { return labelWithText (panel, done) != nullptr; }, 15000));

    EXPECT_EQ (all<juce::ComboBox> (panel).getFirst()->getText(), "CABLE Input");
    EXPECT_EQ (setting (outKey), "CABLE Input");
    EXPECT_EQ (output.getDeviceName(), "CABLE Input");
    EXPECT_FALSE (install->isVisible());
    // Hidden, yet enabled again: the second click below uses this same button.
    EXPECT_TRUE (install->isEnabled());

    // With the cable there, the button only selects it.
    all<juce::ComboBox> (panel).getFirst()->setSelectedItemIndex (0, juce::sendNotificationSync);
    // Item 0 is "(none)". The synchronous notification runs the change handler before the call
    // returns, so no pumping is needed here.
    EXPECT_EQ (setting (outKey), "");
    EXPECT_EQ (output.getDeviceName(), "");
    clickAndWait (*install);
    EXPECT_EQ (setting (outKey), "CABLE Input");
    EXPECT_EQ (output.getDeviceName(), "CABLE Input");
}

TEST (AudioStreamPanelGui, InternalRowsFollowAndDriveTheirSources)
{
    PrivatePulseServer server;
    REQUIRE_SERVER (server);

    // The callbacks capture these by reference and the panel's timer keeps calling them, so they
    // are declared before the panel and outlive it.
    bool mixMic = true, mixYou = false, inputMic = false;
    juce::String subtitle = "first";
    std::vector<AudioStreamPanel::Source> sources (3);
    sources[0].name = "Mix";
    sources[0].subtitle = "as built";
    // With both subtitles set the live one is shown, so "as built" gives way to this text.
    sources[0].subtitleNow = [&] { return subtitle; };
    sources[0].micGet = [&] { return mixMic; };
    sources[0].micSet = [&] (bool on) { mixMic = on; };
    sources[0].youGet = [&] { return mixYou; };
    sources[0].youSet = [&] (bool on) { mixYou = on; };
    sources[1].name = "Input";
    sources[1].micGet = [&] { return inputMic; };
    sources[1].micSet = [&] (bool on) { inputMic = on; };
    // False here means fixed in the off position, not "not fixed"; the row has no youGet or
    // youSet.
    sources[1].youFixedOn = false;
    sources[1].youFixedTooltip = "always through the engine";
    sources[2].name = "Talk";
    sources[2].micGet = [] { return true; };
    sources[2].micSet = [] (bool) {};
    sources[2].youIsTalkMic = true;

    StreamOutput output;
    AudioStreamPanel panel (output, makeOptions (std::move (sources)));
    panel.setSize (1100, 760);

    auto* mix = rowNamed (panel, "Mix");
    auto* input = rowNamed (panel, "Input");
    auto* talk = rowNamed (panel, "Talk");
    ASSERT_TRUE (mix != nullptr && input != nullptr && talk != nullptr);
    // Internal rows offer no volume or mute, unlike the rows of applications.
    EXPECT_FALSE (mix->volume.isVisible());
    EXPECT_FALSE (mix->mute.isVisible());

    // Clicks invert the shown state and tell the source.
    EXPECT_TRUE (mix->micButton.getToggleState());
    clickAndWait (mix->micButton);
    EXPECT_FALSE (mixMic);
    clickAndWait (mix->youButton);
    EXPECT_TRUE (mixYou);
    clickAndWait (input->micButton);
    EXPECT_TRUE (inputMic);

    // A fixed "You" is shown as given and cannot be clicked.
    EXPECT_FALSE (input->youButton.getToggleState());
    EXPECT_FALSE (input->youButton.isEnabled());
    EXPECT_EQ (input->youButton.getTooltip(), "always through the engine");

    // The timer shows the sources' own state and the live subtitle.
    mixMic = true;
    // Both values are the opposite of what the clicks left, so the buttons can match them only by
    // reading the sources again. The subtitle serves as the signal that this refresh has happened.
    mixYou = false;
    subtitle = "second";
    ASSERT_TRUE (pumpUntil ([&] { return mix->detailLabel.getText() == "second"; }, 3000));
    EXPECT_TRUE (mix->micButton.getToggleState());
    EXPECT_FALSE (mix->youButton.getToggleState());

    // The talk microphone's "You" needs a talk microphone first.
    clickAndWait (talk->youButton);
    EXPECT_NE (labelWithText (panel, "Select a talk mic in Settings > Audio first."), nullptr);
    EXPECT_FALSE (talk->youButton.getToggleState());

    // With one, it switches the microphone's listening on and off.
    writeSetting (talkKey, "TalkMic");
    panel.refreshAll();
    // Looked up again, so that the test does not rely on a row pointer from before refreshAll.
    talk = rowNamed (panel, "Talk");
    EXPECT_NE (labelWithText (panel, "Talk mic: TalkMic  -  change it in Settings > Audio"), nullptr);
    clickAndWait (talk->youButton);
    EXPECT_TRUE (talk->youButton.getToggleState());
    // The loopback module on the server proves that listening really started, which the button's
    // state alone would not.
    EXPECT_TRUE (pactlOrFail ("list short modules").contains ("module-loopback"));
    clickAndWait (talk->youButton);
    EXPECT_FALSE (talk->youButton.getToggleState());
}
