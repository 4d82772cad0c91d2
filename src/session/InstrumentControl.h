#pragma once

#include <functional>

#include <juce_audio_devices/juce_audio_devices.h>

#include "audio/InstrumentHost.h"

namespace corvala
{
/**
    The hosted instrument of one role: loading and removing the plug-in through the role's engine,
    loading the saved one at start, the MIDI input and the status lines of the Audio page. Host and
    musician hand in their engine's calls, their startup key and their status texts.

    Message thread only.
*/
class InstrumentControl
{
public:
    struct Options
    {
        /** The engine's load (detaching its callback meanwhile) and unload. */
        std::function<bool (const juce::String& path, juce::String& error)> load;
        std::function<void()> unload;
        juce::String startupKey;   ///< "hostLoadVstOnStartup", "loadVstOnStartup"
        juce::String midiKey;      ///< the saved MIDI input ("host_midiInput", "midiInput")
        juce::String loadedSuffix; ///< after "Loaded: " + name
        juce::String noPluginText; ///< the status without a plug-in
        /** While true, loading and removing are refused: they stop the engine's callback, which would
            stall the jam's position. */
        std::function<bool()> busy;
        /** What a refused load or remove says; busyMessage unless given. */
        juce::String busyText;
        /** The MIDI inputs on offer; the system's unless replaced. */
        std::function<juce::Array<juce::MidiDeviceInfo>()> listMidiInputs;
    };

    /** How a status line is coloured. */
    enum class Tone
    {
        muted,
        ok,
        warning,
        error
    };

    struct Line
    {
        juce::String text;
        Tone tone = Tone::muted;
    };

    InstrumentControl (InstrumentHost& host, Options options);

    InstrumentHost& getHost() noexcept { return host; }
    bool isLoaded() const { return host.loaded.load(); }

    //==============================================================================
    bool getLoadOnStartup() const;
    void setLoadOnStartup (bool on);
    /** Loads the saved plug-in (a file or a bundle folder) when the startup setting asks for it; an
        error is not reported, the status line shows the outcome. */
    void loadOnStartup();

    /** Loading and removing are refused now (the jam runs). */
    bool isLocked() const { return options.busy(); }
    /** Why loading and removing are refused while locked. */
    const juce::String& getBusyText() const noexcept { return options.busyText; }

    /** Loads the plug-in at file; false with the reason in error. */
    bool load (const juce::File& file, juce::String& error);
    /** Removes the plug-in (its path and state stay saved); false with the reason while refused. */
    bool remove (juce::String& error);

    /** The folder a plug-in chooser opens first. */
    static juce::File chooserFolder() { return InstrumentHost::getDefaultPluginFolder(); }

    //==============================================================================
    /** Rereads the MIDI inputs and reopens the wanted one (or closes the input when it is absent). */
    const juce::Array<juce::MidiDeviceInfo>& refreshMidiInputs();
    const juce::Array<juce::MidiDeviceInfo>& getMidiInputs() const noexcept { return midiInputs; }
    /** The list entry of the open input: 0 for (none), else its index + 1. */
    int getSelectedMidiEntry() const;
    /** The user picked list entry (0 = (none)). */
    void midiChosen (int entry);

    //==============================================================================
    Line status() const;
    /** The MIDI activity line (empty without a plug-in). */
    Line midiActivity() const;

    static constexpr const char* busyMessage = "Stop the jam first - changing the instrument now would stall the jam.";

private:
    InstrumentHost& host;
    Options options;
    juce::Array<juce::MidiDeviceInfo> midiInputs;

    JUCE_DECLARE_NON_COPYABLE (InstrumentControl)
};
} // namespace corvala
