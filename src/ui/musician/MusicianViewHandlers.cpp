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

} // namespace corvala
