/*
 * Keeps one role's talk microphone, its Talk switch and the automatic mute in step with the voice
 * chat. The device name in the settings decides which input opens: applyDevice() reads it when the
 * role becomes available, when another device is picked and when Talk is switched on while the
 * voice chat is stopped. updateAutoMute() acts only when its conditions change, and mute() leaves
 * the earlier switch states in talkWasOn and streamTalkWasOn for lift(). Entry numbers index the
 * list that refreshDevices() fills, so it has to run before they are used.
 */
#include "session/TalkControl.h"

#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "stream/AudioDeviceNames.h"

namespace corvala
{
TalkControl::TalkControl (VoiceChat& voiceChat, std::atomic<bool>& streamTalkEnabled, Options controlOptions)
    : voice (voiceChat), streamTalk (streamTalkEnabled), options (std::move (controlOptions))
{
    // Calling an empty std::function throws, so refreshDevices() relies on this default.
    if (!options.listDevices)
        options.listDevices = listInputDeviceNames;
    muteOnPreview = (bool) readSetting (settingskeys::muteTalkOnPreview, true);
    muteOnJam = (bool) readSetting (settingskeys::muteTalkOnJam, true);
}

//==============================================================================
const juce::StringArray& TalkControl::refreshDevices()
{
    devices = options.listDevices();
    return devices;
}

int TalkControl::getSelectedEntry() const
{
    // indexOf() gives -1 for a name that is not listed, so a saved microphone that is currently
    // absent shows as entry 0, like (none); one at index 2 gives 3.
    return devices.indexOf (getDeviceName()) + 1;
}

juce::String TalkControl::getDeviceName() const
{
    return readSetting (options.deviceKey, juce::String()).toString();
}

juce::String TalkControl::describeDevice() const
{
    const auto name = getDeviceName();
    return name.isNotEmpty() ? name : juce::String ("no talk mic - set one in Settings > Audio");
}

void TalkControl::deviceChosen (int entry)
{
    // With three devices, entries 1 to 3 map to indices 0 to 2; entry 0 gives -1 and entry 4 gives
    // 3, and both store an empty name, which means (none).
    const auto name = juce::isPositiveAndBelow (entry - 1, devices.size()) ? devices[entry - 1] : juce::String();
    writeSetting (options.deviceKey, name);

    if (voice.running.load())
    {
        // Read before applyDevice(), which clears the flag when no microphone opens. Talk thus
        // survives a change of device, but is never switched on by one.
        const auto wasTransmitting = voice.transmitting.load();
        applyDevice();
        voice.transmitting = wasTransmitting && hasMicrophone();
        if (wasTransmitting && !voice.transmitting.load())
            say (name.isEmpty() ? "Talk is off - no talk mic chosen"
                                : "Talk is off - the talk mic could not be opened");
    }
    changed();
}

//==============================================================================
void TalkControl::enable()
{
    available = true;
    applyDevice();
    changed();
}

void TalkControl::disable()
{
    available = false;
    voice.transmitting = false;
    voice.stop();
    // Talk stays off from now on; the stream's talk mic still comes back when a running mute lifts.
    talkWasOn = false;
    changed();
}

void TalkControl::toggled (bool on)
{
    if (on && !available)
    {
        voice.transmitting = false;
        // A refused switch is still announced, so the view goes back to showing the real flag.
        changed();
        return;
    }
    if (on && autoMuted)
    {
        voice.transmitting = false;
        say ("Talk mic is auto-muted right now - turn the toggle off in the Audio settings to talk");
        changed();
        return;
    }
    if (on && !voice.running.load())
        applyDevice();

    // Tested after applyDevice(), because the voice chat may have come up for playback only.
    voice.transmitting = on && hasMicrophone();
    if (on && !hasMicrophone())
        say ("Select a talk mic in Settings > Audio first");
    changed();
}

bool TalkControl::canTalk() const
{
    return available && hasMicrophone();
}

juce::String TalkControl::whyTalkIsOff() const
{
    // Comes first because disable() also stops the voice chat: the missing microphone would
    // otherwise be blamed for a role that cannot talk yet.
    if (!available)
        return options.unavailableReason;
    if (hasMicrophone())
        return {};
    const auto name = getDeviceName();
    if (name.isEmpty())
        return "No talk mic chosen - select one in Settings > Audio to talk.";
    return "The talk mic \"" + name + "\" could not be opened - check Settings > Audio.";
}

bool TalkControl::hasMicrophone() const
{
    // Running alone proves nothing, since applyDevice() can fall back to a start without an input.
    return voice.running.load() && voice.getInputDeviceName().isNotEmpty();
}

void TalkControl::applyDevice()
{
    const auto name = getDeviceName();
    // Spares a working microphone a restart. While the voice chat runs without an input, a saved
    // name differs from the empty one, so picking the same device again retries it.
    if (voice.running.load() && voice.getInputDeviceName() == name)
        return;

    juce::String error;
    // With an empty name the first start was already the one without a microphone, so only a named
    // device gets a second try.
    if (!voice.start (name, error) && name.isNotEmpty())
        voice.start ({}, error); // the band's voices are still heard

    // A start that ended without a microphone never leaves Talk on.
    if (!hasMicrophone())
        voice.transmitting = false;
}

//==============================================================================
void TalkControl::setMuteOnPreview (bool on)
{
    muteOnPreview = on;
    writeSetting (settingskeys::muteTalkOnPreview, on);
    updateAutoMute();
}

void TalkControl::setMuteOnJam (bool on)
{
    muteOnJam = on;
    writeSetting (settingskeys::muteTalkOnJam, on);
    updateAutoMute();
}

void TalkControl::updateAutoMute()
{
    // Both reasons feed one state: if a jam goes live before the song stops, the mute simply
    // continues, without a lift or a second message in between.
    const auto shouldMute = (muteOnPreview && options.songPlaying()) || (muteOnJam && options.jamLive());
    if (shouldMute == autoMuted)
        return;

    autoMuted = shouldMute;
    if (autoMuted)
        mute();
    else
        lift();
    changed();
}

void TalkControl::mute()
{
    // Both switches are noted before they are cleared, so lift() can tell what the mute turned off
    // from what was already off.
    talkWasOn = voice.transmitting.load();
    streamTalkWasOn = streamTalk.load();
    if (talkWasOn)
        voice.transmitting = false;
    if (streamTalkWasOn)
        streamTalk = false; // the setting stays as the user left it

    // Without a talk mic chosen the stream carries no talk mic: nothing audible was muted.
    if (talkWasOn || (streamTalkWasOn && getDeviceName().isNotEmpty()))
        say (muteOnPreview && options.songPlaying() ? "Talk mic auto-muted while the song plays"
                                                    : "Talk mic auto-muted during the jam");
}

void TalkControl::lift()
{
    // Only what the mute switched off comes back, and only while the user still wants it: the stream's
    // talk mic while its setting is on, Talk while the voice chat still has a microphone.
    auto restored = false;
    if (streamTalkWasOn && (bool) readSetting (options.streamTalkKey, true))
    {
        streamTalk = true;
        restored = getDeviceName().isNotEmpty();
    }
    if (talkWasOn && available && hasMicrophone())
    {
        voice.transmitting = true;
        restored = true;
    }
    if (restored)
        say ("Talk mic re-enabled");
    // Forgotten even when nothing was restored, so no stale state outlasts this mute.
    talkWasOn = streamTalkWasOn = false;
}

void TalkControl::say (const juce::String& text)
{
    if (onSystemMessage)
        onSystemMessage (text);
}

void TalkControl::changed()
{
    if (onChanged)
        onChanged();
}
} // namespace corvala
