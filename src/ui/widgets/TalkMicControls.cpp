/*
 * Connects the talk-microphone widgets to a TalkControl. The constructor takes the switches'
 * states from it and fills the device box; after that, user changes go straight to the control,
 * which is held by reference and must outlive this component. showTalkState works the other way,
 * for the chat panel: it copies the state of the moment, so it has to be called again whenever
 * that state changes.
 */
#include "ui/widgets/TalkMicControls.h"

#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
TalkMicControls::TalkMicControls (TalkControl& talkControl, const juce::String& hint) : control (talkControl)
{
    deviceLabel.setText ("Talk mic:", juce::dontSendNotification);
    deviceLabel.setColour (juce::Label::textColourId, juce::Colour (palette::muted));
    addAndMakeVisible (deviceLabel);

    deviceBox.onChange = [this]
    {
        // The index counts "(none)" as 0 and the first device as 1. The owner is told only after
        // the control has handled the choice.
        control.deviceChosen (deviceBox.getSelectedItemIndex());
        if (onDeviceChanged)
            onDeviceChanged();
    };
    addAndMakeVisible (deviceBox);

    hintLabel.setText (hint, juce::dontSendNotification);
    hintLabel.setFont (juce::Font (12.0f));
    hintLabel.setColour (juce::Label::textColourId, juce::Colour (palette::muted));
    hintLabel.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (hintLabel);

    muteOnPreviewToggle.setToggleState (control.getMuteOnPreview(), juce::dontSendNotification);
    muteOnPreviewToggle.onClick = [this] { control.setMuteOnPreview (muteOnPreviewToggle.getToggleState()); };
    addAndMakeVisible (muteOnPreviewToggle);

    muteOnJamToggle.setToggleState (control.getMuteOnJam(), juce::dontSendNotification);
    muteOnJamToggle.onClick = [this] { control.setMuteOnJam (muteOnJamToggle.getToggleState()); };
    addAndMakeVisible (muteOnJamToggle);

    refreshDevices();
}

void TalkMicControls::refreshDevices()
{
    const auto& names = control.refreshDevices();
    // The refill is silent throughout, or clearing and selecting would reach deviceChosen as if
    // the user had picked something.
    deviceBox.clear (juce::dontSendNotification);
    // Item ids start at 1 because JUCE keeps 0 for no selection; names[0] therefore has id 2 but
    // index 1.
    deviceBox.addItem ("(none)", 1);
    for (int i = 0; i < names.size(); ++i)
        deviceBox.addItem (names[i], i + 2);
    deviceBox.setSelectedItemIndex (control.getSelectedEntry(), juce::dontSendNotification);
}

void TalkMicControls::resized()
{
    auto area = getLocalBounds();
    // Rows and gaps add up to preferredHeight, 26 + 4 + 34 + 4 + 24 + 4 + 24 = 120, so change them
    // together.
    auto row = area.removeFromTop (26);
    deviceLabel.setBounds (row.removeFromLeft (80));
    deviceBox.setBounds (row);
    area.removeFromTop (4);
    hintLabel.setBounds (area.removeFromTop (34));
    area.removeFromTop (4);
    muteOnPreviewToggle.setBounds (area.removeFromTop (24));
    area.removeFromTop (4);
    muteOnJamToggle.setBounds (area.removeFromTop (24));
}

void showTalkState (ChatPanel& chat, const TalkControl& talk, const juce::String& hintWhileUnavailable)
{
    chat.talkButton.setToggleState (talk.isTransmitting(), juce::dontSendNotification);
    // Stays enabled while transmitting even if talking is no longer allowed, so that the user can
    // still switch it off.
    chat.talkButton.setEnabled (talk.canTalk() || talk.isTransmitting());

    if (!talk.isAvailable())
        chat.setHint (hintWhileUnavailable);
    else
        chat.setHint (talk.canTalk() ? juce::String ("Talk uses the talk mic from the Audio settings.")
                                     : talk.whyTalkIsOff());
}
} // namespace corvala
