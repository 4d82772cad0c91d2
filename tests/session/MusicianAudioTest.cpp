/*
 * Checks the musician's audio page without sound hardware: latency lines and driver hint, the lock
 * on device changes, and the instrument used as the musician's signal. AudioRig joins a play and
 * capture engine, a voice chat and the MusicianAudio under test, all on virtual devices. A test
 * sets the rig's phase directly, and MusicianAudio reads it through a callback when asked, so no
 * jam has to run. Settings outlive a rig, which is how one test plays through two program starts.
 */
#include <gtest/gtest.h>

#include "session/MusicianAudio.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "support/TestEnvironment.h"
#include "support/VirtualAudioDevice.h"

namespace
{
using corvala::InstrumentControl;
using corvala::MusicianAudio;
using corvala::MusicianJamPhase;
using tambrel::test::VirtualAudioDeviceType;
using tambrel::test::VirtualDeviceSettings;
namespace keys = corvala::settingskeys;

// Latencies are in samples at a fixed rate of 48000, so 48 samples make one millisecond in the
// expected texts.
VirtualDeviceSettings device (const char* name, int inputLatency, int outputLatency)
{
    VirtualDeviceSettings settings;
    settings.name = name;
    settings.sampleRate = 48000.0;
    settings.inputLatency = inputLatency;
    settings.outputLatency = outputLatency;
    return settings;
}

/** The musician's engine on the given device types (type name, its one device), a voice chat on a
    virtual device, and the audio page's settings over a jam phase in the test's hands. */
struct AudioRig
{
    using Types = std::vector<std::pair<juce::String, VirtualDeviceSettings>>;

    // The device is opened in the constructor's body, after all members exist, so MusicianAudio is
    // built before there is an open device and has to pick up its values later.
    explicit AudioRig (Types types = { { VirtualAudioDeviceType::typeName, device ("Virtual Device", 256, 256) } })
        : engine (engineOptions (std::move (types)))
    {
        engine.openAudioDevice();
    }

    // Static because it is called while the engine, the first member, is still being built. The
    // list of types is captured by value, since the engine keeps the callback beyond this call.
    static corvala::PlayCaptureEngine::Options engineOptions (Types types)
    {
        corvala::PlayCaptureEngine::Options options;
        options.deviceTypes = [types] (juce::OwnedArray<juce::AudioIODeviceType>& list)
        {
            for (const auto& [name, settings] : types)
                list.add (new VirtualAudioDeviceType ({ settings }, name));
        };
        // The stream gets a separate virtual device with default settings, independent of the
        // types a test passes in.
        options.streamDeviceType = []
        { return std::make_unique<VirtualAudioDeviceType> (std::vector<VirtualDeviceSettings>{ {} }); };
        return options;
    }

    // Splits the text so that tests can check one line: index 0 is the driver, 1 the reported
    // latency, 2 the manual offset.
    juce::StringArray lines() const { return juce::StringArray::fromLines (audio.latencyText()); }

    // The order of the members matters: audio refers to the engine and the voice chat and reads
    // phase through this, so it is built last and destroyed first. The captured this also means
    // that a rig must stay where it was built.
    corvala::PlayCaptureEngine engine;
    corvala::VoiceChat voice{ std::make_unique<VirtualAudioDeviceType>() };
    MusicianJamPhase phase = MusicianJamPhase::Idle;
    MusicianAudio audio{ engine, voice, [this] { return phase; } };
};

constexpr const char* asioTip = "Tip: an ASIO driver reports exact latency values - important so your recording "
                                "lands perfectly in time at the host. Without ASIO, use the manual offset if needed.";

TEST (MusicianAudio, LatencyLinesReportTheDeviceAndTheManualOffset)
{
    AudioRig rig;
    // Input and output are added: 256 + 256 = 512 samples, and 512 / 48000 s = 10.67 ms, shown as
    // 10.7.
    EXPECT_EQ (rig.lines(),
               (juce::StringArray{ "Driver: Virtual  (Virtual Device)",
                                   "Reported latency (in+out): 512 samples = 10.7 ms", "Manual offset: 0.0 ms" }));
    EXPECT_EQ (rig.audio.latencyHint().text, asioTip);
    EXPECT_FALSE (rig.audio.latencyHint().exact);

    const struct
    {
        double ms;
        const char* line;
    } offsets[] = { { -250.0, "Manual offset: -250.0 ms" },
                    { 250.0, "Manual offset: 250.0 ms" },
                    { 12.5, "Manual offset: 12.5 ms" } };
    for (const auto& c : offsets)
    {
        // One call has to reach three places: the text, the stored setting and the engine's own
        // value. Whole numbers still show a decimal, as in "250.0".
        rig.audio.setManualOffsetMs (c.ms);
        EXPECT_EQ (rig.lines()[2], c.line);
        EXPECT_EQ ((double) corvala::readSetting (keys::manualOffsetMs, 0.0), c.ms);
        EXPECT_EQ (rig.engine.getManualOffsetMs(), c.ms) << "the engine reads it when a jam starts";
    }
}

TEST (MusicianAudio, WithoutADeviceTheLinesReadNothingAndTheTipShows)
{
    // An explicit empty list is needed here, since leaving the argument out would give the default
    // virtual device. With no device there is no sample rate either, and the latency must still
    // read as zero.
    AudioRig rig (AudioRig::Types{});
    EXPECT_EQ (rig.lines(), (juce::StringArray{ "Driver: -", "Reported latency (in+out): 0 samples = 0.0 ms",
                                                "Manual offset: 0.0 ms" }));
    EXPECT_EQ (rig.audio.latencyHint().text, asioTip);
}

TEST (MusicianAudio, TheDeviceIsLockedWhileTheJamCountsInOrRuns)
{
    AudioRig rig;
    // While the song is prepared a new rate only means decoding it again; once counted in, the
    // backing would play at the wrong speed.
    for (const auto& [phase, changeable] :
         { std::pair (MusicianJamPhase::Idle, true), std::pair (MusicianJamPhase::Checking, true),
           std::pair (MusicianJamPhase::Loading, true), std::pair (MusicianJamPhase::Ready, true),
           std::pair (MusicianJamPhase::Countdown, false), std::pair (MusicianJamPhase::Running, false) })
    {
        // Setting the member is all it takes; canChangeDevice asks for the phase on each call.
        rig.phase = phase;
        EXPECT_EQ (rig.audio.canChangeDevice(), changeable) << "phase " << (int) phase;
    }
}

TEST (MusicianAudio, AnAsioDriverGetsTheSuccessLine)
{
    // "ASIO" is just the name given to a second virtual type. The engine starts on the first one,
    // so the hint begins as not exact.
    AudioRig rig ({ { VirtualAudioDeviceType::typeName, device ("Virtual Device", 256, 256) },
                    { "ASIO", device ("Interface", 64, 96) } });
    EXPECT_FALSE (rig.audio.latencyHint().exact);

    rig.engine.deviceManager.setCurrentAudioDeviceType ("ASIO", true);
    // The texts follow the switch without a new rig: 64 + 96 = 160 samples, and 160 / 48000 s =
    // 3.33 ms, shown as 3.3.
    EXPECT_EQ (rig.lines()[0], "Driver: ASIO  (Interface)");
    EXPECT_EQ (rig.lines()[1], "Reported latency (in+out): 160 samples = 3.3 ms");
    EXPECT_EQ (rig.audio.latencyHint().text, "ASIO active - exact latency values, perfect.");
    EXPECT_TRUE (rig.audio.latencyHint().exact);
}

//==============================================================================
juce::File pluginBundle (const char* name)
{
    return juce::File (TAMBREL_TEST_PLUGIN_DIR).getChildFile (juce::String (name) + ".vst3");
}

TEST (MusicianAudio, TheSavedSynthLoadsFromItsBundleFolderAtStartAndStaysWhileThePartIsPlayed)
{
    const auto bundle = pluginBundle ("TambrelTestSynth");
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    corvala::writeSetting (keys::instrumentPlugin, bundle.getFullPathName()); // the musician's: no prefix

    {
        // The first start finds a saved plugin but may not load it. Turning the option on changes
        // nothing in this rig; it is stored for the second rig below, which stands for the next
        // start.
        AudioRig rig;
        rig.audio.instrument.loadOnStartup();
        EXPECT_FALSE (rig.audio.instrument.isLoaded()) << "\"loadVstOnStartup\" is off";
        EXPECT_EQ (rig.audio.instrument.status().text, "No plugin - the hardware input is used.");
        EXPECT_EQ (rig.audio.instrument.status().tone, InstrumentControl::Tone::muted);
        rig.audio.instrument.setLoadOnStartup (true);
        EXPECT_TRUE ((bool) corvala::readSetting (keys::loadVstOnStartup, false));
    }

    AudioRig rig;
    rig.audio.instrument.loadOnStartup();
    ASSERT_TRUE (rig.audio.instrument.isLoaded());
    EXPECT_EQ (rig.audio.instrument.status().text,
               "Loaded: TambrelTestSynth (replaces the hardware input as your signal)");
    EXPECT_EQ (rig.audio.instrument.status().tone, InstrumentControl::Tone::ok);

    // Changing the instrument stops the engine's callback: refused only while the part is played.
    const struct
    {
        MusicianJamPhase phase;
        // Both refused phases come first, while the plugin loaded at the start is still in place,
        // and so also prove that a refusal leaves it alone.
        bool refused;
    } phases[] = { { MusicianJamPhase::Countdown, true },
                   { MusicianJamPhase::Running, true },
                   { MusicianJamPhase::Ready, false },
                   { MusicianJamPhase::Idle, false } };
    for (const auto& c : phases)
    {
        SCOPED_TRACE ((int) c.phase);
        rig.phase = c.phase;
        // A fresh string for each case, so a successful load can be seen to leave no message.
        juce::String error;
        EXPECT_EQ (rig.audio.instrument.load (pluginBundle ("TambrelTestMonoSynth"), error), !c.refused) << error;
        EXPECT_EQ (rig.engine.instrument.getPluginName(), c.refused ? "TambrelTestSynth" : "TambrelTestMonoSynth");
        EXPECT_EQ (error, c.refused ? rig.audio.instrument.getBusyText() : juce::String());
        EXPECT_TRUE (rig.audio.instrument.getBusyText().startsWith ("Wait until the jam has ended"));
        // An accepted load has replaced the plugin, so the first one is put back for the next case
        // and for the removal after the loop.
        if (!c.refused)
            ASSERT_TRUE (rig.audio.instrument.load (bundle, error)) << error;
    }

    juce::String error;
    ASSERT_TRUE (rig.audio.instrument.remove (error)) << error;
    EXPECT_FALSE (rig.audio.instrument.isLoaded());
    // Removing unloads the plugin but keeps its path in the settings, so the next start can load
    // it again.
    EXPECT_EQ (rig.engine.instrument.getSavedPluginPath(), bundle.getFullPathName());
}
} // namespace
