#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/TalkControl.h"
#include "ui/widgets/ChatPanel.h"

namespace corvala
{
/** The talk-microphone block of an Audio page (both roles): the device box, its hint and the two
    auto-mute switches, forwarded to the role's TalkControl. */
class TalkMicControls : public juce::Component
{
public:
    /** hint: what the talk mic is for, beside the role's own input. */
    TalkMicControls (TalkControl& control, const juce::String& hint);

    /** Refills the device box and selects the saved device. */
    void refreshDevices();

    /** The talk microphone was changed (after the controller reopened the voice chat). */
    std::function<void()> onDeviceChanged;

    void resized() override;

    /** Height of the block: the device row, the hint and the two switches. */
    static constexpr int preferredHeight = 120;

    juce::Label deviceLabel, hintLabel;
    juce::ComboBox deviceBox;
    juce::ToggleButton muteOnPreviewToggle{ "Auto-mute talk mic while a song plays" };
    juce::ToggleButton muteOnJamToggle{ "Auto-mute talk mic during a jam" };

private:
    TalkControl& control;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalkMicControls)
};

/** Shows on the chat's Talk switch what is really sent, and in its hint why Talk cannot be switched
    on; hintWhileUnavailable while the role has no one to talk to. */
void showTalkState (ChatPanel& chat, const TalkControl& talk, const juce::String& hintWhileUnavailable);
} // namespace corvala
