#pragma once

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "audio/InstrumentHost.h"

namespace corvala
{
/** The loaded instrument's own editor in a window of its own. Closing the window only hides it; it is
    deleted when the instrument releases its plug-in. */
class InstrumentEditorWindow : public juce::DocumentWindow
{
public:
    InstrumentEditorWindow (const juce::String& title, juce::AudioProcessorEditor* editor);
    void closeButtonPressed() override;

    /** Shows the editor of host's plug-in in window, creating the window the first time; nothing without a
        plug-in. The window is deleted when host releases the plug-in; whoever owns window clears
        host.onPluginReleasing before window goes. */
    static void show (InstrumentHost& host, std::unique_ptr<InstrumentEditorWindow>& window);
};
} // namespace corvala
