#pragma once

#include <functional>
#include <map>
#include <memory>

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "session/HostSession.h"
#include "session/PortTestReport.h"
#include "session/ShownPeerText.h"
#include "ui/panels/AudioStreamPanel.h"
#include "ui/panels/RecordingsPanel.h"
#include "ui/widgets/ChannelStrip.h"
#include "ui/widgets/ChatPanel.h"
#include "ui/widgets/ChildWindow.h"
#include "ui/widgets/InstrumentControls.h"
#include "ui/widgets/LambdaPage.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/LogEditor.h"
#include "ui/widgets/TalkMicControls.h"
#include "ui/widgets/WaitOverlay.h"

namespace corvala
{
/**
    The whole window of the host role: the main page and four child windows over a HostSession, which
    owns the library, the engine, the voice chat, the server and the state of the jam. The view lays
    out, paints and forwards; the session reports back as its listener. Message thread only.
*/
class HostView : public juce::Component,
                 public juce::ListBoxModel,
                 public juce::MenuBarModel,
                 public juce::FileDragAndDropTarget,
                 public juce::Timer,
                 private HostSession::Listener
{
public:
    using JamState = HostSession::JamState;
    using PrepareStatus = HostSession::PrepareStatus;

    HostView();
    ~HostView() override;

    /** Back to the start screen; the owner deletes this view from inside the call. */
    std::function<void()> onChangeRole;

    /** Adds "H:MM:SS  text" as one line at the end of the log. */
    void appendLog (const juce::String& text);

    /** Quitting or leaving the role: ends the jam and the server, then runs leave once the jam's
        recording is complete, saying so meanwhile; when it stalls, offers to leave anyway (the
        button says "Quit anyway" when quitting). True when it waits. leave may delete this view. */
    bool leaveWhenRecordingFinished (std::function<void()> leave, bool quitting = true);

    static constexpr int timerHz = 30;

private:
    friend class HostViewTestAccess;
    friend class HostViewJamTestAccess; // hosting and the jam
    friend class HostViewLibraryTestAccess;

    /** The model of the list of signed-in musicians. */
    class MusiciansModel : public juce::ListBoxModel
    {
    public:
        explicit MusiciansModel (HostView& owner) : view (owner) {}

        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;

        juce::StringArray names;
        HostView& view;
    };

    // juce::Component
    void paint (juce::Graphics& g) override;
    void resized() override;

    // juce::ListBoxModel (the song list)
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent& event) override;
    void selectedRowsChanged (int lastRowSelected) override;

    // juce::MenuBarModel
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int menuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemId, int topLevelMenuIndex) override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag (const juce::StringArray& paths) override;
    void fileDragMove (const juce::StringArray& paths, int x, int y) override;
    void fileDragExit (const juce::StringArray& paths) override;
    void filesDropped (const juce::StringArray& paths, int x, int y) override;

    // juce::Timer
    void timerCallback() override;

    // Construction (HostViewSetup.cpp)
    void buildHeader();
    void buildTestPortPage();
    void buildLibraryColumn();
    void buildJamColumn();
    void buildPreviewControls();
    void buildAudioPage();
    void buildPanels();
    void buildRightColumn();
    void createChildWindows();
    void registerCallbacks();
    void changeRoleClicked();
    void sendChatLine (const juce::String& text);
    RecordingsPanel::Options makeRecordingsOptions();
    AudioStreamPanel::Options makeStreamOptions();

    // Layout (HostViewLayout.cpp)
    void layoutMainPage();
    void layoutLibraryColumn (juce::Rectangle<int> area);
    void layoutJamColumn (juce::Rectangle<int> area);
    void layoutRightColumn (juce::Rectangle<int> area);
    void layoutTestPortPage();
    void layoutMixerStrips();

    // Song list and musicians list (HostViewLists.cpp)
    bool isOverSongList (int x, int y) const;
    void setSongListHighlight (bool highlight);
    void paintMusicianRow (const juce::String& name, juce::Graphics& g, int width, int height) const;
    static void showWindow (ChildWindow* window);

    // HostSession::Listener
    void sessionLog (const juce::String& text) override { appendLog (text); }
    void songsChanged() override;
    void musiciansChanged() override { handleConnectionsChanged(); }
    void chatReceived (const juce::String& name, const juce::String& text) override;
    void songOffered (const SongOffer& offer) override { askSongOffer (offer); }
    void publicIpChanged() override { updateIpLabel(); }
    void portTestFinished (const juce::String& verdict, int port) override { showPortTestResult (verdict, port); }
    void relayRoomOpened (const juce::String& code) override { roomOpened (code); }
    void songRecordingSaved (const juce::File& folder) override;

    // Song library commands (HostViewLibrary.cpp)
    void addSongClicked();
    void askSongName (const juce::Array<juce::File>& files);
    void removeSongClicked();
    void importDroppedFiles (const juce::StringArray& paths);
    void showRenameSongDialog (int row);
    void updateSongInfo();
    void askSongOffer (const SongOffer& offer);
    const LibrarySong* selectedSong();

    // Hosting and the relay room (HostViewServer.cpp)
    void showHostServerDialog();
    void hostServerDialogFinished (int result, juce::AlertWindow& dialog);
    void showRoomServerDialog();
    void openRelayRoomConfirmed (int result, juce::AlertWindow& dialog);
    void roomOpened (const juce::String& code);
    void relayFailed (const juce::String& message) override;
    void serverChanged() override { updateServerControls(); }
    void stopServer (bool resetStatus);
    void updateServerControls();

    // Jam control (HostViewJam.cpp)
    void prepareJamClicked();
    void startJamClicked();
    void stopJam (const juce::String& reason, bool notify);
    void handleConnectionsChanged();
    void updateJamButtons();
    void updateJamDisplay();
    void jamChanged() override;
    void jamPrepared() override { rebuildMixerStrips(); }
    void jamEnded() override;

    // What hosting and the jam ask of the mixer (HostViewMixer.cpp)
    void removeJamStrips();

    // Public address and port test (HostViewTestPort.cpp)
    void updateIpLabel();
    void fetchPublicIp();
    void showIpsClicked();
    void testPortClicked();
    void showPortTestResult (const juce::String& verdict, int port);
    void showPortTestReport (const PortTestReport& report);
    void updatePortTestButton();

    // Audio page (HostViewAudio.cpp)
    void layoutAudioPage();
    void disconnectAudio();
    void buildRecordingControls();
    void layoutRecordingControls (juce::Rectangle<int> area);
    std::vector<AudioStreamPanel::Source> makeStreamSources();
    /** Talk becomes usable: the server runs or the relay room is open. */
    void enableTalk();
    /** Talk ends: the server stopped. */
    void disableTalk();
    void talkToggled (bool on);
    void showTalkState();
    void updateMidiStatus();
    void updateTalkAutoMute();
    void updateDeviceLock();
    void chooseRecordingsFolder();
    void recordingsFolderChosen (const juce::File& folder);
    void setInputMonitor (bool monitor);
    void showSendRecordingMenu (const juce::File& folder, const juce::String& songName, juce::Component& anchor);
    void sendRecordingChosen (int itemId, const HostRecordingOffers::Menu& menu, const juce::File& folder,
                              const juce::String& songName);
    void jamRecordingSaved (const juce::File& folder) override;

    // Preview player and mixer strips (HostViewMixer.cpp)
    void buildInputStrip();
    /** Recreates the master, stem and musician strips for the engine's current state. */
    void rebuildMixerStrips();
    void previewLoadClicked();
    void previewLoaded (const HostPreview::Outcome& outcome);
    void previewPlayClicked();
    void previewStopClicked();
    void previewSeekEnded();
    void playerChanged();
    void updateMusicianStrips();
    void updatePreviewControls();
    void updateMixerMeters();
    void updatePreviewButtons();
    void updateAutoRecord();

    //==============================================================================
    HostSession session;
    HostMixEngine& engine = session.getEngine();
    HostAudio& audio = session.getAudio();

    bool showIps = false;
    bool songListHighlighted = false;

    // Window header
    juce::MenuBarComponent menuBar{ this };
    juce::Label roleLabel;
    juce::TextButton changeRoleButton{ "Change Role" };
    juce::TextButton disconnectButton{ "Disconnect" };
    juce::Label statusLabel;
    juce::TextButton copyCodeButton{ "Copy code" };

    // Pages: the main page, then the contents of the four child windows
    LambdaPage mainPage, audioPage, streamPage, recordingsPage, testPortPage;

    // Test Port page
    juce::Label portTestInfoLabel, ipLabel;
    juce::TextButton showIpsButton;
    juce::TextButton runTestButton{ "Run test" };
    juce::Label portTestHeadline, portTestDetail;

    // Library column
    juce::Label libraryHeading;
    juce::ListBox librarySongList{ "songs", this };
    juce::TextButton addSongButton{ "Add song..." };
    juce::TextButton removeSongButton{ "Remove" };
    juce::Label songInfoLabel;
    std::unique_ptr<juce::FileChooser> addSongChooser;
    juce::Component::SafePointer<juce::Component> keysBeforeAddSong; // had the keys when "Add song..." was clicked

    // Jam column
    juce::Label jamHeading;
    juce::TextButton prepareJamButton{ "Prepare Jam" };
    juce::TextButton startJamButton{ "Start Jam" };
    juce::TextButton stopJamButton{ "Stop jam" };
    juce::ToggleButton recordToggle{ "Record" };
    juce::Label readinessLabel, countdownLabel;

    // Preview and mixer
    juce::TextButton loadButton{ "Load" };
    juce::TextButton playButton{ "Play" };
    juce::TextButton stopButton{ "Stop" };
    juce::Slider positionSlider{ juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    juce::Label positionLabel;
    juce::Label mixHeading;
    juce::Viewport stripViewport;
    juce::Component stripHolder;
    juce::Label outputLabel;
    LevelMeter outputMeter;
    ChannelStrip inputStrip{ "My Instrument" };
    ChannelStrip masterStrip{ "All stems" };
    juce::OwnedArray<ChannelStrip> stemStrips, musicianStrips;
    juce::StringArray musicianStripIds;

    // Right column
    juce::Label musiciansHeading;
    std::unique_ptr<MusiciansModel> musiciansModel;
    juce::ListBox musiciansList;
    ChatPanel chatPanel;
    juce::Label logHeading;
    LogEditor logEditor;

    // Audio page
    juce::Label audioHeading;
    std::unique_ptr<juce::AudioDeviceSelectorComponent> deviceSelector;
    juce::Label deviceLockLabel;
    std::unique_ptr<TalkMicControls> talkControls;
    std::unique_ptr<InstrumentControls> instrumentControls;
    juce::Label recordingHeading, recordingsFolderLabel, namePatternLabel, placeholdersLabel;
    juce::ToggleButton autoRecordPreviewToggle{ "Auto-record while a song plays" };
    juce::ToggleButton autoRecordJamToggle{ "Auto-record during a jam" };
    juce::TextButton saveToButton{ "Save to..." };
    juce::TextEditor namePatternEditor;
    std::unique_ptr<juce::FileChooser> folderChooser;

    std::unique_ptr<AudioStreamPanel> streamPanel;
    std::unique_ptr<RecordingsPanel> recordingsPanel;

    std::unique_ptr<ChildWindow> audioWindow, streamWindow, recordingsWindow, testPortWindow;
    std::unique_ptr<WaitOverlay> finishingOverlay; // while leaving waits for the recording
    juce::String leaveAnywayText;                  // the overlay's button once the recording stalled
    void showFinishing();

    // Hosting and the jam: the reasons of disabled controls are their tooltips.
    juce::TooltipWindow tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostView)
};
} // namespace corvala
