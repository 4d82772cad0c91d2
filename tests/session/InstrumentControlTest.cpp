/*
 * Drives an InstrumentControl against a host mix engine that runs on a virtual audio device, with
 * the MIDI inputs supplied as a plain list. The control reads its choices from the stored settings
 * and acts on the engine's instrument, so the tests write settings first, then build engine and
 * control, and afterwards compare the control's state, the instrument and the settings. The engine
 * is always declared before the control that refers to it.
 */
#include <gtest/gtest.h>

#include "audio/HostMixEngine.h"
#include "session/InstrumentControl.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "support/VirtualAudioDevice.h"

namespace
{
using corvala::InstrumentControl;
namespace keys = corvala::settingskeys;

juce::MidiDeviceInfo midiDevice (const char* name, const char* identifier)
{
    return { name, identifier };
}

// Connects a control to the engine the way these tests need it. The load and unload callbacks hold
// the engine by reference, so it must outlive the control. Without a busy callback the control
// does not count as locked, and loading and removing go through.
InstrumentControl::Options hostOptions (corvala::HostMixEngine& engine, std::function<bool()> busy = {})
{
    InstrumentControl::Options options;
    options.load = [&engine] (const juce::String& path, juce::String& error)
    { return engine.loadInstrument (path, error); };
    options.unload = [&engine] { engine.unloadInstrument(); };
    options.startupKey = keys::hostLoadVstOnStartup;
    options.midiKey = keys::hostMidiInput;
    options.loadedSuffix = " (mixed into your output, stream and recordings)";
    options.noPluginText = "No plugin - only the hardware input is used.";
    options.busy = std::move (busy);
    return options;
}

// The engine asks this callback for its device types and gets just the virtual one, so no sound
// hardware is needed. The OwnedArray takes ownership of the raw pointer.
corvala::HostMixEngine::Options virtualEngine()
{
    corvala::HostMixEngine::Options options;
    options.deviceTypes = [] (juce::OwnedArray<juce::AudioIODeviceType>& types)
    { types.add (new tambrel::test::VirtualAudioDeviceType()); };
    return options;
}

// The folder with the test plugins is set by the build through the macro; the bundle is named
// after the plugin.
juce::String pluginBundle (const char* name)
{
    return juce::File (TAMBREL_TEST_PLUGIN_DIR).getChildFile (juce::String (name) + ".vst3").getFullPathName();
}

TEST (InstrumentControl, MidiRefreshReopensTheSavedInputOnlyWhileItIsThere)
{
    const juce::Array<juce::MidiDeviceInfo> keysAndPads{ midiDevice ("Keys", "fake-keys"),
                                                         midiDevice ("Pads", "fake-pads") };
    struct Case
    {
        const char* name;
        const char* saved;
        juce::Array<juce::MidiDeviceInfo> devices;
        // Entry 0 stands for (none) and the inputs count from 1, so "fake-pads", second in the
        // list, is entry 2.
        int entry;
        const char* savedAfter;
    };
    const Case cases[] = {
        { "saved input present", "fake-pads", keysAndPads, 2, "fake-pads" },
        { "saved input unplugged", "fake-drums", keysAndPads, 0, "" },
        { "no inputs at all", "fake-keys", {}, 0, "" },
        { "nothing saved", "", keysAndPads, 0, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The saved choice has to be in the settings before the refresh below, which compares it
        // with the inputs present.
        corvala::writeSetting (keys::hostMidiInput, c.saved);
        corvala::HostMixEngine engine (virtualEngine());
        auto options = hostOptions (engine);
        const auto devices = c.devices;
        options.listMidiInputs = [devices] { return devices; };
        InstrumentControl control (engine.instrument, options);

        // The returned list holds the devices alone, without a line for (none), which is why
        // entries are one higher than list indexes.
        EXPECT_EQ (control.refreshMidiInputs().size(), c.devices.size());
        EXPECT_EQ (control.getSelectedMidiEntry(), c.entry);
        EXPECT_EQ (engine.instrument.getMidiInputId(), c.savedAfter);
        // The fallback "?" tells a missing setting from an empty one. An input that is gone is
        // therefore stored as empty, not just left unselected, and plugging it in again will not
        // bring it back by itself.
        EXPECT_EQ (corvala::readSetting (keys::hostMidiInput, "?").toString(), c.savedAfter);
    }

    // Picking an entry opens that input and stores it; (none) closes it.
    corvala::HostMixEngine engine (virtualEngine());
    auto options = hostOptions (engine);
    options.listMidiInputs = [keysAndPads] { return keysAndPads; };
    InstrumentControl control (engine.instrument, options);
    control.refreshMidiInputs();
    control.midiChosen (1);
    EXPECT_EQ (corvala::readSetting (keys::hostMidiInput, "?").toString(), "fake-keys");
    EXPECT_EQ (control.getSelectedMidiEntry(), 1);
    control.midiChosen (0);
    EXPECT_EQ (corvala::readSetting (keys::hostMidiInput, "?").toString(), "");
}

TEST (InstrumentControl, TheSavedInstrumentIsLoadedFromItsBundleFolderAtStart)
{
    // The plugin is a bundle, which is a folder and not a single file, so its presence is checked
    // with isDirectory.
    const auto bundle = pluginBundle ("TambrelTestSynth");
    ASSERT_TRUE (juce::File (bundle).isDirectory()) << bundle;
    // The host keeps its plugin under the same key as the musician but with the prefix "host_", so
    // the two choices do not overwrite each other.
    corvala::writeSetting (juce::String ("host_") + keys::instrumentPlugin, bundle);

    {
        // A first start in its own scope: a saved plugin path alone loads nothing. Engine and
        // control are gone again before the second start below.
        corvala::HostMixEngine engine (virtualEngine());
        InstrumentControl control (engine.instrument, hostOptions (engine));
        control.loadOnStartup(); // the startup setting is off
        EXPECT_FALSE (control.isLoaded());
        EXPECT_EQ (control.status().text, "No plugin - only the hardware input is used.");
        EXPECT_EQ (control.midiActivity().text, "");
    }

    corvala::writeSetting (keys::hostLoadVstOnStartup, true);
    corvala::HostMixEngine engine (virtualEngine());
    InstrumentControl control (engine.instrument, hostOptions (engine));
    control.loadOnStartup();
    ASSERT_TRUE (control.isLoaded());
    EXPECT_EQ (control.status().text, "Loaded: TambrelTestSynth (mixed into your output, stream and recordings)");
    EXPECT_EQ (control.status().tone, InstrumentControl::Tone::ok);
    // With a plugin loaded, the missing MIDI port is worth a message; without one, as above, the
    // text stays empty.
    EXPECT_EQ (control.midiActivity().text, "no MIDI port selected");

    juce::String error;
    ASSERT_TRUE (control.remove (error)) << error;
    EXPECT_FALSE (control.isLoaded());
    EXPECT_EQ (engine.instrument.getSavedPluginPath(), bundle) << "removing keeps the choice for the next start";
}

TEST (InstrumentControl, LoadingAndRemovingAreRefusedWhileTheJamRuns)
{
    // The busy callback reads this variable by reference and the control asks it again for each
    // request, so changing it is enough to lock and unlock.
    auto jamRuns = false;
    corvala::HostMixEngine engine (virtualEngine());
    InstrumentControl control (engine.instrument, hostOptions (engine, [&jamRuns] { return jamRuns; }));

    juce::String error;
    ASSERT_TRUE (control.load (juce::File (pluginBundle ("TambrelTestSynth")), error)) << error;

    jamRuns = true;
    EXPECT_TRUE (control.isLocked());
    EXPECT_FALSE (control.remove (error));
    EXPECT_EQ (error, InstrumentControl::busyMessage);
    EXPECT_TRUE (control.isLoaded());
    // Cleared so that the message checked next must come from the refused load and cannot be left
    // over from the refused removal.
    error.clear();
    EXPECT_FALSE (control.load (juce::File (pluginBundle ("TambrelTestMonoSynth")), error));
    EXPECT_EQ (error, InstrumentControl::busyMessage);
    // A refused load leaves the plugin that was there untouched; it is not unloaded first.
    EXPECT_EQ (engine.instrument.getPluginName(), "TambrelTestSynth");

    jamRuns = false;
    // With the lock off, the request gets as far as looking for the file, and that error replaces
    // the busy message still held in the variable.
    EXPECT_FALSE (control.load (juce::File ("/nonexistent/Missing.vst3"), error));
    EXPECT_TRUE (error.startsWith ("Plugin file not found")) << error;
}
} // namespace
