#pragma once

#include <atomic>
#include <functional>

#include <juce_core/juce_core.h>

#include "audio/VoiceChat.h"

namespace corvala
{
/**
    The talk microphone of one role: which input the voice chat opens, the Talk switch, and the
    automatic mute while a song plays or a jam runs. Host and musician differ only in what they hand
    in: their settings keys, their condition for "a song plays" and "the jam is live", and the voice
    chat and stream switch of their engine.

    The Talk switch a view shows is isTransmitting(): the voice chat's own flag, so it never shows Talk
    on while nothing is sent. Message thread only.
*/
class TalkControl
{
public:
    struct Options
    {
        juce::String deviceKey;     ///< the talk microphone's name ("hostStreamTalkDevice", "streamTalkDevice")
        juce::String streamTalkKey; ///< the talk mic feeds the stream ("hostStreamTalkEnabled", "streamTalkEnabled")
        std::function<bool()> songPlaying; ///< a song of the role's player plays
        std::function<bool()> jamLive;     ///< the jam counts down or runs
        /** The talk microphones on offer; the shared device type's inputs unless replaced. */
        std::function<juce::StringArray()> listDevices;
        /** Why Talk is off before the role can talk (no server, not connected). */
        juce::String unavailableReason;
    };

    TalkControl (VoiceChat& voiceChat, std::atomic<bool>& streamTalkEnabled, Options options);

    /** A line for the chat's system messages. */
    std::function<void (const juce::String&)> onSystemMessage;
    /** The Talk switch, its availability or the device list changed: the view shows them again. */
    std::function<void()> onChanged;

    //==============================================================================
    // Device
    /** Rereads the talk microphones; the list entries are (none) and then these names. */
    const juce::StringArray& refreshDevices();
    const juce::StringArray& getDevices() const noexcept { return devices; }
    /** The list entry of the saved device: 0 for (none), else its index in getDevices() + 1. */
    int getSelectedEntry() const;
    /** The user picked list entry (0 = (none)): stores it and, while the voice chat is open, reopens it. */
    void deviceChosen (int entry);
    /** The saved talk microphone, empty for none. */
    juce::String getDeviceName() const;
    /** The talk row's subtitle in the Audio Stream window. */
    juce::String describeDevice() const;

    //==============================================================================
    // Talk
    /** The role can talk now (server up, room open, connected): opens the voice chat. */
    void enable();
    /** The role can no longer talk: stops the voice chat and switches Talk off for good. */
    void disable();
    bool isAvailable() const noexcept { return available; }
    /** The user switched Talk. */
    void toggled (bool on);
    bool isTransmitting() const { return voice.transmitting.load(); }
    /** Talk can be switched on: the role can talk and the voice chat has a microphone. */
    bool canTalk() const;
    /** Why Talk cannot be switched on, empty when it can. */
    juce::String whyTalkIsOff() const;

    //==============================================================================
    // Automatic mute
    bool getMuteOnPreview() const noexcept { return muteOnPreview; }
    bool getMuteOnJam() const noexcept { return muteOnJam; }
    void setMuteOnPreview (bool on);
    void setMuteOnJam (bool on);
    /** Applies or lifts the automatic mute; every timer tick. */
    void updateAutoMute();
    bool isAutoMuted() const noexcept { return autoMuted; }

private:
    /** Opens the voice chat on the saved microphone, or for playback only when that fails. */
    void applyDevice();
    bool hasMicrophone() const;
    void mute();
    void lift();
    void say (const juce::String& text);
    void changed();

    VoiceChat& voice;
    std::atomic<bool>& streamTalk;
    Options options;
    juce::StringArray devices;
    bool available = false;
    bool muteOnPreview = true, muteOnJam = true;
    bool autoMuted = false, talkWasOn = false, streamTalkWasOn = false;

    JUCE_DECLARE_NON_COPYABLE (TalkControl)
};
} // namespace corvala
