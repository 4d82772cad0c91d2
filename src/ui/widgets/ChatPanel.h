#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/LogEditor.h"

namespace corvala
{
/** The band's text chat and the voice chat's Talk switch. Knows nothing of the network: it reports
    typed messages and the Talk switch through its callbacks and shows the lines its owner adds. */
class ChatPanel : public juce::Component, public juce::Timer
{
public:
    ChatPanel();
    ~ChatPanel() override;

    /** Appends "[HH:MM] name: text" stamped with the current local time. Name and text may come from
        a peer: both are cleaned and cut (cleanPeerText), as is the text of a system line. */
    void addMessage (const juce::String& name, const juce::String& text);

    /** Appends "-- text --". */
    void addSystemMessage (const juce::String& text);

    void setHint (const juce::String& text);

    /** Sends the typed line, trimmed; a blank line stays in the input and is not sent. */
    void sendClicked();

    /** Feeds the talk meter: the talk-mic level while Talk is on, else zero. */
    void timerCallback() override;

    void resized() override;

    /** A message to send: trimmed, never empty. The owner adds its own line when it sends. */
    std::function<void (const juce::String&)> onSend;
    /** Talk switched (true = on). */
    std::function<void (bool)> onTalkToggled;
    /** The talk mic's current level, read on the message thread. */
    std::function<float()> getTalkLevel;

    juce::Label titleLabel;
    juce::Label hintLabel;
    /** The lines, each wrapped with its continuation rows indented: no text of a peer can start a
        row that looks like a line of its own. */
    LogEditor log{ "[00:00] " };
    juce::TextEditor input;
    juce::TextButton sendButton{ "Send" };
    juce::TextButton talkButton{ "Talk" };
    LevelMeter talkMeter;

    static constexpr int timerHz = 20;
    static constexpr int maxNameLength = 64;
    static constexpr int maxTextLength = 2000;
    /** The log keeps this many of the newest lines. */
    static constexpr int maxLogLines = 1000;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChatPanel)
};
} // namespace corvala
