/*
 * Connects the Audio page's controls to the session's audio objects and keeps both sides in step.
 * buildAudioPage creates the controls and hangs callbacks on the talk and preview objects;
 * disconnectAudio removes those again, since the objects outlive the controls. User actions go to
 * the audio objects or the settings first, and the display is then read back from there. The timer
 * calls the update methods for MIDI activity, the device lock and the automatic muting of talk.
 * Folder choice and the recording menu finish asynchronously, so their callbacks hold a safe
 * pointer to the view.
 */
#include "storage/RecordingFiles.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "ui/host/HostView.h"
#include "ui/style/CorvalaLookAndFeel.h"
#include "ui/style/WidgetStyle.h"

// The Audio window's page: device, talk microphone, instrument and recording options; the talk
// switch of the chat; the host's rows of the Audio Stream window and the recording offers.

namespace corvala
{
namespace
{
constexpr const char* talkHintOff = "Start a server (Connect menu) to chat with the band.";

// Setting the text silently keeps label listeners from taking it for a user's edit.
void styleSmallLabel (juce::Label& label, const juce::String& text, float height)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (height));
    label.setColour (juce::Label::textColourId, juce::Colour (palette::muted));
}
} // namespace

void HostView::buildAudioPage()
{
    styleHeading (audioHeading, "Host audio (your interface)");
    audioPage.addAndMakeVisible (audioHeading);

    buildInputStrip();
    engine.openAudioDevice();
    // Allows 0 to 2 inputs and requires exactly 2 outputs. The four flags leave out MIDI inputs,
    // the MIDI output, stereo pairing and the button that hides advanced options. The selector
    // keeps a reference to the engine's device manager, which lives in the session and so outlasts
    // it.
    deviceSelector = std::make_unique<juce::AudioDeviceSelectorComponent> (engine.deviceManager, 0, 2, 2, 2, false,
                                                                           false, false, false);
    audioPage.addAndMakeVisible (*deviceSelector);
    styleSmallLabel (deviceLockLabel, {}, 12.5f);
    // Has to follow styleSmallLabel, which sets the muted colour.
    deviceLockLabel.setColour (juce::Label::textColourId, juce::Colour (palette::warning));
    audioPage.addAndMakeVisible (deviceLockLabel);

    talkControls = std::make_unique<TalkMicControls> (
        audio.talk, "Used for voice chat and the VRChat mic - your interface input above stays separate.");
    talkControls->onDeviceChanged = [this]
    {
        // The stream window's talk row shows the device's description, so it must be refreshed.
        // The panel can still be null here, because the constructor calls buildPanels after this
        // method.
        if (streamPanel != nullptr)
            streamPanel->refreshAll();
    };
    audioPage.addAndMakeVisible (*talkControls);
    audio.talk.onSystemMessage = [this] (const juce::String& text) { chatPanel.addSystemMessage (text); };
    audio.talk.onChanged = [this] { showTalkState(); };

    instrumentControls = std::make_unique<InstrumentControls> (audio.instrument, InstrumentControls::Metrics{});
    audioPage.addAndMakeVisible (*instrumentControls);
    audio.instrument.loadOnStartup();
    // The controls are brought up to date after loadOnStartup, so that they show the state it
    // leaves behind.
    instrumentControls->refreshMidiInputs();
    instrumentControls->updateStatus();

    buildRecordingControls();

    audio.preview.onLoaded = [this] (const HostPreview::Outcome& outcome) { previewLoaded (outcome); };
    audio.preview.onLog = [this] (const juce::String& text) { appendLog (text); };
}

// Each of these callbacks captures the view, while audio belongs to the session, which is
// destroyed after the controls. A further callback set on audio with a captured view must be
// cleared here too. The one on talkControls needs no clearing, as the view owns that object.
void HostView::disconnectAudio()
{
    audio.talk.onSystemMessage = nullptr;
    audio.talk.onChanged = nullptr;
    audio.preview.onLoaded = nullptr;
    audio.preview.onLog = nullptr;
}

void HostView::buildRecordingControls()
{
    styleHeading (recordingHeading, "Recording");
    audioPage.addAndMakeVisible (recordingHeading);

    // The stored state is shown without a notification, so building the page does not write it
    // back.
    autoRecordPreviewToggle.setToggleState (audio.preview.getAutoRecord(), juce::dontSendNotification);
    autoRecordPreviewToggle.onClick = [this]
    { audio.preview.setAutoRecord (autoRecordPreviewToggle.getToggleState()); };
    audioPage.addAndMakeVisible (autoRecordPreviewToggle);

    autoRecordJamToggle.setToggleState (audio.getAutoRecordJam(), juce::dontSendNotification);
    autoRecordJamToggle.onClick = [this] { audio.setAutoRecordJam (autoRecordJamToggle.getToggleState()); };
    audioPage.addAndMakeVisible (autoRecordJamToggle);

    saveToButton.setTooltip ("Choose the folder where recordings are saved (the Recordings window shows this folder).");
    saveToButton.onClick = [this] { chooseRecordingsFolder(); };
    audioPage.addAndMakeVisible (saveToButton);

    styleSmallLabel (recordingsFolderLabel, getRecordingsFolder().getFullPathName(), 12.5f);
    // A long path is squeezed to 70 % of its normal width before the label shortens it.
    recordingsFolderLabel.setMinimumHorizontalScale (0.7f);
    audioPage.addAndMakeVisible (recordingsFolderLabel);

    styleSmallLabel (namePatternLabel, "File name:", 14.0f);
    audioPage.addAndMakeVisible (namePatternLabel);
    // The text is set silently and before onTextChange is attached, so showing the default does
    // not store it as the user's setting. Later, each edit is written at once, without a
    // confirming step.
    namePatternEditor.setText (
        readSetting (settingskeys::recordingNamePattern, settingsdefaults::recordingNamePattern).toString(),
        juce::dontSendNotification);
    namePatternEditor.onTextChange = [this]
    { writeSetting (settingskeys::recordingNamePattern, namePatternEditor.getText()); };
    audioPage.addAndMakeVisible (namePatternEditor);

    styleSmallLabel (placeholdersLabel, "Placeholders: {song}  {date}  {time}", 12.0f);
    audioPage.addAndMakeVisible (placeholdersLabel);
}

//==============================================================================
void HostView::layoutAudioPage()
{
    auto area = audioPage.getLocalBounds().reduced (8);
    // The device column gets 55 % of the width: a page 916 wide leaves 900 inside the margins, so
    // 495 go to the left, 16 to the gap and 389 to the right.
    auto left = area.removeFromLeft (juce::roundToInt (area.getWidth() * 0.55));
    area.removeFromLeft (16);

    audioHeading.setBounds (left.removeFromTop (24));
    deviceLockLabel.setBounds (left.removeFromTop (20));
    // The selector takes the whole rest of the column, so it must come after the heading and the
    // lock text.
    deviceSelector->setBounds (left);

    talkControls->setBounds (area.removeFromTop (TalkMicControls::preferredHeight));
    area.removeFromTop (12);
    instrumentControls->setBounds (area.removeFromTop (instrumentControls->getPreferredHeight()));
    area.removeFromTop (12);
    layoutRecordingControls (area);
}

// The rows and gaps add up to 158 pixels. With less height the last rows shrink, down to nothing,
// because removeFromTop takes no more than is left; they do not overlap.
void HostView::layoutRecordingControls (juce::Rectangle<int> area)
{
    recordingHeading.setBounds (area.removeFromTop (24));
    area.removeFromTop (4);
    autoRecordPreviewToggle.setBounds (area.removeFromTop (24));
    autoRecordJamToggle.setBounds (area.removeFromTop (24));
    area.removeFromTop (4);

    auto folderRow = area.removeFromTop (26);
    saveToButton.setBounds (folderRow.removeFromLeft (110));
    folderRow.removeFromLeft (8);
    recordingsFolderLabel.setBounds (folderRow);
    area.removeFromTop (6);

    auto nameRow = area.removeFromTop (26);
    namePatternLabel.setBounds (nameRow.removeFromLeft (80));
    namePatternEditor.setBounds (nameRow);
    area.removeFromTop (2);
    // The 80 pixels match the label in the row above, so the hint starts below the editor.
    placeholdersLabel.setBounds (area.removeFromTop (18).withTrimmedLeft (80));
}

void HostView::updateMidiStatus()
{
    instrumentControls->updateMidiActivity();
}

void HostView::updateDeviceLock()
{
    // A device change stops the engine's callback: it would stall the jam's position.
    const auto canChange = audio.canChangeDevice();
    // Called on every timer tick, so it returns unless the state changed and leaves the label
    // alone. The first comparison fits too: a new selector is enabled and the lock text starts
    // empty.
    if (deviceSelector->isEnabled() == canChange)
        return;
    deviceSelector->setEnabled (canChange);
    deviceLockLabel.setText (canChange ? juce::String() : juce::String (HostAudio::deviceLockedText),
                             juce::dontSendNotification);
}

//==============================================================================
std::vector<AudioStreamPanel::Source> HostView::makeStreamSources()
{
    AudioStreamPanel::Source mix;
    mix.name = "Corvala - band mix";
    mix.subtitle = "jam mix / local song playback";
    mix.level = [this] { return engine.getMixLevel(); };
    // The flag is read straight from the engine but changed through audio; the other two rows do
    // the same.
    mix.micGet = [this] { return engine.streamIncludeMix.load(); };
    mix.micSet = [this] (bool on) { audio.setStreamIncludesMix (on); };
    mix.youFixedTooltip = "Always plays on your audio device";

    AudioStreamPanel::Source input;
    input.name = "Corvala - my instrument";
    input.subtitle = "your instrument/mic on the interface";
    // Chosen at each call, so the row shows the plugin's name once an instrument is loaded and the
    // plain text otherwise.
    input.subtitleNow = [this]
    {
        return engine.instrument.loaded.load() ? "VST3: " + engine.instrument.getPluginName()
                                               : juce::String ("your instrument/mic on the interface");
    };
    input.level = [this] { return engine.hostInputLevel.load(); };
    input.micGet = [this] { return engine.streamIncludeInput.load(); };
    input.micSet = [this] (bool on) { audio.setStreamIncludesInput (on); };
    // The row asks whether the host hears the input, while audio stores whether it is muted, hence
    // the negation. Setting goes through setInputMonitor so that the mixer strip follows.
    input.youGet = [this] { return !audio.isMonitorMuted(); };
    input.youSet = [this] (bool on) { setInputMonitor (on); };

    AudioStreamPanel::Source talk;
    talk.name = "Corvala - talk mic";
    talk.subtitle = "set the device in Settings > Audio";
    talk.subtitleNow = [this] { return audio.talk.describeDevice(); };
    talk.level = [this] { return engine.streamOutput.talkLevel.load(); };
    talk.micGet = [this] { return engine.streamOutput.talkEnabled.load(); };
    talk.micSet = [this] (bool on) { audio.setStreamIncludesTalk (on); };
    talk.youIsTalkMic = true;

    return { mix, input, talk };
}

// Turning the monitor off mutes it and lights the strip's mute button. The gain is read back after
// the change, and both controls are set silently so that they do not report the same change again.
void HostView::setInputMonitor (bool monitor)
{
    audio.setMonitorMuted (!monitor);
    inputStrip.gainSlider.setValue (audio.getInputGainDb(), juce::dontSendNotification);
    inputStrip.muteButton.setToggleState (!monitor, juce::dontSendNotification);
}

//==============================================================================
void HostView::enableTalk()
{
    audio.talk.enable();
    // Shown after enable(), because the display is taken from the talk object's current state.
    showTalkState();
    updateServerControls();
}

void HostView::disableTalk()
{
    audio.talk.disable();
    showTalkState();
}

void HostView::talkToggled (bool on)
{
    // The chat then shows the state audio.talk holds, not simply the one that was clicked.
    audio.talk.toggled (on);
    showTalkState();
}

void HostView::showTalkState()
{
    // The namespace is needed: without it the name would find this method, which takes no
    // arguments, and hide the free function.
    corvala::showTalkState (chatPanel, audio.talk, talkHintOff);
}

void HostView::updateTalkAutoMute()
{
    audio.talk.updateAutoMute();
}

//==============================================================================
void HostView::chooseRecordingsFolder()
{
    // Kept as a member because launchAsync returns at once and the chooser must live until the
    // user has answered. Opening it again replaces the previous one.
    folderChooser = std::make_unique<juce::FileChooser> ("Choose the recordings folder", getRecordingsFolder());
    folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [view = SafePointer<HostView> (this)] (const juce::FileChooser& chooser)
                                {
                                    if (view != nullptr)
                                        view->recordingsFolderChosen (chooser.getResult());
                                });
}

void HostView::recordingsFolderChosen (const juce::File& folder)
{
    // A cancelled chooser returns an empty file; the old folder then stays in use.
    if (folder == juce::File() || !folder.isDirectory())
        return;
    // Stored first, since the label below asks getRecordingsFolder() again instead of showing the
    // argument.
    writeSetting (settingskeys::recordingsFolder, folder.getFullPathName());
    recordingsFolderLabel.setText (getRecordingsFolder().getFullPathName(), juce::dontSendNotification);
    if (recordingsPanel != nullptr)
        recordingsPanel->refresh();
}

//==============================================================================
void HostView::showSendRecordingMenu (const juce::File& folder, const juce::String& songName, juce::Component& anchor)
{
    // The menu is built once and copied into the callback. An item id therefore still refers to
    // the names the user saw, even if musicians join or leave while the popup is open.
    const auto menu = audio.offers.makeMenu (songName);
    if (menu.names.isEmpty())
    {
        recordingsPanel->setStatus (HostRecordingOffers::nobodyConnected, true);
        return;
    }

    juce::PopupMenu popup;
    popup.addSectionHeader (menu.header);
    // Ids start at 1 because 0 means the popup was dismissed: three names get 1, 2 and 3. The id
    // for all musicians must lie outside that range.
    for (int i = 0; i < menu.names.size(); ++i)
        popup.addItem (i + 1, menu.labels[i]);
    if (menu.withAll)
    {
        popup.addSeparator();
        popup.addItem (HostRecordingOffers::allMusiciansItem, "All musicians");
    }
    popup.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor),
                         [view = SafePointer<HostView> (this), menu, folder, songName] (int itemId)
                         {
                             if (view != nullptr)
                                 view->sendRecordingChosen (itemId, menu, folder, songName);
                         });
}

void HostView::sendRecordingChosen (int itemId, const HostRecordingOffers::Menu& menu, const juce::File& folder,
                                    const juce::String& songName)
{
    if (itemId == 0)
        return;
    const auto report = audio.offers.send (itemId, menu, folder, songName);
    // The log lines are written whether or not sending worked; the panel's second argument marks
    // the status as an error.
    for (const auto& line : report.logLines)
        appendLog (line);
    if (report.status.isNotEmpty())
        recordingsPanel->setStatus (report.status, !report.ok);
}

void HostView::jamRecordingSaved (const juce::File& folder)
{
    const auto report = audio.offers.jamRecordingSaved (folder);
    for (const auto& line : report.logLines)
        appendLog (line);
    // The header shows the outcome in either case, but the list of recordings is read again only
    // after a success.
    statusLabel.setText (report.status, juce::dontSendNotification);
    if (report.ok && recordingsPanel != nullptr)
        recordingsPanel->refresh();
}
} // namespace corvala
