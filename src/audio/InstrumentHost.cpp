/*
 * Hosts one VST3 instrument and plays it from a MIDI input. Incoming messages wait in
 * midiCollector until render takes those for its block and runs the plug-in into renderBuffer.
 * addToOutput and renderMono then read that same block without running the plug-in again, so
 * render has to come first. The settings keep the plug-in's path, its state and the MIDI input,
 * which loadPlugin restores and unload or setMidiInput update.
 */
#include "audio/InstrumentHost.h"

#include "platform/LibraryPin.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

namespace corvala
{
namespace
{
constexpr double defaultRate = 44100.0;
constexpr int minimumBlock = 256;
} // namespace

InstrumentHost::InstrumentHost (const juce::String& prefix) : settingsPrefix (prefix)
{
    formatManager.addFormat (new juce::VST3PluginFormat());
}

InstrumentHost::~InstrumentHost()
{
    unload();
}

// Prefers the first instrument and falls back to the first type of whatever kind: an effect
// followed by an instrument gives 1, two effects give 0. An empty list gives -1, which loadPlugin
// reports as an error.
int InstrumentHost::chooseType (const juce::OwnedArray<juce::PluginDescription>& types)
{
    for (int i = 0; i < types.size(); ++i)
        if (types[i]->isInstrument)
            return i;

    return types.isEmpty() ? -1 : 0;
}

// The first folder that exists wins, the user's own before the system's, with the home folder as
// the last resort.
juce::File InstrumentHost::getDefaultPluginFolder()
{
    const juce::File candidates[] = {
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3"),
        juce::File ("/usr/lib/vst3"),
        juce::File ("/usr/local/lib/vst3"),
    };

    for (const auto& folder : candidates)
        if (folder.isDirectory())
            return folder;

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

bool InstrumentHost::loadPlugin (const juce::String& path, double rate, int block, juce::String& error)
{
    // The current plug-in goes first, so a failure below leaves none loaded. Because unload also
    // saves its state, loading the same path again brings back the latest sound.
    unload();

    // A VST3 plug-in on Linux is a bundle folder, so anything at the path counts.
    if (path.isEmpty() || !juce::File::createFileWithoutCheckingPath (path).exists())
    {
        error = "Plugin file not found: " + path;
        return false;
    }

    juce::OwnedArray<juce::PluginDescription> types;
    for (auto* format : formatManager.getFormats())
        format->findAllTypesForFile (types, path);

    // Reading the types already ran the plug-in's code. Its threads say they have ended before they
    // have returned through that code, and no host can join them: were the library unmapped when JUCE
    // lets go of it at shutdown, such a thread would return into nothing.
    platform::pinLibrariesUnder (juce::File::createFileWithoutCheckingPath (path));

    const auto chosen = chooseType (types);
    if (chosen < 0)
    {
        error = "No VST3 plugin found in this file.";
        return false;
    }

    if (rate <= 0.0)
        rate = defaultRate;
    // A request for 64 samples becomes 256; prepare applies the same lower bound.
    block = juce::jmax (block, minimumBlock);

    juce::String formatError;
    plugin = formatManager.createPluginInstance (*types[chosen], rate, block, formatError);
    if (plugin == nullptr)
    {
        error = "Could not load plugin: " + formatError;
        return false;
    }

    pluginPath = path;

    const auto savedPath = readSetting (key (settingskeys::instrumentPlugin), {}).toString();
    // saveState writes path and state as a pair, so a matching path means that the state came from
    // this plug-in. The path is saved further down, after this comparison.
    if (savedPath == path)
    {
        juce::MemoryBlock state;
        if (state.fromBase64Encoding (readSetting (key (settingskeys::instrumentState), {}).toString()) &&
            state.getSize() > 0)
            plugin->setStateInformation (state.getData(), (int) state.getSize());
    }
    else
    {
        // The stored state belongs to another plug-in; drop it so it can never be restored into this one.
        writeSetting (key (settingskeys::instrumentState), juce::String());
    }

    // Comes before the MIDI input is opened, because it gives the collector the sample rate it
    // needs to place incoming messages in a block.
    prepare (rate, block);

    const auto savedMidi = readSetting (key (settingskeys::midiInput), juce::String()).toString();
    setMidiInput (savedMidi);

    writeSetting (key (settingskeys::instrumentPlugin), path);
    // Set at the end, since render does nothing until it sees this flag.
    loaded = true;
    return true;
}

// The flag drops first, so later render calls return at once, and the MIDI input closes before the
// plug-in goes. The state has to be read while the plug-in is still there, and onPluginReleasing
// gets its call before the resources are released.
void InstrumentHost::unload()
{
    loaded = false;
    level = 0.0f;
    closeMidiInput();

    if (plugin != nullptr)
    {
        saveState();
        if (onPluginReleasing != nullptr)
            onPluginReleasing();
        plugin->releaseResources();
        plugin.reset();
    }
    renderedSamples = 0;
}

// Must run again when the rate or block size changes. The buffer holds the larger of the plug-in's
// input and output counts, since JUCE processes both in the same channels, and at least two. A
// mono instrument without inputs gets two channels, but pluginOutputChannels stays 1, which tells
// rightSourceChannel to use channel 0.
void InstrumentHost::prepare (double rate, int block)
{
    sampleRate = rate > 0.0 ? rate : defaultRate;
    blockSize = juce::jmax (block, minimumBlock);
    midiCollector.reset (sampleRate);

    int channels = 2;
    pluginOutputChannels = 0;

    if (plugin != nullptr)
    {
        plugin->releaseResources();
        plugin->prepareToPlay (sampleRate, blockSize);
        pluginOutputChannels = plugin->getTotalNumOutputChannels();
        channels = juce::jmax (2, plugin->getTotalNumInputChannels(), pluginOutputChannels);
    }

    renderBuffer.setSize (channels, blockSize, false, false, false);
    renderBuffer.clear();
    midiBuffer.ensureSize (4096);
}

// Renders no more than the prepared block: with blockSize 512, a request for 1024 gives 512.
// renderedSamples records the real count, and after an early return it is 0, so the readers below
// add nothing stale.
void InstrumentHost::render (int numSamples)
{
    renderedSamples = 0;

    if (!loaded.load() || plugin == nullptr)
        return;

    const auto count = juce::jmin (blockSize, numSamples);
    if (count <= 0)
        return;

    midiBuffer.clear();
    midiCollector.removeNextBlockOfMessages (midiBuffer, count);
    renderBuffer.clear();

    // Refers to the render buffer's channels, so nothing is allocated here.
    juce::AudioBuffer<float> block (renderBuffer.getArrayOfWritePointers(), renderBuffer.getNumChannels(), count);
    plugin->processBlock (block, midiBuffer);

    renderedSamples = count;
    // The level is the peak of channel 0 only.
    level = renderBuffer.getMagnitude (0, 0, count);
}

int InstrumentHost::rightSourceChannel() const noexcept
{
    // A mono instrument writes only channel 0; it is heard on both sides at full level.
    return (renderBuffer.getNumChannels() >= 2 && pluginOutputChannels != 1) ? 1 : 0;
}

// Adds to what the outputs already hold instead of replacing it. A single output gets channel 0
// alone, and null outputs are skipped.
void InstrumentHost::addToOutput (float* const* outputs, int numOutputs, int numSamples) const
{
    if (renderedSamples <= 0 || numOutputs <= 0 || outputs == nullptr)
        return;

    const auto count = juce::jmin (renderedSamples, numSamples);
    if (count <= 0)
        return;

    if (outputs[0] != nullptr)
        juce::FloatVectorOperations::add (outputs[0], renderBuffer.getReadPointer (0), count);

    if (numOutputs >= 2 && outputs[1] != nullptr)
        juce::FloatVectorOperations::add (outputs[1], renderBuffer.getReadPointer (rightSourceChannel()), count);
}

void InstrumentHost::renderMono (float* destination, int numSamples) const
{
    if (destination == nullptr || numSamples <= 0)
        return;

    // Clears the full length first, so samples beyond the rendered ones are silent.
    juce::FloatVectorOperations::clear (destination, numSamples);

    const auto count = juce::jmin (renderedSamples, numSamples);
    if (count <= 0)
        return;

    const auto* left = renderBuffer.getReadPointer (0);
    const auto right = rightSourceChannel();

    if (right == 0)
    {
        juce::FloatVectorOperations::copy (destination, left, count);
        return;
    }

    // The average keeps two full-scale sides from exceeding full scale: 0.8 and 0.4 give 0.6. A
    // mono instrument was copied unscaled above.
    const auto* rightSamples = renderBuffer.getReadPointer (right);
    for (int i = 0; i < count; ++i)
        destination[i] = (left[i] + rightSamples[i]) * 0.5f;
}

void InstrumentHost::saveState()
{
    if (plugin == nullptr)
        return;

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    writeSetting (key (settingskeys::instrumentPlugin), pluginPath);
    writeSetting (key (settingskeys::instrumentState), state.toBase64Encoding());
}

void InstrumentHost::closeMidiInput()
{
    if (midiInput != nullptr)
    {
        midiInput->stop();
        midiInput.reset();
    }
}

void InstrumentHost::openMidiInput (const juce::String& identifier)
{
    midiInput = juce::MidiInput::openDevice (identifier, this);
    if (midiInput != nullptr)
        midiInput->start();
    else
        midiOpenFailed = true;
}

// An empty identifier means no input; it is saved as the choice and is not a failure. A device
// that cannot be opened sets midiOpenFailed but stays saved, so the next loadPlugin tries it
// again.
void InstrumentHost::setMidiInput (const juce::String& identifier)
{
    closeMidiInput();
    midiInputId = identifier;
    writeSetting (key (settingskeys::midiInput), identifier);
    midiOpenFailed = false;

    if (identifier.isNotEmpty())
        openMidiInput (identifier);
}

juce::String InstrumentHost::getPluginName() const
{
    return plugin != nullptr ? plugin->getName() : juce::String();
}

juce::String InstrumentHost::getSavedPluginPath() const
{
    return readSetting (key (settingskeys::instrumentPlugin), juce::String()).toString();
}

juce::Array<juce::MidiDeviceInfo> InstrumentHost::getMidiInputDevices()
{
    return juce::MidiInput::getAvailableDevices();
}

// JUCE calls this on its MIDI thread, and the collector carries the message over to render. A
// note-on with velocity 0 means note-off, so it does not change lastNote, yet it is counted and
// passed on.
void InstrumentHost::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    ++midiMessageCount;
    if (message.isNoteOn (false))
        lastNote = message.getNoteNumber();

    midiCollector.addMessageToQueue (message);
}

} // namespace corvala
