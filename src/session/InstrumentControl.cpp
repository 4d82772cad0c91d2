/*
 * Loads and removes a role's plug-in through the calls handed in as options, refusing both while
 * busy() holds. A successful load ends in refreshMidiInputs(), which reopens the wanted MIDI
 * input. The list it keeps in midiInputs gives the entry numbers of getSelectedMidiEntry() and
 * midiChosen() their meaning. Both status lines are worked out from the host's state at the time
 * of the call.
 */
#include "session/InstrumentControl.h"

#include "storage/Settings.h"

namespace corvala
{
InstrumentControl::InstrumentControl (InstrumentHost& instrumentHost, Options controlOptions)
    : host (instrumentHost), options (std::move (controlOptions))
{
    // The methods call listMidiInputs and busy without testing them, so both get a default here.
    // load and unload get none: the caller must supply them.
    if (!options.listMidiInputs)
        options.listMidiInputs = InstrumentHost::getMidiInputDevices;
    if (!options.busy)
        options.busy = [] { return false; };
    if (options.busyText.isEmpty())
        options.busyText = busyMessage;
}

bool InstrumentControl::getLoadOnStartup() const
{
    return (bool) readSetting (options.startupKey, false);
}

void InstrumentControl::setLoadOnStartup (bool on)
{
    writeSetting (options.startupKey, on);
}

void InstrumentControl::loadOnStartup()
{
    if (!getLoadOnStartup())
        return;

    // A VST3 plug-in on Linux is a bundle folder: anything that exists at the saved path counts.
    const auto path = host.getSavedPluginPath();
    // juce::File expects an absolute path, so an empty or relative one is turned away before a
    // File is built from it.
    if (path.isEmpty() || !juce::File::isAbsolutePath (path) || !juce::File (path).exists())
        return;

    juce::String error;
    load (juce::File (path), error);
}

bool InstrumentControl::load (const juce::File& file, juce::String& error)
{
    if (options.busy())
    {
        error = options.busyText;
        return false;
    }
    // A failed load returns before the MIDI inputs are reread, so the list and the open input are
    // not touched here.
    if (!options.load (file.getFullPathName(), error))
        return false;
    refreshMidiInputs();
    return true;
}

bool InstrumentControl::remove (juce::String& error)
{
    if (options.busy())
    {
        error = options.busyText;
        return false;
    }
    options.unload();
    return true;
}

//==============================================================================
const juce::Array<juce::MidiDeviceInfo>& InstrumentControl::refreshMidiInputs()
{
    midiInputs = options.listMidiInputs();

    // The input the host has now wins; the saved one counts only while the host names none.
    auto wanted = host.getMidiInputId();
    if (wanted.isEmpty())
        wanted = readSetting (options.midiKey, juce::String()).toString();

    for (const auto& input : midiInputs)
    {
        if (wanted.isNotEmpty() && input.identifier == wanted)
        {
            host.setMidiInput (wanted);
            return midiInputs;
        }
    }

    // Absent (unplugged, or no inputs at all): closed and forgotten.
    host.setMidiInput ({});
    return midiInputs;
}

int InstrumentControl::getSelectedMidiEntry() const
{
    const auto& open = host.getMidiInputId();
    if (open.isEmpty())
        return 0;
    // Entry 0 is taken by (none), so the input at index 2 is entry 3.
    for (int i = 0; i < midiInputs.size(); ++i)
        if (midiInputs.getReference (i).identifier == open)
            return i + 1;
    return 0;
}

void InstrumentControl::midiChosen (int entry)
{
    // Entry 0 becomes index -1 and fails the range test, as does entry 3 with two inputs (index
    // 2). Both hand the host an empty identifier.
    host.setMidiInput (juce::isPositiveAndBelow (entry - 1, midiInputs.size())
                           ? midiInputs.getReference (entry - 1).identifier
                           : juce::String());
}

//==============================================================================
InstrumentControl::Line InstrumentControl::status() const
{
    if (isLoaded())
        return { "Loaded: " + host.getPluginName() + options.loadedSuffix, Tone::ok };
    return { options.noPluginText, Tone::muted };
}

InstrumentControl::Line InstrumentControl::midiActivity() const
{
    if (!isLoaded())
        return {};
    if (host.getMidiInputId().isEmpty())
        return { "no MIDI port selected", Tone::warning };
    if (host.midiOpenFailed.load())
        return { "MIDI port busy - close other app, Rescan", Tone::error };

    const auto count = host.midiMessageCount.load();
    if (count > 0)
    {
        auto text = "MIDI ok - " + juce::String (count) + " events";
        // Note 0 is a valid MIDI note, so only a negative value leaves the note out.
        if (const auto note = host.lastNote.load(); note >= 0)
            text << ", last note " << note;
        return { text, Tone::ok };
    }
    return { "MIDI: no events yet", Tone::muted };
}
} // namespace corvala
