/*
 * Puts one MusicianSession on screen as a main page plus separate child windows. Input arrives
 * through button, list, menu and file-drag callbacks and goes to the session or the parts borrowed
 * from it; changes come back through the privately inherited listener overrides. Two song lists
 * share one selection: the view itself is the model of the host list, LocalSongsModel that of the
 * other, and picking a row in one clears the other. The order of the data members matters, because
 * the session must be built before the references taken from it and must outlast the controls.
 */
#pragma once

#include <functional>
#include <memory>

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "session/MusicianSession.h"
#include "ui/panels/AudioStreamPanel.h"
#include "ui/panels/RecordingsPanel.h"
#include "ui/widgets/ChannelStrip.h"
#include "ui/widgets/ChatPanel.h"
#include "ui/widgets/ChildWindow.h"
#include "ui/widgets/InstrumentControls.h"
#include "ui/widgets/LambdaPage.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/TalkMicControls.h"

namespace corvala
{
/**
    The whole window of the musician role: the main page with the song lists, player, jam and chat,
    and the Audio, Audio Stream and Recordings windows, over a MusicianSession, which owns the
    connection, the engine, the voice chat and the songs. The view lays out, paints and forwards; the
    session reports back as its listener. Message thread only.
*/
class MusicianView : public juce::Component,
                     public juce::ListBoxModel,
                     public juce::MenuBarModel,
                     public juce::FileDragAndDropTarget,
                     public juce::Timer,
                     private MusicianSession::Listener
{
public:
    explicit MusicianView (MusicianSession::Options options = MusicianSession::Options::forUser());
    ~MusicianView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // host-song list
    int getNumRows() override;
    // JUCE may ask for rows past the last song to fill the empty part of the list, so a row number
    // is not proof that a song exists.
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    // The argument is not used. The body asks both lists for their selection, which lets
    // localSelectionChanged() call this with -1 to run the same refresh for the other list.
    void selectedRowsChanged (int lastRowSelected) override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemId, int topLevelMenuIndex) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void timerCallback() override;

    /** Leads back to the start screen; the owner deletes this view from inside the call. */
    std::function<void()> onChangeRole;

    /** The list model of the musician's own songs. */
    class LocalSongsModel : public juce::ListBoxModel
    {
    public:
        // Keeps a reference to the owner and has no song data of its own, so the model must not
        // outlive the view.
        explicit LocalSongsModel (MusicianView& owner);

        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
        // Passes the song's id to the rename dialog instead of its row, since a row number goes
        // stale as soon as the list changes. A double click below the last song does nothing.
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent& e) override;
        void selectedRowsChanged (int lastRowSelected) override;

    private:
        MusicianView& view;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LocalSongsModel)
    };

    // Ticks per second: 30 gives about 33 ms from one to the next. A tick runs on the message
    // thread, so slow work in it would hold up painting and input.
    static constexpr int timerHz = 30;

    // Ids start at 1 because JUCE reports 0 for a menu closed without a choice. A chosen item is
    // known by its id, so two items must not share a value.
    enum MenuItem
    {
        connectItem = 1,
        connectViaServerItem = 2,
        audioItem = 11,
        audioStreamItem = 12,
        recordingsItem = 13
    };

private:
    friend struct MusicianViewProbe; // the tests' window into the controls

    // construction (MusicianView.cpp)
    void buildHeader();
    void buildSongLists();
    void buildPlayer();
    void buildJam();
    void buildChat();
    void buildStreamPanel();
    void buildRecordingsPanel();
    void buildChildWindows();
    void loadInstrumentOnStartup();
    void registerCallbacks();
    void changeRoleClicked();
    void disconnectClicked();
    std::vector<AudioStreamPanel::Source> streamSources();
    RecordingsPanel::Options recordingsOptions();
    void showChildWindow (ChildWindow* window);

    // layout, rows, selection and button rules (MusicianViewLayout.cpp)
    void layoutMainPage();
    // The column is taken by value because the body cuts slices off it until it is used up; the
    // caller's rectangle stays whole.
    void layoutSongColumn (juce::Rectangle<int> column);
    void layoutPlayerColumn (juce::Rectangle<int> column);
    void updateButtons();
    // Null when no host song is selected. Otherwise the pointer leads into the array of the
    // download store, so use it at once and do not keep it over a call that can add or remove
    // songs. The same holds for selectedLocalSong() and the library.
    const DownloadedSong* selectedHostSong() const;
    const LibrarySong* selectedLocalSong() const;
    void refreshLocalSongs();
    // Entry point for a selection change in the own-song list; it ends in selectedRowsChanged(),
    // so both lists share one refresh.
    void localSelectionChanged();
    void updateSongLabel();
    bool isOverLocalSongList (int x, int y) const;
    void setDropOutline (bool over);
    void updateCountdownLabel();
    void updatePlayerDisplay();
    void updatePlayerMeters();
    static bool isComplete (const DownloadedSong& song);

    // MusicianSession::Listener: connecting, host songs and downloads, jam (MusicianViewSession.cpp)
    void connected (const juce::String& hostName) override;
    void disconnected (const juce::String& reason) override;
    void statusChanged() override;
    void hostSongsChanged() override;
    void transferChanged() override;
    void jamChanged() override;
    void selectHostSong (const juce::String& songId) override;
    void playerChanged() override;
    // Forwards straight to the chat panel's handler. The musician's own lines arrive here as well,
    // so a sent line must not be added to the panel a second time.
    void chatReceived (const juce::String& name, const juce::String& text) override { handleChatMessage (name, text); }
    void localSongsChanged() override;
    // A new device changes the reported latency, so the latency lines are read again; the device
    // selector is not touched here.
    void deviceChanged() override { updateLatencyInfo(); }

    // connecting, host songs and stem downloads (MusicianViewSession.cpp)
    void showConnectDialog();
    void showRoomConnectDialog();
    void downloadSelectedSong();
    void deleteSelectedDownload();
    // Searches by song id, then by stem id, and gives null when either is unknown. The result
    // points into the download store and is valid only until its songs change.
    const DownloadedStem* findDownloadedStem (const juce::String& songId, const juce::String& stemId) const;

    // own songs, song upload and recording offers (MusicianViewOwnSongs.cpp)
    void addLocalSongClicked();
    void askLocalSongName (const juce::Array<juce::File>& files);
    void importLocalSong (const juce::String& name, const juce::Array<juce::File>& files);
    void importDroppedFiles (const juce::StringArray& paths);
    void removeSelectedLocalSong();
    void showRenameLocalSongDialog (const juce::String& songId);
    void sendSelectedSongToHost();
    void recordingOfferToAnswer (const RecordingOffer& offer) override;
    void recordingStatus (const juce::String& text, bool isError) override;
    void recordingFinished (bool ok, const juce::String& status, const juce::String& chatLine) override;

    // chat
    void handleChatMessage (const juce::String& name, const juce::String& text);
    void sendChat (const juce::String& text);

    // audio page: device, latency and offset, talk microphone, instrument (MusicianViewAudio.cpp)
    void buildAudioPage();
    void buildLatencyControls();
    void disconnectAudio();
    void layoutAudioPage();
    void layoutDeviceSelector (juce::Rectangle<int> slot);
    void updateLatencyInfo();
    void updateDeviceLock();
    void updateInstrumentStatus();
    void refreshMidiInputs();
    void setTalkEnabled (bool on);
    void openTalkDevice();
    void showTalkState();
    void updateTalkAutoMute();
    void updateMidiStatus();
    juce::String talkDeviceDescription() const;

    // player
    void loadSelectedSong();
    void rebuildStemStrips();
    void layoutStemStrips();
    void updateTransportButtons();
    bool loadRecordingIntoPlayer (const juce::String& recordingId, const juce::String& songName, double sampleRate,
                                  juce::int64 lengthSamples, std::vector<songloader::DecodedStem> tracks,
                                  juce::String& error);

    //==============================================================================
    MusicianSession session;
    // This reference and the ones below, audio included, are initialised from session. Members are
    // built in the order of their declaration, so session has to stay above them all. They own
    // nothing.
    PlayCaptureEngine& engine = session.getEngine();
    DownloadedSongStore& songs = session.getDownloads();
    SongLibrary& localSongs = session.getLocalSongs();
    HostConnection& connection = session.getConnection();

    bool fileDragOver = false;
    // True only while one list is clearing the other's selection. The clearing triggers another
    // selection callback, and this flag keeps that callback from clearing a list in turn.
    bool selectingExclusively = false;

    // window header
    juce::MenuBarComponent menuBar;
    juce::Label roleLabel;
    juce::TextButton changeRoleButton{ "Change Role" };
    juce::TextButton disconnectButton{ "Disconnect" };
    juce::Label statusLabel;

    LambdaPage mainPage, audioPage, streamPage, recordingsPage;
    std::unique_ptr<AudioStreamPanel> streamPanel;
    std::unique_ptr<RecordingsPanel> recordingsPanel;
    ChatPanel chatPanel;

    // host songs
    juce::Label hostSongsHeading, transferLabel;
    juce::ListBox hostSongList{ "songs" };
    juce::TextButton downloadButton{ "Download" };
    juce::TextButton deleteButton{ "Delete" };

    // own songs
    juce::Label localSongsHeading;
    // Declared ahead of localSongList on purpose: a ListBox holds a bare pointer to its model, and
    // members are destroyed in reverse order, so the list goes before the model it points to.
    std::unique_ptr<LocalSongsModel> localSongsModel;
    juce::ListBox localSongList{ "localsongs" };
    juce::TextButton addSongButton{ "Add..." };
    juce::TextButton removeSongButton{ "Remove" };
    juce::TextButton sendToHostButton{ "Send to host" };
    // Held as a member because a chooser launched asynchronously has to stay alive until its
    // callback has run; a local variable would end with the function and take the dialog with it.
    std::unique_ptr<juce::FileChooser> addSongChooser;
    juce::TooltipWindow tooltipWindow; // says why "Remove" or "Send to host" cannot be pressed

    // player
    juce::Label playerHeading, songLabel, positionLabel;
    juce::TextButton loadButton{ "Load" };
    juce::TextButton playButton{ "Play" };
    juce::TextButton stopButton{ "Stop" };
    juce::Slider positionSlider;
    juce::Viewport stripViewport;
    juce::Component stripContent;
    juce::OwnedArray<ChannelStrip> stemStrips;
    juce::StringArray stemStripIds;
    ChannelStrip masterStrip{ "All stems" };

    // jam
    juce::Label jamHeading, jamLabel, countdownLabel, backingLabel, inputLabel;
    LevelMeter backingMeter, inputMeter;

    // audio page
    MusicianAudio& audio = session.getAudio();
    juce::Label audioHeading, deviceLockLabel, latencyLabel, offsetLabel, latencyHintLabel;
    // Owned here and only shown by the viewport. Null until buildAudioPage() has run, which
    // updateDeviceLock() checks for.
    std::unique_ptr<juce::AudioDeviceSelectorComponent> deviceSelector;
    juce::Viewport deviceViewport; // the selector grows with its device type's rows
    juce::Slider offsetSlider;
    std::unique_ptr<TalkMicControls> talkControls;
    std::unique_ptr<InstrumentControls> instrumentControls;

    // Declared after the pages and their controls, so the windows are destroyed first, while those
    // members still exist.
    std::unique_ptr<ChildWindow> audioWindow, streamWindow, recordingsWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MusicianView)
};
} // namespace corvala
