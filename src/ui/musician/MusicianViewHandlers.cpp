#include "ui/musician/MusicianView.h"

#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

// The behaviour behind the view's controls and its connection's messages. What is not yet
// filled in says in one line what it will do.

namespace corvala
{
//==============================================================================
// Host songs

const DownloadedStem* MusicianView::findDownloadedStem (const juce::String& songId, const juce::String& stemId) const
{
    if (auto* song = songs.findSong (songId))
        for (const auto& stem : song->stems)
            if (stem.id == stemId)
                return &stem;

    return nullptr;
}

//==============================================================================
// Chat

// The host sends every line back, the musician's own included: nothing is echoed locally.
void MusicianView::handleChatMessage (const juce::String& name, const juce::String& text)
{
    chatPanel.addMessage (name, text);
}

void MusicianView::sendChat (const juce::String& text)
{
    if (!connection.sendChat (text))
        chatPanel.addSystemMessage ("Not connected - message not sent");
}

//==============================================================================
// Audio page

void MusicianView::buildAudioPage()
{
    audioHeading.setText ("Audio settings", juce::dontSendNotification);
    audioHeading.setFont (juce::Font (16.0f, juce::Font::bold));
    audioHeading.setColour (juce::Label::textColourId, juce::Colour (0xffe8ecf2));
    audioPage.addAndMakeVisible (audioHeading);

    engine.openAudioDevice();
    deviceSelector = std::make_unique<juce::AudioDeviceSelectorComponent> (engine.deviceManager, 1, 1, 2, 2, false,
                                                                           false, false, true);
    audioPage.addAndMakeVisible (*deviceSelector);

    muteTalkOnPreview = (bool) readSetting (settingskeys::muteTalkOnPreview, true);
    muteTalkOnJam = (bool) readSetting (settingskeys::muteTalkOnJam, true);

    refreshTalkDevices();
    refreshMidiInputs();
}

void MusicianView::layoutAudioPage()
{
    auto area = audioPage.getLocalBounds().reduced (16);
    audioHeading.setBounds (area.removeFromTop (24));
    area.removeFromTop (8);
    deviceSelector->setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 320)));
}

// Rewrites the latency lines and the ASIO hint.
void MusicianView::updateLatencyInfo() {}

// Shows the instrument's status line and the state of its buttons.
void MusicianView::updateInstrumentStatus() {}

// Refills the MIDI input list.
void MusicianView::refreshMidiInputs() {}

// Refills the talk-microphone list.
void MusicianView::refreshTalkDevices() {}

// Switches talking to the host on or off.
void MusicianView::setTalkEnabled (bool) {}

// Opens the talk microphone chosen on the Audio page (on connecting).
void MusicianView::openTalkDevice() {}

// Mutes the talk microphone while a song plays or a jam runs, as the settings ask.
void MusicianView::updateTalkAutoMute() {}

void MusicianView::updateMidiStatus()
{
    // While an instrument is loaded the line will show the MIDI input's activity.
    if (!engine.instrument.loaded.load() && midiStatusLabel.getText().isNotEmpty())
        midiStatusLabel.setText ({}, juce::dontSendNotification);
}

juce::String MusicianView::talkDeviceDescription() const
{
    const auto name = readSetting (settingskeys::streamTalkDevice, juce::String()).toString();
    return name.isNotEmpty() ? name : juce::String ("no talk mic - set one in Settings > Audio");
}

//==============================================================================
// Player

// Recreates the stem strips for the song shown.
void MusicianView::rebuildStemStrips() {}

// Shows the master strip and places the stem strips in the viewport.
void MusicianView::layoutStemStrips() {}

// Puts a decoded recording into the engine; refused until the player takes recordings.
bool MusicianView::loadRecordingIntoPlayer (const juce::String&, const juce::String&, double, juce::int64,
                                            std::vector<songloader::DecodedStem>, juce::String&)
{
    return false;
}
} // namespace corvala
