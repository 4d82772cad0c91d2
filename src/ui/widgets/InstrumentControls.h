#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/InstrumentControl.h"
#include "ui/widgets/InstrumentEditorWindow.h"

namespace corvala
{
/** The instrument block of an Audio page (both roles): load, show and remove a VST3 instrument, load
    it at start, pick its MIDI input, and the status and MIDI activity lines. Forwards to the role's
    InstrumentControl and owns the plug-in's editor window. */
class InstrumentControls : public juce::Component
{
public:
    /** The widths that differ between the roles' pages. */
    struct Metrics
    {
        bool buttonsInThirds = false; ///< the three buttons share the width (else the fixed widths)
        bool linesSideBySide = false; ///< status and MIDI activity on one row (else one row each)
        int loadWidth = 110, buttonWidth = 90, midiLabelWidth = 70, rescanWidth = 80;
    };

    InstrumentControls (InstrumentControl& control, Metrics metrics);
    ~InstrumentControls() override;

    /** The status line and the buttons that need a plug-in. */
    void updateStatus();
    /** The MIDI activity line (the view's timer). */
    void updateMidiActivity();
    /** Refills the MIDI box and reopens the chosen input. */
    void refreshMidiInputs();

    /** The chooser's answer: loads the plug-in (an empty File: cancelled, nothing happens). */
    void fileChosen (const juce::File& file);

    void resized() override;

    /** Height of the block for its metrics. */
    int getPreferredHeight() const { return metrics.linesSideBySide ? 156 : 166; }

    juce::Label heading, midiLabel, statusLabel, activityLabel;
    juce::TextButton loadButton{ "Load VST3..." }, openButton{ "Open UI" }, removeButton{ "Remove" },
        rescanButton{ "Rescan" };
    juce::ToggleButton startupToggle{ "Load VST on startup" };
    juce::ComboBox midiBox;

private:
    void loadClicked();
    void removeClicked();
    void showLine (const InstrumentControl::Line& line, juce::Label& label);
    void showWarning (const juce::String& text);

    InstrumentControl& control;
    Metrics metrics;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<InstrumentEditorWindow> editorWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstrumentControls)
};
} // namespace corvala
