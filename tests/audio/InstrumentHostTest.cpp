#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "audio/InstrumentHost.h"
#include "storage/Settings.h"
#include "support/TestEnvironment.h"

using corvala::InstrumentHost;

namespace
{
// The test plug-ins (tests/plugins): the synths output left = level, right = level / 2 while a note is held;
// the mono synth outputs level on its one channel; "level" defaults to 0.5 and is their whole state.
juce::String pluginPath (const char* name)
{
    return juce::File (TAMBREL_TEST_PLUGIN_DIR).getChildFile (juce::String (name) + ".vst3").getFullPathName();
}

const juce::String synthPath = pluginPath ("TambrelTestSynth");
const juce::String effectPath = pluginPath ("TambrelTestEffect");
const juce::String monoSynthPath = pluginPath ("TambrelTestMonoSynth");

juce::MidiMessage stamped (juce::MidiMessage message)
{
    message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
    return message;
}

void pressNote (InstrumentHost& host, int note = 60)
{
    host.handleIncomingMidiMessage (nullptr, stamped (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100)));
}

/** Renders two blocks with a held note and returns the second, fully inside the note. */
void renderHeldNote (InstrumentHost& host, int blockSize = 512)
{
    pressNote (host);
    host.render (blockSize);
    host.render (blockSize);
}

void load (InstrumentHost& host, const juce::String& path, int block = 2048)
{
    juce::String error;
    ASSERT_TRUE (host.loadPlugin (path, 48000.0, block, error)) << error;
    ASSERT_TRUE (host.loaded.load());
}

void setLevel (InstrumentHost& host, float value)
{
    auto* parameter = host.getPlugin()->getParameters()[0];
    ASSERT_NE (parameter, nullptr);
    parameter->setValueNotifyingHost (value);
    host.render (256); // hands the change to the processor
}

float renderedLeftLevel (InstrumentHost& host)
{
    renderHeldNote (host);
    std::vector<float> left (512, 0.0f), right (512, 0.0f);
    float* outputs[] = { left.data(), right.data() };
    host.addToOutput (outputs, 2, 512);
    return left[511];
}

juce::String setting (const juce::String& key)
{
    return corvala::readSetting (key, {}).toString();
}

juce::PluginDescription describe (bool instrument, const juce::String& name)
{
    juce::PluginDescription description;
    description.name = name;
    description.isInstrument = instrument;
    return description;
}
} // namespace

TEST (InstrumentHostTypes, ChoosesFirstInstrumentElseFirstType)
{
    struct Case
    {
        std::vector<bool> instruments;
        int expected;
    };
    const Case cases[] = {
        { { false, true }, 1 }, { { false, false }, 0 },       { {}, -1 },
        { { true, true }, 0 },  { { false, false, true }, 2 },
    };

    for (const auto& c : cases)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        for (size_t i = 0; i < c.instruments.size(); ++i)
            types.add (new juce::PluginDescription (describe (c.instruments[i], juce::String ((int) i))));
        EXPECT_EQ (InstrumentHost::chooseType (types), c.expected) << "types: " << c.instruments.size();
    }
}

TEST (InstrumentHostLoad, FailuresLeaveTheHostEmpty)
{
    const auto folder = tambrel::test::makeTempFolder ("plugins");
    const auto emptyBundle = folder.getChildFile ("Empty.vst3");
    ASSERT_TRUE (emptyBundle.createDirectory());
    const auto textFile = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (textFile.replaceWithText ("not a plug-in"));
    const auto missing = folder.getChildFile ("Missing.vst3").getFullPathName();

    struct Case
    {
        juce::String path, error;
    };
    const Case cases[] = {
        { missing, "Plugin file not found: " + missing },
        { {}, "Plugin file not found: " },
        { emptyBundle.getFullPathName(), "No VST3 plugin found in this file." },
        { textFile.getFullPathName(), "No VST3 plugin found in this file." },
    };

    InstrumentHost host ({});
    for (const auto& c : cases)
    {
        load (host, synthPath);
        juce::String error;
        EXPECT_FALSE (host.loadPlugin (c.path, 48000.0, 2048, error));
        EXPECT_EQ (error, c.error);
        EXPECT_FALSE (host.loaded.load());
        EXPECT_EQ (host.getPluginName(), juce::String());
        host.render (512);
        EXPECT_EQ (host.getRenderedSamples(), 0);
    }
}

TEST (InstrumentHostLoad, LoadsABundleFolderAndRemembersIt)
{
    InstrumentHost host ("host_");
    load (host, synthPath);
    EXPECT_EQ (host.getPluginName(), "TambrelTestSynth");
    EXPECT_TRUE (host.getPlugin()->getPluginDescription().isInstrument);
    EXPECT_EQ (setting ("host_instrumentPlugin"), synthPath);
    EXPECT_EQ (host.getSavedPluginPath(), synthPath);
    EXPECT_EQ (setting ("instrumentPlugin"), juce::String()); // the musician's keys stay untouched
    EXPECT_EQ (InstrumentHost ({}).getSavedPluginPath(), juce::String());

    // An effect-only file loads its first (only) type.
    load (host, effectPath);
    EXPECT_EQ (host.getPluginName(), "TambrelTestEffect");
    EXPECT_FALSE (host.getPlugin()->getPluginDescription().isInstrument);
    EXPECT_EQ (host.getRenderChannelCount(), 2);
}

TEST (InstrumentHostState, SamePathRestoresAndRemovingSavesIt)
{
    {
        InstrumentHost host ({});
        load (host, synthPath);
        EXPECT_FLOAT_EQ (renderedLeftLevel (host), 0.5f);
        setLevel (host, 0.8f);
        EXPECT_FLOAT_EQ (renderedLeftLevel (host), 0.8f);

        host.unload(); // removing the instrument writes its state
        EXPECT_FALSE (host.loaded.load());
        EXPECT_EQ (setting ("instrumentPlugin"), synthPath);
        juce::MemoryBlock state;
        EXPECT_TRUE (state.fromBase64Encoding (setting ("instrumentState")));
        EXPECT_GT (state.getSize(), 0u);

        load (host, synthPath);
        EXPECT_FLOAT_EQ (renderedLeftLevel (host), 0.8f);
        setLevel (host, 0.3f);
    }

    // The destructor saved the last state too.
    InstrumentHost again ({});
    load (again, synthPath);
    EXPECT_FLOAT_EQ (renderedLeftLevel (again), 0.3f);
}

TEST (InstrumentHostState, AnotherPluginNeverTakesTheStoredState)
{
    // The same binary at a second path would happily accept the first one's state.
    // A VST3 bundle must keep its name: the library inside it is looked up by that name.
    const auto otherPath = tambrel::test::makeTempFolder ("copy").getChildFile (juce::File (synthPath).getFileName());
    ASSERT_TRUE (juce::File (synthPath).copyDirectoryTo (otherPath));

    InstrumentHost host ({});
    load (host, synthPath);
    setLevel (host, 0.9f);
    load (host, otherPath.getFullPathName()); // unloads the first, saving its state
    EXPECT_FLOAT_EQ (renderedLeftLevel (host), 0.5f);

    // Until the new plug-in saves its own state, nothing is stored that a later load could restore into it
    // (e.g. after the program was killed).
    EXPECT_EQ (setting ("instrumentPlugin"), otherPath.getFullPathName());
    EXPECT_EQ (setting ("instrumentState"), juce::String());
    InstrumentHost second ({});
    load (second, otherPath.getFullPathName());
    EXPECT_FLOAT_EQ (renderedLeftLevel (second), 0.5f);
}

TEST (InstrumentHostLoad, ThePluginsCodeStaysMappedWhenJuceClosesItsLibrary)
{
    // The plug-in's own message thread reports its end before it has returned through the library's
    // code; JUCE closes the library at shutdown, and unmapped then, that thread returns into nothing.
    const auto bundle = tambrel::test::makeTempFolder ("pinned").getChildFile (juce::File (synthPath).getFileName());
    ASSERT_TRUE (juce::File (synthPath).copyDirectoryTo (bundle)); // a library no other test has loaded
    const auto libraries = bundle.findChildFiles (juce::File::findFiles, true, "*.so");
    ASSERT_EQ (libraries.size(), 1);
    const auto library = libraries[0].getFullPathName();

    {
        InstrumentHost host ({});
        load (host, bundle.getFullPathName());
        renderHeldNote (host);
    }
    juce::DeletedAtShutdown::deleteAll(); // as JUCE's shutdown: its cache of plug-in libraries closes them

    auto* stillMapped = dlopen (library.toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE (stillMapped, nullptr);
    if (stillMapped != nullptr)
        dlclose (stillMapped);
}

TEST (InstrumentHostRender, LongerDeviceBlockRendersOnlyThePreparedSize)
{
    InstrumentHost host ({});
    load (host, synthPath, 256);
    host.prepare (48000.0, 2048);
    pressNote (host);
    host.render (2048);
    host.render (4096);
    EXPECT_EQ (host.getRenderedSamples(), 2048);

    std::vector<float> left (4096, 1.0f), right (4096, 1.0f);
    float* outputs[] = { left.data(), right.data() };
    host.addToOutput (outputs, 2, 4096);
    EXPECT_FLOAT_EQ (left[0], 1.5f);
    EXPECT_FLOAT_EQ (left[2047], 1.5f);
    EXPECT_FLOAT_EQ (right[2047], 1.25f);
    EXPECT_FLOAT_EQ (left[2048], 1.0f);
    EXPECT_FLOAT_EQ (right[4095], 1.0f);

    std::vector<float> mono (4096, 7.0f);
    host.renderMono (mono.data(), 4096);
    EXPECT_FLOAT_EQ (mono[2047], 0.375f);
    EXPECT_FLOAT_EQ (mono[2048], 0.0f);

    // A one-channel output gets only the left side; null channels are skipped.
    std::vector<float> single (512, 0.0f);
    float* one[] = { single.data(), nullptr };
    host.addToOutput (one, 2, 512);
    host.addToOutput (one, 1, 512);
    EXPECT_FLOAT_EQ (single[100], 1.0f);
}

TEST (InstrumentHostRender, MonoInstrumentIsHeardOnBothChannelsAtFullLevel)
{
    InstrumentHost host ({});
    load (host, monoSynthPath);
    renderHeldNote (host);

    std::vector<float> left (512, 0.0f), right (512, 0.0f), mono (512, 0.0f);
    float* outputs[] = { left.data(), right.data() };
    host.addToOutput (outputs, 2, 512);
    host.renderMono (mono.data(), 512);
    EXPECT_FLOAT_EQ (left[511], 0.5f);
    EXPECT_FLOAT_EQ (right[511], 0.5f);
    EXPECT_FLOAT_EQ (mono[511], 0.5f);
    EXPECT_FLOAT_EQ (host.level.load(), 0.5f);
}

TEST (InstrumentHostRender, WithoutPluginNothingIsRendered)
{
    InstrumentHost host ({});
    host.prepare (0.0, 64);
    EXPECT_EQ (host.getRenderChannelCount(), 2);
    host.render (512);
    EXPECT_EQ (host.getRenderedSamples(), 0);

    std::vector<float> left (512, 0.25f), mono (512, 3.0f);
    float* outputs[] = { left.data() };
    host.addToOutput (outputs, 1, 512);
    host.renderMono (mono.data(), 512);
    EXPECT_FLOAT_EQ (left[0], 0.25f);
    EXPECT_FLOAT_EQ (mono[0], 0.0f);
}

TEST (InstrumentHostMidi, CountsMessagesAndRemembersNoteOnsWithVelocity)
{
    InstrumentHost host ({});
    EXPECT_EQ (host.lastNote.load(), -1);

    struct Step
    {
        juce::MidiMessage message;
        int count, lastNote;
    };
    const Step steps[] = {
        { juce::MidiMessage::controllerEvent (1, 7, 100), 1, -1 },
        { juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 2, 64 },
        { juce::MidiMessage::noteOn (1, 72, (juce::uint8) 0), 3, 64 },
        { juce::MidiMessage::noteOff (1, 64), 4, 64 },
        { juce::MidiMessage::noteOn (2, 40, (juce::uint8) 1), 5, 40 },
    };

    for (const auto& step : steps)
    {
        host.handleIncomingMidiMessage (nullptr, stamped (step.message));
        EXPECT_EQ (host.midiMessageCount.load(), step.count);
        EXPECT_EQ (host.lastNote.load(), step.lastNote);
    }

    // A loaded plug-in keeps counting from there: the count is never reset.
    load (host, synthPath);
    pressNote (host);
    EXPECT_EQ (host.midiMessageCount.load(), 6);
}

TEST (InstrumentHostMidi, HeldNoteSoundsUntilReleased)
{
    InstrumentHost host ({});
    load (host, synthPath);
    host.render (512);
    EXPECT_FLOAT_EQ (host.level.load(), 0.0f);

    renderHeldNote (host);
    EXPECT_FLOAT_EQ (host.level.load(), 0.5f);

    host.handleIncomingMidiMessage (nullptr, stamped (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0)));
    host.render (512);
    host.render (512);
    EXPECT_FLOAT_EQ (host.level.load(), 0.0f);
}

TEST (InstrumentHostMidi, MissingSavedInputIsReportedAndLoadingStillWorks)
{
    corvala::writeSetting ("midiInput", "no-such-midi-device-42");
    InstrumentHost host ({});
    load (host, synthPath);
    EXPECT_EQ (host.getMidiInputId(), "no-such-midi-device-42");
    EXPECT_TRUE (host.midiOpenFailed.load());

    host.setMidiInput ({});
    EXPECT_FALSE (host.midiOpenFailed.load());
    EXPECT_EQ (setting ("midiInput"), juce::String());

    // Works without a plug-in too, and the choice is kept when the plug-in goes.
    host.unload();
    host.setMidiInput ("still-missing");
    EXPECT_TRUE (host.midiOpenFailed.load());
    EXPECT_EQ (host.getMidiInputId(), "still-missing");
    EXPECT_EQ (setting ("midiInput"), "still-missing");
}
