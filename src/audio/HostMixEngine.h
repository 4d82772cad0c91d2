#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "audio/EngineDeviceManager.h"
#include "audio/InstrumentHost.h"
#include "audio/MusicianChannel.h"
#include "audio/RecordingFinisher.h"
#include "audio/TakeWriter.h"
#include "dsp/ChannelFx.h"
#include "dsp/StemTrack.h"
#include "dsp/StreamResampler.h"
#include "storage/LibrarySong.h"
#include "storage/SongLoader.h"
#include "stream/StreamOutput.h"

namespace corvala
{
/** The jam phases of the host engine. */
enum class JamPhase : int
{
    idle = 0,
    soundcheck = 1,
    buffering = 2,
    running = 3
};

/** One take being written during a jam. */
class RecordTrack
{
public:
    juce::String musicianId; // empty for the host's take
    juce::String name;
    juce::String fileName;
    std::unique_ptr<TakeWriter> writer;
};

/**
    The host's audio engine: its own device, the song preview, the host's input and instrument, the
    stream feed, the jam (soundcheck, buffering, the sample-aligned mix of backing stems and musicians'
    parts) and the recordings.

    Every operation runs on the message thread unless said otherwise; connection threads call only
    the two push functions. The callback walks the preview and jam stems and the musicians'
    channels in every block: the message thread replaces them and the song writer only with the
    callback removed (the channels also under musiciansLock, which the connection threads hold
    while they write). The takes are made before the phase lets the callback write them and closed
    with it removed. The audio thread waits only on locks held for a copy (a ring's spin lock, the
    instrument's MIDI queue) and only tries the effect chains'; everything else it shares is atomic.
*/
class HostMixEngine : public juce::AudioIODeviceCallback, public juce::ChangeListener
{
public:
    /** Replaceable services: the device types offered and the millisecond clock of the buffering time-out. */
    struct Options
    {
        EngineDeviceManager::TypeFactory deviceTypes;
        std::function<juce::uint32()> clock;
    };

    HostMixEngine();
    explicit HostMixEngine (Options options);
    ~HostMixEngine() override;

    /** The outcome of a recording. A saved callback comes only when every file of the recording,
        meta.json last, reached the disk whole; otherwise onRecordingFailed comes instead, with the
        folder and a sentence for the log, and the folder holds no meta.json, so nothing lists or
        offers the recording. The jam recording's outcome is posted to the message thread once
        its finishing job ends; the song recording's is called within stopSongRecording. */
    std::function<void (juce::File folder)> onSongRecordingSaved;
    std::function<void (juce::File folder)> onJamRecordingSaved;
    std::function<void (juce::File folder, juce::String error)> onRecordingFailed;

    /** Lines for the host's log, posted to the message thread: "Finishing the recording ..." when
        a jam recording's finishing job starts, silence put into a file where the disk fell behind,
        a stem left out of a recording because it could not be written. */
    std::function<void (juce::String text)> onLog;

    //==============================================================================
    // Device
    void openAudioDevice();
    static juce::File getDeviceSettingsFile();
    bool isDeviceOpen() const { return deviceManager.getCurrentAudioDevice() != nullptr; }
    /** The open device's rate, 0 without a device. */
    double getDeviceSampleRate() const;

    EngineDeviceManager deviceManager;

    //==============================================================================
    // Preview
    bool loadPreview (const juce::String& name, std::vector<songloader::DecodedStem>& stems, juce::String& error);
    void stopPreview();
    void playPreview();
    void pausePreview();
    void stopPreviewPlayback();
    bool isPreviewPlaying() const { return previewPlaying.load(); }
    bool isPreviewLoaded (const juce::String& name) const;
    void setPreviewPosition (double seconds);
    double getPreviewPositionSeconds() const;
    double getPreviewLengthSeconds() const;
    int getNumPreviewStems() const { return previewStems.size(); }
    void setPreviewStemGainDb (int index, float dB);
    void setPreviewStemMute (int index, bool mute);
    void setPreviewStemFx (int index, const FxSettings& settings);
    FxSettings getPreviewStemFx (int index) const;
    /** A preview stem's peak (before effects, after its gains); 0 while the preview does not play. */
    float getPreviewStemLevel (int index) const;
    juce::String getPreviewStemName (int index) const;
    bool isPlayerFree() const { return phase.load() == (int) JamPhase::idle; }

    std::atomic<float> previewGain{ 1.0f };
    std::atomic<bool> previewMute{ false };

    //==============================================================================
    // Instrument
    bool loadInstrument (const juce::String& path, juce::String& error);
    void unloadInstrument();
    InstrumentHost instrument{ "host_" };

    //==============================================================================
    // Host input and stream
    std::atomic<float> hostGain{ 1.0f };
    std::atomic<bool> monitorMute{ true };
    std::atomic<bool> captureMute{ false };
    std::atomic<float> hostInputLevel{ 0.0f };
    /** Peaks of the last block rendered: the whole mix, and the backing stems alone. The audio
        thread sets both to 0 in every block that renders neither the preview nor the jam. */
    std::atomic<float> mixLevel{ 0.0f };
    std::atomic<float> backingLevel{ 0.0f };
    /** The levels as the meters show them: 0 from the moment the preview stops or the jam ends,
        without waiting for the audio thread's next block. */
    float getMixLevel() const;
    float getBackingLevel() const;
    StreamOutput streamOutput;
    std::atomic<bool> streamIncludeMix{ true };
    std::atomic<bool> streamIncludeInput{ true };

    //==============================================================================
    // Jam
    bool prepareJam (const LibrarySong& song, std::vector<songloader::DecodedStem>& stems,
                     const juce::StringArray& musicianIds, double leadSeconds, juce::String& error);
    void startJam (bool record);
    void stopAndClose();

    JamPhase getPhase() const { return (JamPhase) phase.load(); }
    juce::StringArray getMusicianIds() const;
    juce::StringArray getBufferingMusicians() const;
    double getMusicianBufferSeconds (const juce::String& id) const;
    float getMusicianLevel (const juce::String& id) const;
    FxSettings getMusicianFx (const juce::String& id) const;
    void setMusicianFx (const juce::String& id, const FxSettings& settings);
    void setMusicianGainDb (const juce::String& id, float dB);
    void setMusicianMute (const juce::String& id, bool mute);
    double getJamPositionSeconds() const;
    double getJamLengthSeconds() const;
    juce::int64 getJamPositionSamples() const { return jamPosition.load(); }
    double getSongRate() const { return songRate; }
    juce::int64 getLeadSamples() const { return leadSamples; }

    int getNumJamStems() const { return jamStems.size(); }
    juce::String getJamStemName (int index) const;
    FxSettings getJamStemFx (int index) const;
    void setJamStemFx (int index, const FxSettings& settings);
    void setJamStemGainDb (int index, float dB);
    void setJamStemMute (int index, bool mute);
    /** A jam stem's peak (before effects, after its gains); 0 while the jam does not play. */
    float getJamStemLevel (int index) const;

    std::atomic<float> backingGain{ 1.0f };
    std::atomic<bool> backingMute{ false };

    /** Connection threads: a jam block (message type 30) and a soundcheck block (type 31). The samples
        are read as the chunk holds them (any address) and converted before the ring lock the audio
        thread waits on is taken; a block of more than maxBlockSamples is dropped. Locks: musiciansLock,
        then the ring's own (MusicianRing). */
    void pushMusicianAudio (const juce::String& id, juce::int64 position, const juce::int16* samples, int count);
    void pushMusicianSoundcheckAudio (const juce::String& id, juce::int64 position, const juce::int16* samples,
                                      int count);

    //==============================================================================
    // Current channel values, for mixer strips made after the engine set them (a recording loaded
    // with its meta.json gains, a prepared jam)
    bool hasPreview() const { return previewLoaded.load(); }
    juce::String getPreviewName() const { return previewSongName; }
    /** The rate the preview was decoded for (0 without a preview). */
    double getPreviewSampleRate() const { return previewLoaded.load() ? previewRate : 0.0; }
    float getPreviewStemGain (int index) const;
    bool isPreviewStemMuted (int index) const;
    float getJamStemGain (int index) const;
    bool isJamStemMuted (int index) const;
    float getMusicianGain (const juce::String& id) const;
    bool isMusicianMuted (const juce::String& id) const;

    //==============================================================================
    // Recording
    juce::String makeRecordingName (const juce::String& songName) const;
    std::unique_ptr<TakeWriter> createWavWriter (const juce::File& file, double rate, int channels);
    bool startSongRecording (juce::String& error);
    void stopSongRecording();
    bool isSongRecording() const { return songRecording.load(); }
    bool isJamRecording() const { return recording.load(); }
    juce::File getJamRecordingFolder() const { return recordingFolder; }

    /** Waits for the jobs that finish jam recordings; true when none is left. */
    bool waitForRecordings (int timeoutMs) { return finisher.waitForAll (timeoutMs); }
    /** True while a jam recording is being finished. */
    bool isFinishingRecording() const { return finisher.isBusy(); }
    /** True while the jam recording in folder is being finished; any thread. */
    bool isFinishingRecording (const juce::File& folder) const { return finisher.isFinishing (folder); }
    /** Stops waiting for the recordings being finished, also at this engine's destruction. */
    void abandonRecordings() noexcept { finisher.abandon(); }
    /** How far the recordings being finished are, 0 to 1. */
    double getRecordingFinishProgress() const { return finisher.getProgress(); }

    //==============================================================================
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String&) override {}
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    static constexpr int jamBlock = 512;

private:
    /** Removes the callback for the scope, and adds it back when it was attached. */
    struct ScopedDetach
    {
        explicit ScopedDetach (HostMixEngine& e);
        ~ScopedDetach();
        HostMixEngine& engine;
    };

    /** Ends a song recording from the message thread after the device changed its rate under it. */
    struct SongRecordingStopper : public juce::AsyncUpdater
    {
        explicit SongRecordingStopper (HostMixEngine& e) : engine (e) {}
        void handleAsyncUpdate() override { engine.stopSongRecording(); }
        HostMixEngine& engine;
    };

    using Buffer = std::vector<float>;

    // Callback steps (audio thread)
    struct HostInput
    {
        const float* left = nullptr;
        const float* right = nullptr;
        bool exists() const noexcept { return left != nullptr; }
    };
    HostInput takeHostInput (const float* const* inputs, int numInputs, int n);
    void renderPreview (float* outL, float* outR, int n);
    void feedStream (const float* outL, const float* outR, const HostInput& input, int n);
    void writeSongRecording (const float* outL, const float* outR, const HostInput& input, int n);
    void monitorHostInput (float* outL, float* outR, const HostInput& input, int n);
    /** Sets the levels of what did not render in this block to 0. */
    void silenceLevels (bool previewRendered, bool jamRendered);
    /** The preview plays or the jam renders; any thread. */
    bool isRendering() const;

    // Jam steps (audio thread)
    bool checkBuffering();
    void captureHostTake (const HostInput& input, int n);
    void renderJamOutput (JamPhase p, float* outL, float* outR, int n);
    void renderJamResampled (JamPhase p, float* outL, float* outR, int n);
    void renderBlock (JamPhase p, int count);
    void renderSoundcheckBlock (float* left, float* right, int count);
    void renderJamBlock (float* left, float* right, int n);
    void writeHostTakeBlock (int n);

    // Message thread helpers
    MusicianChannel* findMusician (const juce::String& id) const;
    void clearMusicianChannels();
    void prepareJamResamplers();
    void createTakes();
    void finishJamRecording (juce::int64 endPosition);
    /** Closes every take; the error when one of them did not reach the disk whole. */
    juce::String closeTakes();
    /** Logs the silence a writer put where the disk fell behind. */
    void reportSilence (const TakeWriter& writer, double rate);
    void postLog (const juce::String& text);
    void postFailure (const juce::File& folder, const juce::String& error);
    void prepareWorkBuffers (int size);
    void preparePreviewChains (double rate, int block);

    Options options;
    bool callbackAttached = false;
    std::atomic<double> deviceRate{ 44100.0 };

    // Preview
    juce::OwnedArray<StemTrack> previewStems;
    juce::String previewSongName;
    double previewRate = 44100.0;
    juce::int64 previewLength = 0;
    std::atomic<bool> previewLoaded{ false };
    std::atomic<bool> previewPlaying{ false };
    std::atomic<juce::int64> previewPosition{ 0 };
    double previewChainRate = 0.0;
    int previewChainBlock = 0;

    // Work buffers of max(device block, 2048) samples
    Buffer instrumentScratchLeft, instrumentScratchRight, streamScratchLeft, streamScratchRight, fxScratchLeft,
        fxScratchRight, monoRightScratch;
    int scratchCapacity = 0;

    // Jam
    juce::OwnedArray<StemTrack> jamStems;
    juce::OwnedArray<MusicianChannel> musicians;
    juce::CriticalSection musiciansLock;
    juce::String songName;
    double songRate = 44100.0;
    juce::int64 jamLength = 0;
    double leadSeconds = 3.0;
    juce::int64 leadSamples = 0;
    std::atomic<int> phase{ (int) JamPhase::idle };
    std::atomic<juce::int64> jamPosition{ 0 };
    std::atomic<juce::uint32> bufferStartMs{ 0 };
    StreamResampler outResamplerLeft, outResamplerRight, hostTakeResamplerLeft, hostTakeResamplerRight;
    bool jamRatesEqual = true;
    std::array<float, jamBlock> renderLeft{}, renderRight{}, musicianBuffer{}, stemFxLeft{}, stemFxRight{},
        hostTakePullLeft{}, hostTakePullRight{}, hostTakeSilenceLeft{}, hostTakeSilenceRight{};

    // Recording
    juce::TimeSliceThread recordThread{ "corvala-record" };
    juce::OwnedArray<RecordTrack> takes;
    RecordTrack* hostTake = nullptr;
    std::atomic<bool> recording{ false };
    juce::File recordingFolder;
    std::unique_ptr<TakeWriter> songWriter;
    std::atomic<bool> songRecording{ false };
    std::atomic<bool> songRecordingHalted{ false };
    double songRecordingRate = 0.0;
    std::atomic<juce::int64> songRecordedSamples{ 0 };
    juce::File songRecordingFolder;
    SongRecordingStopper songRecordingStopper{ *this };
    RecordingFinisher finisher;

    friend class HostMixEngineTestAccess;
    JUCE_DECLARE_NON_COPYABLE (HostMixEngine)
};
} // namespace corvala
