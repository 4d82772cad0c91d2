/*
 * Builds the band chat's view and carries text both ways. A typed line is trimmed and leaves
 * through onSend, while lines for display come in through addMessage and addSystemMessage, which
 * clean them before they reach the log. A timer that runs from constructor to destructor polls the
 * talk level for the meter.
 */
#include "ui/widgets/ChatPanel.h"

#include "peer/PeerText.h"
#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
ChatPanel::ChatPanel()
{
    titleLabel.setText ("Band chat", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (16.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (palette::text));
    addAndMakeVisible (titleLabel);

    log.setScrollbarsShown (true);
    log.setMaxEntries (maxLogLines);
    log.setFont (juce::Font (13.5f));
    log.setColour (juce::TextEditor::backgroundColourId, juce::Colour (palette::field));
    addAndMakeVisible (log);

    input.setTextToShowWhenEmpty ("Type a message...", juce::Colour (palette::muted));
    input.setFont (juce::Font (14.5f));
    input.onReturnKey = [this] { sendClicked(); };
    addAndMakeVisible (input);

    sendButton.onClick = [this] { sendClicked(); };
    addAndMakeVisible (sendButton);

    talkButton.setClickingTogglesState (true);
    talkButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (palette::ok));
    talkButton.setTooltip ("Send your talk mic to the band (voice chat)");
    talkButton.onClick = [this]
    {
        // The button has already flipped its own state when onClick runs, so this passes on the
        // new state.
        if (onTalkToggled)
            onTalkToggled (talkButton.getToggleState());
    };
    addAndMakeVisible (talkButton);

    addAndMakeVisible (talkMeter);

    hintLabel.setFont (juce::Font (12.0f));
    hintLabel.setColour (juce::Label::textColourId, juce::Colour (palette::muted));
    addAndMakeVisible (hintLabel);

    startTimerHz (timerHz);
}

ChatPanel::~ChatPanel()
{
    stopTimer();
}

void ChatPanel::addMessage (const juce::String& name, const juce::String& text)
{
    const auto time = juce::Time::getCurrentTime().formatted ("%H:%M");
    // Name and text are cut separately, at 64 and 2000 characters, so an overlong name cannot use
    // up the room of the message.
    log.addEntry ("[" + time + "] " + cleanPeerText (name, maxNameLength) + ": " + cleanPeerText (text, maxTextLength));
}

void ChatPanel::addSystemMessage (const juce::String& text)
{
    // System lines carry peers' names ("... joined") and reasons they sent.
    log.addEntry ("-- " + cleanPeerText (text, maxTextLength) + " --");
}

void ChatPanel::setHint (const juce::String& text)
{
    hintLabel.setText (text, juce::dontSendNotification);
}

void ChatPanel::sendClicked()
{
    const auto text = input.getText().trim();
    if (text.isEmpty())
        return;

    // The text is already a copy, so clearing the input first does not affect what onSend
    // receives.
    input.clear();
    if (onSend)
        onSend (text);
}

void ChatPanel::timerCallback()
{
    // Starting from zero lets the meter fall back when Talk goes off instead of holding the last
    // level.
    auto level = 0.0f;
    if (getTalkLevel && talkButton.getToggleState())
        level = getTalkLevel();
    talkMeter.setLevel (level);
}

void ChatPanel::resized()
{
    auto area = getLocalBounds();

    auto top = area.removeFromTop (24);
    // The title leaves 150 pixels for the meter and Talk button, but keeps at least 90 itself. A
    // 300 pixel panel gives it 150; a 200 pixel panel gives it 90, and the Talk button then gets
    // 52 of its 56.
    titleLabel.setBounds (top.removeFromLeft (juce::jmin (juce::jmax (getWidth() - 150, 90), getWidth())));
    talkMeter.setBounds (top.removeFromRight (54).reduced (0, 5));
    top.removeFromRight (4);
    talkButton.setBounds (top.removeFromRight (56).reduced (0, 1));

    area.removeFromTop (4);
    hintLabel.setBounds (area.removeFromBottom (16));

    auto inputRow = area.removeFromBottom (26);
    sendButton.setBounds (inputRow.removeFromRight (58));
    inputRow.removeFromRight (4);
    input.setBounds (inputRow);

    area.removeFromBottom (4);
    // The log comes last and takes what the fixed rows leave: the panel's height less 74 pixels.
    log.setBounds (area);
}
} // namespace corvala
