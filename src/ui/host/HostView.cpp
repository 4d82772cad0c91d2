/*
 * Builds the host window, keeps it current and takes it apart in a fixed order. The constructor
 * creates the controls first, then the child windows and callbacks, and starts the timer last;
 * from then on timerCallback polls the session and the engine 30 times a second and passes what it
 * reads to the controls. Menu choices only open dialogs or child windows. Leaving goes through the
 * session, which calls showFinishing while a recording still has to be completed. The destructor
 * cuts the session's ways back into the view before the controls go.
 */
#include "ui/host/HostView.h"

#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
namespace
{
// The ids are unique across both menus, because menuItemSelected ignores which menu was used. None
// may be 0, which a popup menu reports when nothing was chosen.
enum MenuItem
{
    hostServerItem = 1,
    hostRoomItem = 2,
    testPortItem = 3,
    audioItem = 11,
    audioStreamItem = 12,
    recordingsItem = 13
};
} // namespace

HostView::HostView()
{
    buildHeader();
    buildTestPortPage();
    mainPage.layout = [this] { layoutMainPage(); };
    buildLibraryColumn();
    buildJamColumn();
    buildPreviewControls();
    buildAudioPage();
    buildPanels();
    // layoutAudioPage dereferences controls that buildAudioPage creates, so the layout is attached
    // after it.
    audioPage.layout = [this] { layoutAudioPage(); };
    streamPage.layout = [this] { streamPanel->setBounds (streamPage.getLocalBounds()); };
    recordingsPage.layout = [this] { recordingsPanel->setBounds (recordingsPage.getLocalBounds()); };
    buildRightColumn();
    addAndMakeVisible (mainPage);
    createChildWindows();
    registerCallbacks();
    updateJamButtons();
    // Last, because timerCallback uses the device selector and the instrument controls without a
    // null check.
    startTimerHz (timerHz);
}

HostView::~HostView()
{
    stopTimer();
    // The session outlives the view's components: nothing it reports may reach them.
    session.setListener (nullptr);
    // This callback captures the view and is separate from the listener, so it has to be cleared
    // as well.
    session.getLeaving().onChanged = nullptr;
    disconnectAudio();
    musiciansList.setModel (nullptr);
    // The windows go first, while the pages they show still exist as members.
    testPortWindow.reset();
    recordingsWindow.reset();
    streamWindow.reset();
    audioWindow.reset();
}

void HostView::changeRoleClicked()
{
    // The callback deletes this view: it gets a copy, and nothing is touched afterwards.
    if (auto callback = onChangeRole)
        leaveWhenRecordingFinished (std::move (callback), false);
    else
        session.shutdown();
}

bool HostView::leaveWhenRecordingFinished (std::function<void()> leave, bool quitting)
{
    // Label and callback are set before the session is asked, because leave may delete this view.
    // After that call only its result is used, no member.
    leaveAnywayText = quitting ? "Quit anyway" : "Leave anyway";
    session.getLeaving().onChanged = [this] { showFinishing(); };
    return session.leaveWhenRecordingFinished (std::move (leave));
}

void HostView::showFinishing()
{
    // Runs at each change while leaving waits, but the overlay is created just once. If the
    // recording moves on after a stall, the offer to leave is withdrawn again.
    if (finishingOverlay == nullptr)
    {
        finishingOverlay = std::make_unique<WaitOverlay> (LeaveAfterRecording::waitingText);
        addAndMakeVisible (*finishingOverlay);
        finishingOverlay->setBounds (getLocalBounds());
    }
    auto& leaving = session.getLeaving();
    finishingOverlay->setProgress (leaving.getProgress());
    if (leaving.isStalled())
        finishingOverlay->offer (LeaveAfterRecording::stalledText, leaveAnywayText,
                                 [this] { session.getLeaving().leaveAnyway(); });
    else
        finishingOverlay->withdrawOffer();
}

//==============================================================================
void HostView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::background));
    const auto w = getWidth(), h = getHeight();
    // The jmin and jmax calls keep the card inside a small window. At 1000 x 600 it is 968 x 40 at
    // (16, 46); at a height of 50 the top is 10 + 30 = 40 and the card's height is limited to 0
    // instead of -6.
    const juce::Rectangle<float> card ((float) 16, (float) (10 + juce::jmin (h - 20, 36)),
                                       (float) juce::jmax (0, w - 32), (float) juce::jmax (0, juce::jmin (h - 56, 40)));
    g.setColour (juce::Colour (palette::card));
    g.fillRoundedRectangle (card, 8.0f);
    g.setColour (juce::Colour (palette::outline));
    // Half a pixel inwards, so that the outline of 1 pixel stays within the card's edge.
    g.drawRoundedRectangle (card.reduced (0.5f), 8.0f, 1.0f);
}

//==============================================================================
juce::StringArray HostView::getMenuBarNames()
{
    return { "Connect", "Settings" };
}

juce::PopupMenu HostView::getMenuForIndex (int menuIndex, const juce::String&)
{
    juce::PopupMenu menu;
    if (menuIndex == 0)
    {
        // Read anew each time the menu is requested, so both hosting items are disabled while the
        // server runs.
        const auto serverOff = !session.getServer().isRunning();
        menu.addItem (hostServerItem, "Host Server...", serverOff);
        menu.addItem (hostRoomItem, "Host Tambrel Server...", serverOff);
        menu.addSeparator();
        menu.addItem (testPortItem, "Test Port...");
    }
    else if (menuIndex == 1)
    {
        menu.addItem (audioItem, "Audio");
        menu.addItem (audioStreamItem, "Audio Stream");
        menu.addItem (recordingsItem, "Recordings");
    }
    return menu;
}

void HostView::menuItemSelected (int menuItemId, int)
{
    switch (menuItemId)
    {
        case hostServerItem:
            showHostServerDialog();
            break;
        case hostRoomItem:
            showRoomServerDialog();
            break;
        case testPortItem:
            showWindow (testPortWindow.get());
            break;
        case audioItem:
            showWindow (audioWindow.get());
            break;
        case audioStreamItem:
            showWindow (streamWindow.get());
            break;
        case recordingsItem:
            showWindow (recordingsWindow.get());
            break;
        default:
            break;
    }
}

void HostView::showWindow (ChildWindow* window)
{
    if (window == nullptr)
        return;
    window->setVisible (true);
    window->toFront (true);
}

//==============================================================================
void HostView::appendLog (const juce::String& text)
{
    const auto now = juce::Time::getCurrentTime();
    // The hour is not padded, minutes and seconds are: five minutes and seven seconds past nine
    // gives "9:05:07".
    const auto stamp = juce::String (now.getHours()) + ":" + juce::String (now.getMinutes()).paddedLeft ('0', 2) + ":" +
                       juce::String (now.getSeconds()).paddedLeft ('0', 2);
    logEditor.addEntry (stamp + "  " + shownLogLine (text));
}

//==============================================================================
void HostView::timerCallback()
{
    // The countdown's end, the running jam's progress and the once-a-second state broadcast.
    session.getJam().tick();
    // Read after tick(), which can change the phase, and kept so that both checks below act on the
    // same value.
    const auto jamPhase = session.getJamPhase();
    if (jamPhase == JamState::countdown || jamPhase == JamState::running)
        updateJamDisplay();

    if (session.isJamShown())
    {
        updateMusicianStrips();
        repaint();
    }

    inputStrip.meter.setLevel (engine.hostInputLevel.load());
    copyCodeButton.setButtonText (session.getHosting().copyCodeText()); // "Copied" only a while
    updateMixerMeters();

    if (jamPhase == JamState::idle)
        updatePreviewControls();

    updateMidiStatus();
    updateDeviceLock();
    updateAutoRecord();
    updateTalkAutoMute();
}
} // namespace corvala
