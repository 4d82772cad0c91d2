/*
 * Shows the state of an InstrumentControl and turns clicks into calls on it. Loading runs from
 * loadClicked through an asynchronous file chooser to fileChosen, which loads the plug-in, refills
 * the MIDI box, updates the status and shows the editor. Warnings share the status label with the
 * normal status, so whichever is written last stays visible. The constructor reads only the
 * startup setting; the lines and the MIDI box stay empty until the update and refresh methods are
 * called.
 */
#include "ui/widgets/InstrumentControls.h"

#include "ui/style/CorvalaLookAndFeel.h"
#include "ui/style/WidgetStyle.h"

namespace corvala
{
namespace
{
juce::uint32 colourOf (InstrumentControl::Tone tone)
{
    switch (tone)
    {
        case InstrumentControl::Tone::ok:
            return palette::ok;
        case InstrumentControl::Tone::warning:
            return palette::warning;
        case InstrumentControl::Tone::error:
            return palette::error;
        case InstrumentControl::Tone::muted:
            // Leaves the switch for the shared return, which also covers a value outside the enum.
            break;
    }
    return palette::muted;
}

void styleSmall (juce::Label& label, juce::Justification justification)
{
    label.setFont (juce::Font (12.5f));
    label.setColour (juce::Label::textColourId, juce::Colour (palette::muted));
    label.setJustificationType (justification);
}
} // namespace

// Only a reference to the control is kept, and the destructor still uses it, so the control must
// outlive this component.
InstrumentControls::InstrumentControls (InstrumentControl& instrumentControl, Metrics layoutMetrics)
    : control (instrumentControl), metrics (layoutMetrics)
{
    styleHeading (heading, "Instrument (VST3)");
    addAndMakeVisible (heading);

    loadButton.onClick = [this] { loadClicked(); };
    addAndMakeVisible (loadButton);
    openButton.onClick = [this] { InstrumentEditorWindow::show (control.getHost(), editorWindow); };
    addAndMakeVisible (openButton);
    removeButton.onClick = [this] { removeClicked(); };
    addAndMakeVisible (removeButton);

    // Set without notification, so showing the stored choice does not write it back.
    startupToggle.setToggleState (control.getLoadOnStartup(), juce::dontSendNotification);
    startupToggle.onClick = [this] { control.setLoadOnStartup (startupToggle.getToggleState()); };
    addAndMakeVisible (startupToggle);

    midiLabel.setText ("MIDI in:", juce::dontSendNotification);
    midiLabel.setColour (juce::Label::textColourId, juce::Colour (palette::muted));
    addAndMakeVisible (midiLabel);
    // Passes the row, not the item id: row 0 is "(none)" and row 1 the first input.
    midiBox.onChange = [this] { control.midiChosen (midiBox.getSelectedItemIndex()); };
    addAndMakeVisible (midiBox);
    rescanButton.onClick = [this] { refreshMidiInputs(); };
    addAndMakeVisible (rescanButton);

    // Side by side the lines share a row of two lines' height and keep to its top.
    styleSmall (statusLabel, metrics.linesSideBySide ? juce::Justification::topLeft : juce::Justification::centredLeft);
    if (metrics.linesSideBySide)
        statusLabel.setMinimumHorizontalScale (1.0f); // wrap, not squeeze
    addAndMakeVisible (statusLabel);
    styleSmall (activityLabel,
                metrics.linesSideBySide ? juce::Justification::topRight : juce::Justification::centredRight);
    addAndMakeVisible (activityLabel);
}

InstrumentControls::~InstrumentControls()
{
    // The editor belongs to the plug-in, which outlives this page.
    control.getHost().onPluginReleasing = nullptr;
    // Destroyed once the callback above is cleared, so the host can no longer call through it
    // while the page goes down.
    editorWindow.reset();
}

//==============================================================================
void InstrumentControls::updateStatus()
{
    // Overwrites any warning in the label, so a caller that has an error to show must do so
    // afterwards.
    showLine (control.status(), statusLabel);
    openButton.setEnabled (control.isLoaded());
    removeButton.setEnabled (control.isLoaded());
}

void InstrumentControls::updateMidiActivity()
{
    const auto line = control.midiActivity();
    // This is polled, so a line whose text is unchanged is not set again.
    if (line.text != activityLabel.getText())
        showLine (line, activityLabel);
}

void InstrumentControls::refreshMidiInputs()
{
    // Refreshed before the box is filled, so that the names and the selected entry read below come
    // from the same scan.
    const auto& inputs = control.refreshMidiInputs();
    // Silent, as is the selection below: a notification would run onChange and report the refill
    // to the control as a user's choice.
    midiBox.clear (juce::dontSendNotification);
    midiBox.addItem ("(none)", 1);
    // Ids start at 2 because 1 is "(none)" and JUCE reserves 0 for no selection. Two inputs get
    // ids 2 and 3 and sit in rows 1 and 2.
    for (int i = 0; i < inputs.size(); ++i)
        midiBox.addItem (inputs.getReference (i).name, i + 2);
    midiBox.setSelectedItemIndex (control.getSelectedMidiEntry(), juce::dontSendNotification);
}

void InstrumentControls::showLine (const InstrumentControl::Line& line, juce::Label& label)
{
    label.setText (line.text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, juce::Colour (colourOf (line.tone)));
}

void InstrumentControls::showWarning (const juce::String& text)
{
    showLine ({ text, InstrumentControl::Tone::warning }, statusLabel);
}

//==============================================================================
void InstrumentControls::loadClicked()
{
    // Asked before the chooser opens, so the user does not pick a file only to be refused; the
    // control's own text gives the reason.
    if (control.isLocked())
    {
        showWarning (control.getBusyText());
        return;
    }

    // Held in a member because the dialog runs on after this method returns, and the chooser must
    // live until it answers.
    chooser = std::make_unique<juce::FileChooser> ("Choose a VST3 instrument (e.g. Superior Drummer 3)",
                                                   InstrumentControl::chooserFolder(), "*.vst3");
    // A VST3 plug-in on Linux is a bundle folder: folders are choosable too.
    const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                              juce::FileBrowserComponent::canSelectDirectories;
    // The answer comes later, when the page may be gone; the SafePointer then turns it into
    // nothing.
    chooser->launchAsync (chooserFlags,
                          [page = SafePointer<InstrumentControls> (this)] (const juce::FileChooser& chosen)
                          {
                              if (page != nullptr)
                                  page->fileChosen (chosen.getResult());
                          });
}

void InstrumentControls::fileChosen (const juce::File& file)
{
    if (file == juce::File())
        return;

    showLine ({ "Loading plugin...", InstrumentControl::Tone::muted }, statusLabel);
    juce::String error;
    if (!control.load (file, error))
    {
        // First replaces the loading text and sets the buttons to the real state, then the error
        // goes over the status. In the other order the error would be lost.
        updateStatus();
        showWarning (error);
        return;
    }
    refreshMidiInputs();
    updateStatus();
    InstrumentEditorWindow::show (control.getHost(), editorWindow);
}

void InstrumentControls::removeClicked()
{
    juce::String error;
    if (!control.remove (error))
    {
        // After a refusal the buttons stay as they are, as the plug-in was not removed.
        showWarning (error);
        return;
    }
    updateStatus();
}

//==============================================================================
void InstrumentControls::resized()
{
    // The fixed heights and gaps below add up to 122 pixels before the two lines, then 34 side by
    // side or 44 stacked. That gives the 156 and 166 of getPreferredHeight, so a change here must
    // be made there too.
    auto area = getLocalBounds();
    heading.setBounds (area.removeFromTop (28));
    area.removeFromTop (4);

    auto buttons = area.removeFromTop (28);
    if (metrics.buttonsInThirds)
    {
        // Taking 12 off each third makes room for the gaps: 360 pixels give three buttons of 108
        // with 6 after each, leaving 18 unused. Below 36 pixels the width stays at zero.
        const auto width = juce::jmax (0, buttons.getWidth() / 3 - 12);
        for (auto* button : { &loadButton, &openButton, &removeButton })
        {
            button->setBounds (buttons.removeFromLeft (width));
            buttons.removeFromLeft (6);
        }
    }
    else
    {
        loadButton.setBounds (buttons.removeFromLeft (metrics.loadWidth));
        buttons.removeFromLeft (6);
        openButton.setBounds (buttons.removeFromLeft (metrics.buttonWidth));
        buttons.removeFromLeft (6);
        removeButton.setBounds (buttons.removeFromLeft (metrics.buttonWidth));
    }
    area.removeFromTop (4);

    startupToggle.setBounds (area.removeFromTop (24));
    area.removeFromTop (4);

    auto midiRow = area.removeFromTop (26);
    midiLabel.setBounds (midiRow.removeFromLeft (metrics.midiLabelWidth));
    // Taken from the right before the box is placed, so the box gets all the width between label
    // and button.
    rescanButton.setBounds (midiRow.removeFromRight (metrics.rescanWidth));
    midiRow.removeFromRight (6);
    midiBox.setBounds (midiRow);
    area.removeFromTop (4);

    if (metrics.linesSideBySide)
    {
        // Two lines of height: the status wraps rather than squeeze a long plug-in name.
        auto lines = area.removeFromTop (34);
        // The status gets three fifths because it holds the longer text: of 400 pixels, 240 go to
        // it and 160 to the MIDI activity.
        statusLabel.setBounds (lines.removeFromLeft (lines.getWidth() * 3 / 5));
        activityLabel.setBounds (lines);
        return;
    }
    statusLabel.setBounds (area.removeFromTop (20));
    area.removeFromTop (4);
    activityLabel.setBounds (area.removeFromTop (20));
}
} // namespace corvala
