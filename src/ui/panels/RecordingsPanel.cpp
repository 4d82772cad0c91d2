/*
 * Lists the recordings folder on the left and offers playback, track strips and export for the
 * loaded recording on the right. entries is a snapshot that refresh() replaces, and list rows are
 * indices into it, so a pointer from selectedEntry() is valid only until the next refresh. The
 * selected and the loaded recording are independent: loadedFolder and loadedId name the loaded
 * one, even after the player has moved on to something else. A timer polls the player through the
 * callbacks in options and keeps the slider, meters and buttons current. Deleting asks first and
 * checks the folder again once the answer arrives.
 */
#include "ui/panels/RecordingsPanel.h"

#include <algorithm>
#include <cmath>

#include "peer/PeerJson.h"
#include "storage/RecordingFiles.h"
#include "ui/style/CorvalaLookAndFeel.h"
#include "ui/style/WidgetStyle.h"

namespace corvala
{
namespace
{
constexpr int timerHz = 15;
constexpr int rowHeight = 44;
constexpr float smallFont = 14.5f;

void styleMuted (juce::Label& label, const juce::String& text)
{
    label.setFont (juce::Font (smallFont));
    label.setColour (juce::Label::textColourId, juce::Colour (palette::muted));
    label.setText (text, juce::dontSendNotification);
}

/** Lays out buttons from the left of a row, each at most maxWidth wide, with gaps between them. */
void layoutButtonRow (juce::Rectangle<int> row, std::initializer_list<juce::Component*> buttons, int maxWidth, int gap)
{
    const auto count = (int) buttons.size();
    // Shares the row equally up to maxWidth. Four buttons with gaps of 6 in a 310 wide row get
    // (310 - 18) / 4 = 73 each. The lower bound on count avoids a division by zero for an empty
    // list.
    const auto width = juce::jmin (maxWidth, (row.getWidth() - gap * (count - 1)) / juce::jmax (1, count));
    for (auto* button : buttons)
    {
        // In a row narrower than its gaps the computed width is negative, so it is raised to zero.
        button->setBounds (row.removeFromLeft (juce::jmax (0, width)));
        row.removeFromLeft (gap);
    }
}
} // namespace

// refresh() ends in updateButtons(), which calls options.isPlayerFree without a null check, so
// that callback has to be set before construction. The timer starts last, when the controls and
// the list are ready for its first tick.
RecordingsPanel::RecordingsPanel (Options newOptions) : options (std::move (newOptions))
{
    setupListControls();
    setupPlayerControls();
    setupExportControls();
    refresh();
    startTimerHz (timerHz);
}

RecordingsPanel::~RecordingsPanel()
{
    stopTimer();
    // The panel is the list's model, and the list member outlives this destructor body; detaching
    // it keeps it from calling back into a half-destroyed panel.
    list.setModel (nullptr);
}

void RecordingsPanel::setupListControls()
{
    styleHeading (titleLabel, "Recorded jams");
    addAndMakeVisible (titleLabel);

    list.setRowHeight (rowHeight);
    list.setModel (this);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colour (palette::field));
    addAndMakeVisible (list);

    refreshButton.onClick = [this] { refresh(); };
    loadButton.onClick = [this] { loadClicked(); };
    deleteButton.onClick = [this] { deleteClicked(); };
    openFolderButton.onClick = [this] { openFolderClicked(); };
    for (auto* button : { &refreshButton, &loadButton, &deleteButton, &openFolderButton })
        addAndMakeVisible (button);

    // Without this callback the button is never added to the panel, and layoutLeftCard() reserves
    // no space for it.
    if (options.sendRecording)
    {
        sendButton.onClick = [this]
        {
            const auto* entry = selectedEntry();
            if (entry == nullptr)
                return;
            if (!RecordingList::canSend (*entry))
                return setStatus (RecordingList::refusal (*entry), true);
            options.sendRecording (entry->folder, entry->song, sendButton);
        };
        addAndMakeVisible (sendButton);
    }

    if (options.receiveMode)
    {
        autoReceiveToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (palette::text));
        autoReceiveToggle.setColour (juce::ToggleButton::tickColourId, juce::Colour (palette::accent));
        // Shows the stored choice without a notification, so opening the panel does not write the
        // setting back.
        if (options.getAutoReceive)
            autoReceiveToggle.setToggleState (options.getAutoReceive(), juce::dontSendNotification);
        autoReceiveToggle.onClick = [this]
        {
            if (options.setAutoReceive)
                options.setAutoReceive (autoReceiveToggle.getToggleState());
        };
        addAndMakeVisible (autoReceiveToggle);
    }
}

void RecordingsPanel::setupPlayerControls()
{
    styleHeading (loadedLabel, "No recording loaded");
    addAndMakeVisible (loadedLabel);

    styleMuted (statusLabel, options.receiveMode ? "Recordings you receive from the host show up here."
                                                 : "Record a jam (enable \"Record\") or a song (auto-record in "
                                                   "Settings > Audio), then load it here.");
    addAndMakeVisible (statusLabel);

    playButton.onClick = [this] { playClicked(); };
    stopButton.onClick = [this] { stopClicked(); };
    addAndMakeVisible (playButton);
    addAndMakeVisible (stopButton);

    positionSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    positionSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    positionSlider.setRange (0.0, 1.0, 0.01);
    positionSlider.onValueChange = [this] { positionSliderMoved(); };
    addAndMakeVisible (positionSlider);

    styleMuted (positionLabel, "0:00 / 0:00");
    positionLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (positionLabel);

    // false leaves ownership with the panel: stripsHolder is a member and must not be deleted by
    // the viewport.
    stripsViewport.setViewedComponent (&stripsHolder, false);
    stripsViewport.setScrollBarsShown (true, false);
    addAndMakeVisible (stripsViewport);
}

void RecordingsPanel::setupExportControls()
{
    styleMuted (exportLabel, "Export the mix (current volumes/mutes):");
    addAndMakeVisible (exportLabel);

    // The item ids are the bitrates themselves, so the selected id can be used directly as a
    // number.
    bitrateBox.addItem ("128 kbps", 128);
    bitrateBox.addItem ("192 kbps", 192);
    bitrateBox.addItem ("320 kbps", 320);
    bitrateBox.setSelectedId (192, juce::dontSendNotification);
    addAndMakeVisible (bitrateBox);

    exportButton.onClick = [this] { exportClicked(); };
    addAndMakeVisible (exportButton);
}

juce::var RecordingsPanel::readMeta (const juce::File& folder)
{
    // A received recording's meta.json is as the host sent it.
    return readPeerJsonObject (folder.getChildFile ("meta.json"));
}

// Reads the folder anew, because the listed entry is only as recent as the last refresh(). The
// result is empty when no recording can be read there.
std::optional<RecordingsPanel::RecordingEntry> RecordingsPanel::currentState (const RecordingEntry& entry) const
{
    return RecordingList::read (entry.folder, options.isBeingWritten);
}

// Asks only about entries listed as being written, and is true as soon as one of them no longer
// is. The refresh() that follows in timerCallback() then gives that entry its new state.
bool RecordingsPanel::hasFinishedWriting() const
{
    return std::any_of (entries.begin(), entries.end(),
                        [this] (const RecordingEntry& e) {
                            return e.state == RecordingState::beingWritten &&
                                   !(options.isBeingWritten && options.isBeingWritten (e.folder));
                        });
}

void RecordingsPanel::refresh()
{
    // A recording arriving re-sorts the list: the selection follows its recording, not its row.
    const auto* selected = selectedEntry();
    // Copied before entries is replaced, because selected points into the old contents.
    const auto selectedFolder = selected != nullptr ? selected->folder : juce::File();
    entries = RecordingList::scan (getRecordingsFolder(), options.isBeingWritten);

    const auto kept = std::find_if (entries.begin(), entries.end(),
                                    [&] (const RecordingEntry& e) { return e.folder == selectedFolder; });

    // The list asks getNumRows() here, so entries must already hold the new scan. The repaint
    // covers rows whose text or state changed while their number stayed the same.
    list.updateContent();
    list.repaint();
    // If the selected recording was in row 0 and a new one sorts above it, row 1 is selected now.
    // If it has vanished, the first row is taken.
    if (kept != entries.end())
        list.selectRow ((int) std::distance (entries.begin(), kept));
    else if (entries.empty())
        list.deselectAllRows();
    else
        list.selectRow (0);
    // Called directly because selecting a row number that is already selected sends no change,
    // although another recording may now sit in that row.
    updateButtons();
}

void RecordingsPanel::setStatus (const juce::String& text, bool isError)
{
    setStatusColoured (text, isError ? palette::error : palette::muted);
}

void RecordingsPanel::setStatusColoured (const juce::String& text, juce::uint32 colour)
{
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (colour));
    statusLabel.setText (text, juce::dontSendNotification);
}

juce::String RecordingsPanel::formatTime (double seconds)
{
    return RecordingList::formatTime (seconds);
}

// Null when nothing is selected or the row lies beyond entries.
const RecordingsPanel::RecordingEntry* RecordingsPanel::selectedEntry() const
{
    const auto row = list.getSelectedRow();
    return juce::isPositiveAndBelow (row, (int) entries.size()) ? &entries[(size_t) row] : nullptr;
}

// loadedId alone is not enough: the player may have been given a song or a jam since, so it is
// asked whether it still holds this id.
bool RecordingsPanel::isRecordingLoaded() const
{
    return loadedId.isNotEmpty() && options.isLoaded (loadedId);
}

void RecordingsPanel::updateButtons()
{
    const auto* entry = selectedEntry();
    const auto free = options.isPlayerFree();
    const auto loaded = isRecordingLoaded();

    // Loading needs a free player, while deleting and sending depend only on the entry's state.
    loadButton.setEnabled (entry != nullptr && free && RecordingList::canLoad (*entry));
    deleteButton.setEnabled (entry != nullptr && RecordingList::canDelete (*entry));
    sendButton.setEnabled (entry != nullptr && RecordingList::canSend (*entry));
    playButton.setEnabled (loaded && free);
    stopButton.setEnabled (loaded && free);
    // Export looks at loadedFolder and tracks, not at the player, so it stays available after the
    // player has moved on to something else.
    exportButton.setEnabled (loadedFolder != juce::File() && !tracks.empty() && !exporting);
    bitrateBox.setEnabled (!exporting);
}

int RecordingsPanel::getNumRows()
{
    return (int) entries.size();
}

void RecordingsPanel::paintListBoxItem (int row, juce::Graphics& g, int width, int, bool selected)
{
    // The list may ask for a row beyond the entries, which is left blank.
    if (!juce::isPositiveAndBelow (row, (int) entries.size()))
        return;

    if (selected)
        g.fillAll (juce::Colour (palette::selection).withAlpha (0.35f));

    const auto& entry = entries[(size_t) row];
    g.setColour (juce::Colour (palette::text));
    g.setFont (juce::Font (smallFont));
    g.drawText (entry.song, 10, 4, width - 16, 18, juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (palette::muted));
    g.setFont (juce::Font (12.5f));
    // A whole recording keeps the muted colour, one still being written gets the warning colour,
    // and any other state the error colour.
    if (entry.state != RecordingState::whole)
        g.setColour (juce::Colour (entry.state == RecordingState::beingWritten ? palette::warning : palette::error));
    g.drawText (RecordingList::detailLine (entry), 10, 23, width - 16, 15, juce::Justification::centredLeft, true);
}

void RecordingsPanel::listBoxItemDoubleClicked (int, const juce::MouseEvent&)
{
    loadClicked();
}

void RecordingsPanel::selectedRowsChanged (int)
{
    updateButtons();
}

void RecordingsPanel::openFolderClicked()
{
    // With nothing selected, the recordings folder itself is opened.
    const auto* entry = selectedEntry();
    revealFolder (entry != nullptr ? entry->folder : getRecordingsFolder());
}

// Only a failure to start is reported here; an opener that fails later is noticed by the poll in
// timerCallback().
void RecordingsPanel::revealFolder (const juce::File& folder)
{
    if (juce::String error; !folderOpener.open (folder, error))
        setStatus (error, true);
}

void RecordingsPanel::deleteClicked()
{
    const auto* entry = selectedEntry();
    if (entry == nullptr)
        return;
    if (!RecordingList::canDelete (*entry))
        return setStatus (RecordingList::refusal (*entry), true);

    const auto message = "Delete \"" + entry->song + " (" + entry->date + ")\" and all its stems?";
    // The box returns at once and the answer comes later. By then the timer may have rebuilt
    // entries, so the entry is captured as a copy, and the panel may be gone, hence the
    // SafePointer. A result of 0 means cancelled.
    juce::NativeMessageBox::showOkCancelBox (
        juce::MessageBoxIconType::WarningIcon, "Delete recording", message, this,
        juce::ModalCallbackFunction::create (
            [panel = SafePointer<RecordingsPanel> (this), chosen = *entry] (int result)
            {
                if (result != 0 && panel != nullptr)
                    panel->deleteConfirmed (chosen);
            }));
}

// Both checks run before anything is unloaded or deleted, and each refusal refreshes the list,
// which was evidently out of date. An entry whose state can no longer be read is not refused, so
// the remains of a broken recording can still be removed.
void RecordingsPanel::deleteConfirmed (const RecordingEntry& entry)
{
    // The folder came from a scan of the recordings folder, but the setting may have moved since:
    // only ever delete a direct sub-folder of the current one.
    const auto& folder = entry.folder;
    if (folder.getParentDirectory() != getRecordingsFolder() || !folder.isDirectory())
    {
        setStatus ("\"" + folder.getFileName() + "\" is not in the recordings folder and was not deleted.", true);
        refresh();
        return;
    }
    // The user may have taken a while to agree: the job writing it decides now, not when asked.
    if (const auto now = currentState (entry); now.has_value() && !RecordingList::canDelete (*now))
    {
        setStatus (RecordingList::refusal (*now), true);
        refresh();
        return;
    }

    // Done before the files go, so the player is not left holding stems that are being deleted.
    // isRecordingLoaded() has to be asked before showNothingLoaded(), which clears the id it
    // relies on.
    if (folder == loadedFolder)
    {
        // The player may hold a song or a jam by now: only this recording is taken out of it.
        if (isRecordingLoaded())
            options.unloadPlayer();
        showNothingLoaded();
        if (onPlayerChanged)
            onPlayerChanged();
    }

    // false means symbolic links are not followed, so what they point to survives. A partial
    // failure is reported, and the refresh() after it shows what is left.
    if (!folder.deleteRecursively (false))
        setStatus ("Could not delete \"" + folder.getFileName() + "\" completely.", true);

    refresh();
}

// Resets only the panel's side; unloading the player is up to the caller. The per-track lists are
// emptied together with the strips, so none keeps values for tracks that are gone.
void RecordingsPanel::showNothingLoaded()
{
    loadedFolder = juce::File();
    loadedId.clear();
    tracks.clear();
    trackGainsDb.clear();
    trackMutes.clear();
    trackFx.clear();
    strips.clear();
    layoutStrips();
    styleHeading (loadedLabel, "No recording loaded");
}

void RecordingsPanel::timerCallback()
{
    // A recording finished (or given up) since the list was made: show what it is now.
    if (hasFinishedWriting())
        refresh();

    const auto loaded = isRecordingLoaded();
    // Needs this recording in the player, so a song or jam playing there does not turn the button
    // into "Pause".
    const auto playing = loaded && options.isPlaying();

    playButton.setButtonText (playing ? "Pause" : "Play");

    if (loaded)
    {
        const auto pos = options.getPosition();
        const auto len = options.getLength();
        // While the user holds the slider the timer leaves it alone, otherwise it would jump back
        // under the mouse. Without a notification the update does not reach positionSliderMoved()
        // and so is not taken for a seek.
        if (!positionSlider.isMouseButtonDown())
            positionSlider.setValue (pos, juce::dontSendNotification);
        positionLabel.setText (formatTime (pos) + " / " + formatTime (len), juce::dontSendNotification);
    }

    // Strip i belongs to track i. When nothing plays the level is set to zero, so the meters do
    // not freeze at their last value.
    for (int i = 0; i < strips.size(); ++i)
        strips[i]->meter.setLevel (playing ? options.getTrackLevel (i) : 0.0f);

    // An opener that ended is reaped here; one that failed is reported.
    if (const auto failure = folderOpener.poll(); failure.isNotEmpty())
        setStatus (failure, true);

    // The player can be taken or released without the panel being told, so the buttons are
    // re-evaluated on every tick.
    updateButtons();
}

void RecordingsPanel::paint (juce::Graphics& g)
{
    // The same split as in resized(); change both together or the controls will no longer sit on
    // their cards. At a width of 900 the left card gets 330 and the right 554. At 300 the left
    // takes all 292 and no right card is drawn.
    auto area = getLocalBounds().reduced (4);
    const auto left = area.removeFromLeft (juce::jmin (getWidth() - 8, 330));
    area.removeFromLeft (8);
    drawCard (g, left.toFloat(), 8.0f);
    if (!area.isEmpty())
        drawCard (g, area.toFloat(), 8.0f);
}

void RecordingsPanel::resized()
{
    auto area = getLocalBounds().reduced (4);
    const auto left = area.removeFromLeft (juce::jmin (getWidth() - 8, 330));
    area.removeFromLeft (8);
    layoutLeftCard (left.reduced (10));
    layoutRightCard (area.reduced (10));
}

void RecordingsPanel::layoutLeftCard (juce::Rectangle<int> area)
{
    titleLabel.setBounds (area.removeFromTop (24));
    area.removeFromTop (6);

    // The optional controls are cut from the bottom first, so the button row moves down when they
    // are absent and the list gains their height.
    if (options.receiveMode)
    {
        autoReceiveToggle.setBounds (area.removeFromBottom (24));
        area.removeFromBottom (6);
    }
    if (options.sendRecording)
    {
        sendButton.setBounds (area.removeFromBottom (28).withWidth (juce::jmin (110, area.getWidth())));
        area.removeFromBottom (6);
    }

    layoutButtonRow (area.removeFromBottom (28), { &loadButton, &deleteButton, &refreshButton, &openFolderButton }, 80,
                     6);
    area.removeFromBottom (6);
    list.setBounds (area);
}

void RecordingsPanel::layoutRightCard (juce::Rectangle<int> area)
{
    loadedLabel.setBounds (area.removeFromTop (24));
    statusLabel.setBounds (area.removeFromTop (22));
    area.removeFromTop (6);

    auto transport = area.removeFromTop (28);
    playButton.setBounds (transport.removeFromLeft (juce::jmin (80, transport.getWidth())));
    transport.removeFromLeft (6);
    stopButton.setBounds (transport.removeFromLeft (juce::jmin (80, transport.getWidth())));
    transport.removeFromLeft (6);
    // The time is cut from the right before the slider takes what remains: of 534, the two buttons
    // and their gaps use 172 and the time 110, leaving 252.
    positionLabel.setBounds (transport.removeFromRight (juce::jmin (110, transport.getWidth())));
    positionSlider.setBounds (transport);
    area.removeFromTop (6);

    auto exportRow = area.removeFromBottom (28);
    exportLabel.setBounds (exportRow.removeFromLeft (juce::jmin (250, exportRow.getWidth())));
    exportRow.removeFromLeft (6);
    bitrateBox.setBounds (exportRow.removeFromLeft (juce::jmin (110, exportRow.getWidth())));
    exportRow.removeFromLeft (6);
    exportButton.setBounds (exportRow.removeFromLeft (juce::jmin (110, exportRow.getWidth())));
    area.removeFromBottom (6);

    stripsViewport.setBounds (area);
    // Must follow the viewport's setBounds(), since layoutStrips() derives the strip width from
    // it.
    layoutStrips();
}

void RecordingsPanel::layoutStrips()
{
    const auto width = juce::jmax (stripsViewport.getWidth() - 14, 100);
    // Each strip is 34 high at a pitch of 38, which leaves a gap of 4: the third starts at 76, and
    // five make the holder 190 high. The holder's height is what the viewport scrolls over.
    for (int i = 0; i < strips.size(); ++i)
        strips[i]->setBounds (0, i * 38, width, 34);
    stripsHolder.setSize (width, juce::jmax (1, strips.size() * 38));
}
} // namespace corvala
