// The application rows of the audio stream window, driven by real players on a sound server of
// the test's own.
#include <gtest/gtest.h>

#include "AudioStreamPanelTestSupport.h"
#include "platform/ProcessTable.h"
#include "platform/PulseMixer.h"
#include "stream/StreamOutput.h"
#include "stream/VbCable.h"
#include "support/PulseModuleScope.h"
#include "support/PulseRecorder.h"
#include "support/PulseTestServer.h"
#include "support/TestEnvironment.h"
#include "support/TonePlayer.h"
#include "support/WidgetTestHelpers.h"
#include "ui/panels/AudioStreamPanel.h"
#include "ui/style/CorvalaLookAndFeel.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
const juce::String capturedDetail = "you hear it + it goes to the VRChat mic";
const juce::String routedDetail = "goes to the VRChat mic only";
const juce::String refusedText = "Switch on \"VRChat mic\" first, or use the mute button to silence the app.";

/** What the window says when it routes an application whose route the sound server keeps. */
juce::String keptRouteText (const juce::String& name)
{
    return "\"" + name +
           "\" now plays into the cable only. The sound server keeps this route after Tambrel quits, also for new "
           "instances of it - switch \"You\" back on here to undo it.";
}

std::vector<platform::PulseSinkInput> streamsOf (int pid)
{
    std::vector<platform::PulseSinkInput> inputs, result;
    platform::PulseMixer::listSinkInputs (inputs);

    for (auto& input : inputs)
        if (input.processId == pid)
            result.push_back (input);

    return result;
}

/** The sink the process plays on; empty while it has no stream. */
juce::String sinkOf (int pid)
{
    const auto streams = streamsOf (pid);
    return streams.empty() ? juce::String() : streams.front().sinkName;
}

/** Unloads the cable pair, newest module first, as on a machine where the cable went away. */
void removeCable()
{
    juce::StringArray lines, indices;
    lines.addLines (pactlOrFail ("list short modules"));

    for (auto& line : lines)
        if (line.containsIgnoreCase ("cable"))
            indices.insert (0, line.upToFirstOccurrenceOf ("\t", false, false));

    for (auto& index : indices)
        pactlOrFail ("unload-module " + index);
}

/** Returns once everything posted so far (a click and what its handler posted) has run. */
void settle()
{
    for (int round = 0; round < 2; ++round)
    {
        auto handled = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([handled] { *handled = true; });
        ASSERT_TRUE (pumpUntil ([handled] { return *handled; }, 5000));
    }
}

class AudioStreamPanelRowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!server.isRunning())
            GTEST_SKIP() << "The private PulseAudio daemon did not start.";

        tone = TonePlayer::writeTone (makeTempFolder ("tone").getChildFile ("tone.wav"), 60.0, 1000.0, 0.5);
    }

    std::unique_ptr<AudioStreamPanel> makePanel (AudioStreamPanel::Clock clock = {})
    {
        auto panel = std::make_unique<AudioStreamPanel> (output, makePanelOptions(), std::move (clock));
        panel->setSize (1100, 760);
        return panel;
    }

    /** Starts a player and waits until the server lists its stream; its application name. */
    juce::String startPlayer (TonePlayer& player, const juce::String& sink = {})
    {
        if (!player.start (tone, sink) || !pumpUntil ([&] { return !streamsOf (player.getPid()).empty(); }, 10000))
            return {};

        return platform::ProcessTable::executableName (player.getPid());
    }

    /** "Refresh", then the row of that application. */
    static AudioStreamPanel::SourceRow* refreshedRow (AudioStreamPanel& panel, const juce::String& name)
    {
        clickAndWait (*button (panel, "Refresh"));
        return rowNamed (panel, name);
    }

    bool captureReachesTheStream() const
    {
        return pumpUntil ([this] { return output.outputLevel.load() > 0.3f; }, 10000);
    }

    bool streamFallsSilent() const
    {
        return pumpUntil ([this] { return output.outputLevel.load() < 0.01f; }, 10000);
    }

    PrivatePulseServer server;
    StreamOutput output;
    juce::File tone;
};
} // namespace

TEST_F (AudioStreamPanelRowsTest, SwitchesMoveAnApplicationBetweenItsThreeStates)
{
    TonePlayer player;
    const auto name = startPlayer (player);
    ASSERT_TRUE (name.isNotEmpty());
    const auto panel = makePanel();
    ASSERT_EQ (output.getDeviceName(), "CABLE Input");

    auto* row = refreshedRow (*panel, name);
    ASSERT_NE (row, nullptr);
    EXPECT_TRUE (row->youButton.getToggleState());
    EXPECT_FALSE (row->micButton.getToggleState());
    EXPECT_EQ (row->detailLabel.getText(), "plays on Speakers");
    EXPECT_TRUE (row->volume.isVisible());
    EXPECT_TRUE (row->mute.isVisible());

    enum class Click
    {
        you,
        mic
    };

    struct Step
    {
        const char* label;
        Click click;
        bool you, mic;
        juce::String detail;
        const char* sink;
        bool captured;
        juce::String status; // empty: the status line keeps its text
    };

    const Step steps[] = {
        { "mic on: heard and captured", Click::mic, true, true, capturedDetail, "speakers", true },
        { "you off: routed into the cable", Click::you, false, true, routedDetail, "cable", false,
          keptRouteText (name) },
        { "you on again: back and captured", Click::you, true, true, capturedDetail, "speakers", true },
        { "mic off: plays normally", Click::mic, true, false, "plays on Speakers", "speakers", false },
        { "you off alone is refused", Click::you, true, false, "plays on Speakers", "speakers", false, refusedText },
        { "mic on again", Click::mic, true, true, capturedDetail, "speakers", true },
        { "you off again", Click::you, false, true, routedDetail, "cable", false, keptRouteText (name) },
        { "mic off while routed: back to the speakers", Click::mic, true, false, "plays on Speakers", "speakers",
          false },
    };

    for (auto& step : steps)
    {
        SCOPED_TRACE (step.label);
        row = rowNamed (*panel, name);
        ASSERT_NE (row, nullptr);
        clickAndWait (step.click == Click::you ? row->youButton : row->micButton);
        settle();

        // The row is redrawn from the server's state, not from the click.
        ASSERT_TRUE (pumpUntil (
            [&]
            {
                row = rowNamed (*panel, name);
                return row != nullptr && row->youButton.getToggleState() == step.you &&
                       row->micButton.getToggleState() == step.mic && row->detailLabel.getText() == step.detail;
            },
            5000))
            << (row == nullptr ? juce::String ("no row")
                               : "you " + juce::String ((int) row->youButton.getToggleState()) + " mic " +
                                     juce::String ((int) row->micButton.getToggleState()) + " detail " +
                                     row->detailLabel.getText());

        EXPECT_EQ (sinkOf (player.getPid()), step.sink);
        EXPECT_EQ (setting (panelAppsKey), step.captured ? name : juce::String());
        EXPECT_TRUE (step.captured ? captureReachesTheStream() : streamFallsSilent());

        if (step.status.isNotEmpty())
        {
            auto* status = labelWithText (*panel, step.status);
            ASSERT_NE (status, nullptr);
            EXPECT_EQ (status->findColour (juce::Label::textColourId), juce::Colour (palette::muted));
        }
    }
}

TEST_F (AudioStreamPanelRowsTest, ACapturedRowCarriesEveryInstanceOfItsProgram)
{
    // Two instances of one program, each with a tone of its own: one row, and the cable carries both.
    constexpr double level = 0.25, low = 440.0, high = 660.0;
    const auto folder = makeTempFolder ("tones");
    TonePlayer first, second;
    ASSERT_TRUE (first.start (TonePlayer::writeTone (folder.getChildFile ("low.wav"), 60.0, low, level)));
    ASSERT_TRUE (second.start (TonePlayer::writeTone (folder.getChildFile ("high.wav"), 60.0, high, level)));
    ASSERT_TRUE (
        pumpUntil ([&] { return !streamsOf (first.getPid()).empty() && !streamsOf (second.getPid()).empty(); }, 10000));
    const auto name = platform::ProcessTable::executableName (first.getPid());
    ASSERT_EQ (platform::ProcessTable::executableName (second.getPid()), name);

    const auto panel = makePanel();
    ASSERT_EQ (output.getDeviceName(), "CABLE Input");
    auto* row = refreshedRow (*panel, name);
    ASSERT_NE (row, nullptr);
    int rowsOfName = 0;
    for (auto* each : all<AudioStreamPanel::SourceRow> (*panel))
        rowsOfName += each->nameLabel.getText() == name ? 1 : 0;
    EXPECT_EQ (rowsOfName, 1);

    clickAndWait (row->micButton);
    settle();
    ASSERT_EQ (setting (panelAppsKey), name);
    ASSERT_TRUE (pumpUntil ([this] { return output.outputLevel.load() > 0.1f; }, 10000));

    expectTwoTonesOnTheCable (folder, 48000, level, low, high);
}

TEST_F (AudioStreamPanelRowsTest, ARouteIntoTheCableIsKeptForNewInstancesAndTheWindowSaysSo)
{
    TonePlayer player;
    const auto name = startPlayer (player);
    ASSERT_TRUE (name.isNotEmpty());
    const auto panel = makePanel();
    auto* row = refreshedRow (*panel, name);
    ASSERT_NE (row, nullptr);
    clickAndWait (row->micButton);
    settle();
    row = rowNamed (*panel, name);
    ASSERT_NE (row, nullptr);
    clickAndWait (row->youButton);
    settle();
    ASSERT_EQ (sinkOf (player.getPid()), "cable");

    auto* status = labelWithText (*panel, keptRouteText (name));
    ASSERT_NE (status, nullptr);
    EXPECT_EQ (status->findColour (juce::Label::textColourId), juce::Colour (palette::muted));

    // As the window says: an instance started later plays into the cable as well...
    TonePlayer later;
    ASSERT_EQ (startPlayer (later), name);
    EXPECT_EQ (sinkOf (later.getPid()), "cable");

    // ...until "You" is switched on again here.
    row = refreshedRow (*panel, name);
    ASSERT_NE (row, nullptr);
    clickAndWait (row->youButton);
    settle();
    EXPECT_EQ (sinkOf (player.getPid()), "speakers");
    EXPECT_EQ (labelWithText (*panel, keptRouteText (name)), nullptr) << "the note of the route that is undone";
    TonePlayer afterwards;
    ASSERT_EQ (startPlayer (afterwards), name);
    EXPECT_EQ (sinkOf (afterwards.getPid()), "speakers");
}

TEST_F (AudioStreamPanelRowsTest, AnApplicationPlayingIntoTheCableCountsAsRouted)
{
    // Started straight on the cable, without a kept route: it shows as routed; switching its mic
    // off keeps it on the default output, where the user hears it.
    TonePlayer player;
    const auto name = startPlayer (player, "cable");
    ASSERT_TRUE (name.isNotEmpty());
    const auto panel = makePanel();

    auto* row = refreshedRow (*panel, name);
    ASSERT_NE (row, nullptr);
    EXPECT_FALSE (row->youButton.getToggleState());
    EXPECT_TRUE (row->micButton.getToggleState());
    EXPECT_EQ (row->detailLabel.getText(), routedDetail);

    clickAndWait (row->micButton);
    settle();
    row = rowNamed (*panel, name);
    ASSERT_NE (row, nullptr);
    EXPECT_TRUE (row->youButton.getToggleState());
    EXPECT_FALSE (row->micButton.getToggleState());
    EXPECT_EQ (row->detailLabel.getText(), "plays on Speakers");
    EXPECT_EQ (sinkOf (player.getPid()), "speakers");
}

TEST_F (AudioStreamPanelRowsTest, ARefusedRouteKeepsTheApplicationCaptured)
{
    // "You" switched off with both switches on routes the application into the cable; when the
    // server refuses that, the application stays heard and captured.
    enum class Refusal
    {
        cableGone,
        processEnded
    };

    // The cable goes last: the server has a new one afterwards.
    for (const auto refusal : { Refusal::processEnded, Refusal::cableGone })
    {
        SCOPED_TRACE (refusal == Refusal::cableGone ? "cable gone" : "process ended");
        TonePlayer player;
        const auto name = startPlayer (player);
        ASSERT_TRUE (name.isNotEmpty());
        writeSetting (panelAppsKey, name);
        auto panel = makePanel();
        auto* row = refreshedRow (*panel, name);
        ASSERT_NE (row, nullptr);
        ASSERT_TRUE (row->youButton.getToggleState() && row->micButton.getToggleState());
        ASSERT_TRUE (captureReachesTheStream());

        // The message loop stays still meanwhile, so the row is the stale one the user clicks.
        const auto pid = player.getPid();

        if (refusal == Refusal::cableGone)
        {
            removeCable();
        }
        else
        {
            player.stop();

            for (int i = 0; i < 500 && !streamsOf (pid).empty(); ++i)
                juce::Thread::sleep (10);

            ASSERT_TRUE (streamsOf (pid).empty());
        }

        row->youButton.onClick();

        auto* status = labelWithText (*panel, "The sound server refused the routing change (0x5).");
        ASSERT_NE (status, nullptr);
        EXPECT_EQ (status->findColour (juce::Label::textColourId), juce::Colour (palette::warning));
        settle();
        EXPECT_EQ (setting (panelAppsKey), name);

        // Still captured: once the cable is back, or the application plays again, the stream
        // hears it.
        if (refusal == Refusal::cableGone)
        {
            EXPECT_EQ (sinkOf (pid), "speakers");
            loadPulseCable();
        }
        else
        {
            EXPECT_EQ (rowNamed (*panel, name), nullptr);
            ASSERT_EQ (startPlayer (player), name);
        }

        // The panel notices a returning cable with its five-second device check.
        EXPECT_TRUE (pumpUntil ([this] { return output.outputLevel.load() > 0.3f; }, 20000));
        panel.reset();
        player.stop();
        ASSERT_TRUE (streamFallsSilent());
    }
}

TEST_F (AudioStreamPanelRowsTest, VolumeAndMuteShowAndChangeTheApplication)
{
    TonePlayer player;
    const auto name = startPlayer (player);
    ASSERT_TRUE (name.isNotEmpty());
    const auto index = streamsOf (player.getPid()).front().index;
    ASSERT_TRUE (platform::PulseMixer::setVolume (index, 2, 0.25f));
    ASSERT_TRUE (platform::PulseMixer::setMute (index, true));

    const auto panel = makePanel();
    auto* row = refreshedRow (*panel, name);
    ASSERT_NE (row, nullptr);
    EXPECT_NEAR (row->volume.getValue(), 0.25, 0.01);
    EXPECT_TRUE (row->mute.getToggleState());

    for (const auto value : { 0.5, 0.0, 1.0 })
    {
        row->volume.setValue (value, juce::sendNotificationSync);
        EXPECT_NEAR (streamsOf (player.getPid()).front().volume, value, 0.01) << value;
    }

    for (const auto muted : { false, true })
    {
        clickAndWait (row->mute);
        EXPECT_EQ (row->mute.getToggleState(), muted);
        EXPECT_EQ (streamsOf (player.getPid()).front().mute, muted);
    }

    // The meter follows the application's level.
    clickAndWait (row->mute);
    EXPECT_TRUE (pumpUntil ([&] { return row->meter.getLevel() > 0.2f; }, 5000));
}

TEST_F (AudioStreamPanelRowsTest, SwitchesAreDisabledWithoutACableOrWithoutRouting)
{
    TonePlayer player;
    const auto name = startPlayer (player);
    ASSERT_TRUE (name.isNotEmpty());

    struct Case
    {
        const char* label;
        bool withRouting;
        int cableItem; // index in the cable box; 0 is "(none)"
        bool enabled;
    };

    const Case cases[] = {
        { "cable selected", true, -1, true },
        { "(none) selected", true, 0, false },
        { "cable selected again", true, 2, true },
        { "no per-app routing", false, -1, false },
    };

    std::unique_ptr<AudioStreamPanel> panel;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);

        if (!c.withRouting && isPipeWireServer())
            continue; // its route memory is part of the server and cannot be taken away

        if (!c.withRouting)
        {
            // The server without its route memory: decided once, when the panel is built.
            panel.reset();
            ASSERT_EQ (runPactl ("unload-module module-stream-restore"), 0);
        }

        if (panel == nullptr)
            panel = makePanel();

        auto* box = all<juce::ComboBox> (*panel).getFirst();

        if (c.cableItem >= 0)
        {
            box->setSelectedItemIndex (c.cableItem, juce::sendNotificationSync);
            EXPECT_EQ (setting (panelOutKey), c.cableItem == 0 ? "" : "CABLE Input");
        }

        auto* row = refreshedRow (*panel, name);
        ASSERT_NE (row, nullptr);
        EXPECT_EQ (row->youButton.isEnabled(), c.enabled);
        EXPECT_EQ (row->micButton.isEnabled(), c.enabled);
        // Volume and mute need no cable.
        EXPECT_TRUE (row->volume.isEnabled());
        EXPECT_TRUE (row->mute.isEnabled());

        auto* warning = labelWithText (*panel, "Per-app routing is not available on this sound server - use the sound "
                                               "settings instead.");
        ASSERT_NE (warning, nullptr);
        EXPECT_EQ (warning->isVisible(), !c.withRouting);
    }
}

TEST_F (AudioStreamPanelRowsTest, CapturedApplicationsFollowTheSettingAcrossRestarts)
{
    TonePlayer player;
    const auto name = startPlayer (player);
    ASSERT_TRUE (name.isNotEmpty());

    // Names are matched ignoring case; blank lines are no entries.
    writeSetting (panelAppsKey, "\n  \n" + name.toUpperCase() + "\nNotRunning");
    auto panel = makePanel();
    ASSERT_TRUE (captureReachesTheStream());

    auto* row = rowNamed (*panel, name);
    ASSERT_NE (row, nullptr);
    EXPECT_TRUE (row->youButton.getToggleState());
    EXPECT_TRUE (row->micButton.getToggleState());
    EXPECT_EQ (row->detailLabel.getText(), capturedDetail);

    // The application ends and starts again under another process id: the capture follows it.
    player.stop();
    ASSERT_TRUE (streamFallsSilent());
    TonePlayer again;
    ASSERT_EQ (startPlayer (again), name);
    ASSERT_NE (again.getPid(), 0);
    EXPECT_TRUE (captureReachesTheStream());

    // The setting outlives the panel; the next panel captures again at once.
    panel.reset();
    EXPECT_TRUE (setting (panelAppsKey).contains ("NotRunning"));
    EXPECT_TRUE (setting (panelAppsKey).containsIgnoreCase (name));
    ASSERT_TRUE (streamFallsSilent());
    panel = makePanel();
    EXPECT_TRUE (captureReachesTheStream());
}

TEST_F (AudioStreamPanelRowsTest, InstallWaitEndsAfterFiveMinutesEvenAcrossTheClockWrap)
{
    removeCable();
    ASSERT_FALSE (vbcable::isInstalled());

    // The clock is near its wrap-around, as after 49.7 days of uptime. Its first read fixes the
    // wait's deadline as the installation finishes; the cable vanishes right then, before the
    // panel could see it, so the panel keeps waiting.
    const juce::uint32 start = 0xffffffffu - 1000u;
    auto now = std::make_shared<juce::uint32> (start);
    auto reads = std::make_shared<int> (0);
    auto panel = makePanel (
        [now, reads]
        {
            if (++*reads == 1)
                removeCable();
            return *now;
        });

    clickAndWait (*button (*panel, "Install VB-CABLE"));
    ASSERT_TRUE (pumpUntil ([&] { return *reads > 0; }, 10000));
    ASSERT_NE (labelWithText (*panel, vbcable::installedText), nullptr);
    ASSERT_FALSE (vbcable::isInstalled());

    for (const auto elapsed : { AudioStreamPanel::installWaitMs - 1, AudioStreamPanel::installWaitMs + 1 })
    {
        *now = start + elapsed;
        const auto before = *reads;
        ASSERT_TRUE (pumpUntil ([&] { return *reads > before; }, 5000)) << elapsed;
    }

    // The wait is over: a cable showing up now is picked up by the device check, not by the wait.
    loadPulseCable();
    const auto streaming = "Streaming to \"CABLE Input\". In VRChat, select 'CABLE Output' as your mic. Use the "
                           "switches below to pick what goes in.";
    ASSERT_TRUE (pumpUntil ([&] { return labelWithText (*panel, streaming) != nullptr; }, 10000));
    EXPECT_EQ (labelWithText (*panel, "VB-CABLE installed and selected! In VRChat, choose 'CABLE Output' as your "
                                      "microphone."),
               nullptr);
    EXPECT_EQ (*reads, 3);
}

TEST_F (AudioStreamPanelRowsTest, InstallStatusesArrivingAfterThePanelIsGoneAreDropped)
{
    removeCable();
    auto panel = makePanel();
    clickAndWait (*button (*panel, "Install VB-CABLE"));
    panel.reset();

    ASSERT_TRUE (pumpUntil ([] { return vbcable::isInstalled(); }, 10000));
    // The last status is posted just after the cable appears; it reaches nobody.
    pumpFor (300);
}

TEST_F (AudioStreamPanelRowsTest, ReopensTheStreamWhenItStopped)
{
    const auto panel = makePanel();
    ASSERT_TRUE (output.isRunning());
    output.close();
    ASSERT_FALSE (output.isRunning());

    EXPECT_TRUE (pumpUntil ([&] { return output.isRunning(); }, 10000));
    EXPECT_EQ (output.getDeviceName(), "CABLE Input");
}

TEST_F (AudioStreamPanelRowsTest, SoundSettingsButtonStartsTheProgramOrSaysWhatIsMissing)
{
    const auto folder = makeTempFolder ("bin");
    const auto marker = folder.getChildFile ("started");
    const auto previousPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});

    struct Case
    {
        const char* label;
        bool withProgram;
    };

    for (const auto& c : { Case{ "program on the path", true }, Case{ "no program", false } })
    {
        SCOPED_TRACE (c.label);
        folder.getChildFile ("pavucontrol").deleteFile();

        if (c.withProgram)
        {
            const auto program = folder.getChildFile ("pavucontrol");
            ASSERT_TRUE (
                program.replaceWithText ("#!/bin/sh\ntouch '" + marker.getFullPathName() + "'\n", false, false, "\n"));
            ASSERT_TRUE (program.setExecutePermission (true));
        }

        setenv ("PATH", (folder.getFullPathName() + ":/bin").toRawUTF8(), 1);
        const auto panel = makePanel();
        clickAndWait (*button (*panel, "Sound settings"));
        setenv ("PATH", previousPath.toRawUTF8(), 1);

        const auto missing = "No sound settings program was found. Install pavucontrol (PulseAudio Volume Control) "
                             "to change the applications' volumes and devices.";
        auto* status = labelWithText (*panel, missing);

        if (c.withProgram)
        {
            EXPECT_EQ (status, nullptr);
            EXPECT_TRUE (pumpUntil ([&] { return marker.existsAsFile(); }, 5000));
        }
        else
        {
            ASSERT_NE (status, nullptr);
            EXPECT_EQ (status->findColour (juce::Label::textColourId), juce::Colour (palette::warning));
        }
    }
}
