#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "audio/RecordingExport.h"
#include "dsp/FxSettings.h"
#include "platform/FolderOpener.h"
#include "session/RecordingList.h"
#include "storage/SongLoader.h"
#include "ui/widgets/ChannelStrip.h"

namespace corvala
{
/** The content of the "Recordings" window for both roles: lists the recordings folder, loads a
    recording into the owner's player to play and remix it track by track, deletes and reveals
    recordings, exports the remix as MP3, and either offers a recording to the musicians (host) or
    switches automatic receiving (musician). It owns no player: all audio goes through the hooks. */
class RecordingsPanel : public juce::Component, public juce::ListBoxModel, public juce::Timer
{
public:
    /** The owner's behaviour. Required hooks are called unchecked; optional ones only when set. */
    struct Options
    {
        std::function<bool()> isPlayerFree;
        std::function<double()> getSampleRate;
        std::function<bool (const juce::String& recordingId, const juce::String& songName, double sampleRate,
                            juce::int64 lengthSamples, std::vector<songloader::DecodedStem> tracks,
                            juce::String& error)>
            loadIntoPlayer;
        std::function<bool (const juce::String& recordingId)> isLoaded;
        std::function<void()> unloadPlayer;
        std::function<void()> play;
        std::function<void()> pause;
        std::function<void()> stop;
        std::function<bool()> isPlaying;
        std::function<void (double seconds)> seek;
        std::function<double()> getPosition;
        std::function<double()> getLength;
        std::function<void (int track, float dB)> setTrackGainDb;
        std::function<void (int track, bool muted)> setTrackMute;
        std::function<void (int track, const FxSettings&)> setTrackFx; // optional
        std::function<float (int track)> getTrackLevel;
        std::function<void (const juce::File& folder, const juce::String& songName, juce::Component& anchor)>
            sendRecording;                         // host only
        bool receiveMode = false;                  // musician
        std::function<bool()> getAutoReceive;      // musician, optional
        std::function<void (bool)> setAutoReceive; // musician, optional
        /** Optional: this program still writes the recording in the folder (the host's jam
            recordings while they are finished). */
        RecordingList::IsBeingWritten isBeingWritten;
    };

    /** One row of the list. */
    using RecordingEntry = corvala::RecordingEntry;

    /** One track of the loaded recording. */
    struct RecordingTrack
    {
        juce::String file; // file name inside the recording's folder
        juce::String name;
        juce::String kind;
        float gainDb = 0.0f;
        bool mute = false;
        FxSettings fx;
    };

    explicit RecordingsPanel (Options options);
    ~RecordingsPanel() override;

    /** Rescans the recordings folder. */
    void refresh();

    /** Shows text on the status line, in the error colour or the muted one. */
    void setStatus (const juce::String& text, bool isError);

    /** Called after a recording was loaded into the player and after the loaded one was deleted. */
    std::function<void()> onPlayerChanged;

    /** The tracks of a parsed meta.json, in order; tracks without a plain file name are dropped. */
    static std::vector<RecordingTrack> readTracks (const juce::var& meta);

    /** Shown after "Load failed: " when the player refused a recording without saying why. */
    static constexpr const char* playerRefusedText = "the player did not take the recording.";

    /** A time as "m:ss"; negative or NaN counts as 0. */
    static juce::String formatTime (double seconds);

    void paint (juce::Graphics& g) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent& e) override;
    void selectedRowsChanged (int lastRowSelected) override;

    void timerCallback() override;

    // State and controls, public so owners' tests can see what the user sees.
    Options options;
    std::vector<RecordingEntry> entries;
    juce::File loadedFolder;
    juce::String loadedId;
    std::vector<RecordingTrack> tracks;
    std::vector<float> trackGainsDb;
    std::vector<juce::uint8> trackMutes;
    std::vector<FxSettings> trackFx;
    int requestGeneration = 0;
    bool exporting = false;
    /** Shows folders for "Open folder"; a failure is reported on the status line. */
    platform::FolderOpener folderOpener;

    juce::Label titleLabel, loadedLabel, statusLabel, positionLabel, exportLabel;
    juce::ListBox list{ "recordings" };
    juce::TextButton refreshButton{ "Refresh" }, loadButton{ "Load" }, deleteButton{ "Delete" },
        openFolderButton{ "Open folder" }, sendButton{ "Send to..." };
    juce::ToggleButton autoReceiveToggle{ "Receive recordings from the host automatically" };
    juce::TextButton playButton{ "Play" }, stopButton{ "Stop" }, exportButton{ "Export MP3" };
    juce::ComboBox bitrateBox;
    juce::Slider positionSlider;
    juce::Viewport stripsViewport;
    juce::Component stripsHolder;
    juce::OwnedArray<ChannelStrip> strips;

    void loadClicked();
    void deleteClicked();
    void exportClicked();
    void openFolderClicked();
    void playClicked();
    void stopClicked();

    /** Deletes the entry's recording after the user agreed (only a folder inside the recordings folder). */
    void deleteConfirmed (const RecordingEntry& entry);

protected:
    /** Shows a folder in the file manager; says so on the status line when it cannot. */
    virtual void revealFolder (const juce::File& folder);

private:
    struct PendingLoad;

    void setupListControls();
    void setupPlayerControls();
    void setupExportControls();
    void layoutLeftCard (juce::Rectangle<int> area);
    void layoutRightCard (juce::Rectangle<int> area);
    void layoutStrips();

    /** The folder's meta.json, or a void var when it is missing, refused (logged) or not a JSON object. */
    static juce::var readMeta (const juce::File& folder);
    /** The entry as its folder is now; none when it is no longer listed. */
    std::optional<RecordingEntry> currentState (const RecordingEntry& entry) const;
    /** A recording that was being written has ended since the list was made. */
    bool hasFinishedWriting() const;

    const RecordingEntry* selectedEntry() const;
    bool isRecordingLoaded() const;
    void updateButtons();
    void setStatusColoured (const juce::String& text, juce::uint32 colour);
    void showNothingLoaded();

    void finishLoad (const PendingLoad& pending, songloader::Result& result);
    void rebuildStrips();
    void positionSliderMoved();

    static void postExportResult (SafePointer<RecordingsPanel> panel, int generation, RecordingExport::Verdict verdict);
    void exportFinished (int generation, const RecordingExport::Verdict& verdict);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordingsPanel)
};
} // namespace corvala
