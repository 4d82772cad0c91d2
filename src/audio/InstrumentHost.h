#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace corvala
{
/** One hosted VST3 instrument fed from one MIDI input and rendered block by block on an engine's audio thread.

    The choice of plug-in, its state and the MIDI input live in the settings under the keys "instrumentPlugin",
    "instrumentState" and "midiInput", each behind the settings prefix ("host_" for the host's engine).

    Threads: loadPlugin, unload, saveState, setMidiInput and the getters run on the message thread while
    the owning engine's audio callback is removed; render, addToOutput, renderMono and prepare run on the audio
    thread; handleIncomingMidiMessage runs on the MIDI input thread and touches only the atomics and the collector.
*/
class InstrumentHost : public juce::MidiInputCallback
{
public:
    explicit InstrumentHost (const juce::String& settingsPrefix);
    ~InstrumentHost() override;

    /** Unloads any plug-in, then loads the plug-in at path (a file or a bundle folder) and prepares it. */
    bool loadPlugin (const juce::String& path, double rate, int block, juce::String& error);

    /** Closes the MIDI input, saves the plug-in's state and deletes the plug-in and its editor. */
    void unload();

    /** Sizes the render buffer and prepares the plug-in; rate <= 0 means 44100, the block is at least 256. */
    void prepare (double rate, int block);

    /** Renders up to the prepared block size of the next numSamples samples. */
    void render (int numSamples);

    /** Adds the last rendered block to the device outputs (a mono instrument to both channels). */
    void addToOutput (float* const* outputs, int numOutputs, int numSamples) const;

    /** Writes the last rendered block as one channel (silence past the rendered samples). */
    void renderMono (float* destination, int numSamples) const;

    /** Writes the plug-in's path and state to the settings (nothing without a plug-in). */
    void saveState();

    /** Opens the MIDI input with that identifier (empty closes it) and remembers the choice. */
    void setMidiInput (const juce::String& identifier);

    juce::String getPluginName() const;
    juce::String getSavedPluginPath() const;
    const juce::String& getMidiInputId() const noexcept { return midiInputId; }
    int getRenderedSamples() const noexcept { return renderedSamples; }
    int getRenderChannelCount() const noexcept { return renderBuffer.getNumChannels(); }
    juce::AudioPluginInstance* getPlugin() const noexcept { return plugin.get(); }

    static juce::Array<juce::MidiDeviceInfo> getMidiInputDevices();

    /** Index of the type to load from a plug-in file: the first instrument, else the first type, -1 when none. */
    static int chooseType (const juce::OwnedArray<juce::PluginDescription>& types);

    /** Where a plug-in chooser starts: the first existing of ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3. */
    static juce::File getDefaultPluginFolder();

    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;
    void handlePartialSysexMessage (juce::MidiInput*, const juce::uint8*, int, double) override {}

    std::atomic<bool> loaded{ false };
    std::atomic<float> level{ 0.0f };
    std::atomic<bool> midiOpenFailed{ false };
    std::atomic<int> midiMessageCount{ 0 };
    std::atomic<int> lastNote{ -1 };

    /** Called on the message thread just before the plug-in instance is released: whoever shows its
        editor closes it here (the editor belongs to the instance). */
    std::function<void()> onPluginReleasing;

private:
    juce::String key (const char* name) const { return settingsPrefix + name; }
    void closeMidiInput();
    void openMidiInput (const juce::String& identifier);
    int rightSourceChannel() const noexcept;

    juce::String settingsPrefix;
    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::String pluginPath;
    std::unique_ptr<juce::MidiInput> midiInput;
    juce::MidiMessageCollector midiCollector;
    juce::String midiInputId;
    juce::AudioBuffer<float> renderBuffer;
    juce::MidiBuffer midiBuffer;
    double sampleRate = 44100.0;
    int blockSize = 0;
    int renderedSamples = 0;
    int pluginOutputChannels = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstrumentHost)
};
} // namespace corvala
