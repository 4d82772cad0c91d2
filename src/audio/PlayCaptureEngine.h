#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>

#include "audio/EngineDeviceManager.h"
#include "audio/InstrumentHost.h"
#include "dsp/CaptureFifo.h"
#include "dsp/FxSettings.h"
#include "dsp/StemTrack.h"
#include "dsp/StreamResampler.h"
#include "platform/InputTimeline.h"
#include "storage/LibrarySong.h"
#include "storage/SongLoader.h"
#include "stream/StreamOutput.h"

namespace corvala
{
/**
    The musician's audio engine: its own device, the backing stems played from memory (preview and
    jam), and the captured part (first input channel, or the hosted instrument) shifted by the
    device's latency and a manual offset, converted to the song's rate and handed in stamped blocks
    to onJamBlock (during a jam) or onMonitorBlock (soundcheck) on the sender thread.

    Every operation runs on the message thread. The stems, the instrument and the work buffers
    change only while the callback cannot run (removed from the device manager, or in the device's
    start). The capture FIFO and the sender
    are made before mode or monitoring lets the callback push into them and deleted with the
    callback removed. The audio thread waits on no lock of the engine's (it only tries the effect
    chains'); everything else it shares is atomic.
*/
class PlayCaptureEngine : public juce::AudioIODeviceCallback, public juce::ChangeListener
{
public:
    enum PlayMode : int
    {
        idle = 0,
        preview = 1,
        jam = 2
    };

    /** Replaceable services: the engine's device types and the stream output's device type. */
    struct Options
    {
        EngineDeviceManager::TypeFactory deviceTypes;
        std::function<std::unique_ptr<juce::AudioIODeviceType>()> streamDeviceType;
    };

    PlayCaptureEngine();
    explicit PlayCaptureEngine (Options options);
    ~PlayCaptureEngine() override;

    using BlockSink = std::function<void (juce::int64 position, const float* samples, int count)>;

    std::function<void()> onDeviceChanged;
    /** Sender thread: a block of the soundcheck stream, at the song's rate. */
    BlockSink onMonitorBlock;
    /** Sender thread: a block of the jam, stamped with its song-rate sample index. */
    BlockSink onJamBlock;

    //==============================================================================
    // Device
    void openAudioDevice();
    static juce::File getDeviceStateFile();
    juce::String getDeviceName() const;
    juce::String getDeviceTypeName() const;
    bool isAsioDevice() const;
    double getDeviceSampleRate() const;
    int getDeviceLatencySamples() const;
    double getDeviceLatencyMs() const;

    EngineDeviceManager deviceManager;

    //==============================================================================
    // Song and preview
    bool loadStems (const LibrarySong& song, std::vector<songloader::DecodedStem>& decoded, juce::String& error);
    void unloadSong();
    juce::String getLoadedSongId() const { return loadedSongId; }
    bool isSongLoaded() const { return stemsLoaded.load(); }
    double getSongRate() const { return songRate; }

    void startPreview();
    void pausePreview();
    void stopPreview();
    void seekPreview (double seconds);
    bool isPreviewPlaying() const;
    double getLengthSeconds() const;
    double getPositionSeconds() const;

    int getNumStems() const { return stems.size(); }
    /** The index of the loaded stem with that id (the song's stem id), or -1: a new song list may
        order a song's stems differently from the loaded ones. */
    int findStem (const juce::String& stemId) const;
    /** A stem's peak (before effects, after its gains); 0 while the song does not play. */
    float getStemLevel (int index) const;
    void setStemGainDb (int index, float dB);
    void setStemMute (int index, bool mute);
    /** The stem's linear gain (1 for an unknown index) and mute, as the strips show them. */
    float getStemGain (int index) const;
    bool isStemMuted (int index) const;
    FxSettings getStemFx (int index) const;
    void setStemFx (int index, const FxSettings& settings);

    std::atomic<float> masterGain{ 1.0f };
    std::atomic<bool> masterMute{ false };

    //==============================================================================
    // Jam and soundcheck monitor
    bool startJam (juce::String& error);
    void stopJam();
    bool startMonitor (juce::String& error);
    void stopMonitor();

    int getMode() const { return mode.load(); }
    bool isMonitoring() const { return monitoring.load(); }
    /** The offset the last startJam computed, in device samples (positive drops, negative delays). */
    int getLatencyOffset() const { return latencyOffset; }
    double getManualOffsetMs() const;
    void setManualOffsetMs (double ms);

    /** The latency offset in device samples: output latency, the input latency unless an instrument
        plays the part, and the manual offset rounded to the nearest sample (halves to even). */
    static juce::int64 computeLatencyOffset (int outputLatency, int inputLatency, double manualOffsetMs,
                                             double deviceRate, bool instrumentLoaded);

    /** Captured samples lost because the sender fell behind (since the last start of a sender). */
    juce::int64 getDroppedCaptureSamples() const;

    /** Peak of the stems mixed in the last block; the audio thread sets it and the stems' levels to
        0 in every block that plays no song. */
    std::atomic<float> songLevel{ 0.0f };
    std::atomic<float> inputLevel{ 0.0f };
    /** songLevel as the meters show it: 0 from the moment the song stops, without waiting for the
        audio thread's next block. */
    float getSongLevel() const;

    //==============================================================================
    // Instrument
    bool loadInstrument (const juce::String& path, juce::String& error);
    void unloadInstrument();
    InstrumentHost instrument{ "" };

    //==============================================================================
    // Stream output
    StreamOutput streamOutput;
    std::atomic<bool> streamIncludeSong{ true };
    std::atomic<bool> streamIncludeInput{ true };

    //==============================================================================
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String&) override {}
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    static constexpr int minWorkBlockSize = 2048;
    static constexpr int senderBlock = 8192;
    static constexpr int silenceBlock = 16384;
    static constexpr int senderStopTimeoutMs = 3000;

    /** Sends the captured signal: the prepended silence first, then the FIFO as it fills. */
    class SenderThread : public juce::Thread
    {
    public:
        explicit SenderThread (PlayCaptureEngine& owner);
        ~SenderThread() override;
        void run() override;

    private:
        void sendSilence();
        void sendCaptured();
        void skipGap (juce::int64 deviceSamples);
        void drain (int maxBlock);

        PlayCaptureEngine& owner;
        std::vector<float> input, output;
        juce::int64 deviceSamplesIn = 0; // device samples taken into the converter, gaps included
    };

private:
    /** Removes the callback for the scope and adds it back when it was attached. */
    struct ScopedDetach
    {
        explicit ScopedDetach (PlayCaptureEngine& e);
        ~ScopedDetach();
        PlayCaptureEngine& engine;
    };

    // Audio thread
    /** False when nothing was mixed (the position is past the song). */
    bool mixStems (juce::int64 position, float* const* outputs, int numOutputs, int n);
    void silenceSongLevels();
    bool isPlayingSong() const;
    void mixStem (StemTrack& stem, juce::int64 position, float* outL, float* outR, int n);
    void updateInputLevel (const float* captured, bool useInstrument, int n);
    void pushCaptured (const float* captured, int n, juce::int64 shift);
    juce::int64 takeCaptureShift (bool useInstrument);
    juce::int64 followMeasuredLatency (bool useInstrument);
    void takeStreamSong (float* const* outputs, int numOutputs, int n);
    void feedStream (const float* captured, bool useInstrument, int n);

    // Message thread
    void stopSender();
    void startSender (BlockSink sink);
    void dropStems();
    double currentDeviceRate() const;

    Options options;
    bool callbackAttached = false;

    juce::OwnedArray<StemTrack> stems;
    juce::String loadedSongId;
    juce::StringArray loadedStemIds; // per loaded stem, empty where the song named none
    std::atomic<bool> stemsLoaded{ false };
    double songRate = 44100.0;
    std::atomic<double> deviceRate{ 44100.0 };
    juce::int64 songLength = 0;

    std::atomic<int> mode{ idle };
    std::atomic<bool> previewPlaying{ false };
    std::atomic<bool> monitoring{ false };
    std::atomic<juce::int64> previewPosition{ 0 };
    std::atomic<juce::int64> jamPosition{ 0 };

    std::unique_ptr<CaptureFifo> captureFifo;
    std::atomic<juce::int64> dropRemaining{ 0 };
    std::atomic<juce::int64> silenceRemaining{ 0 };
    int latencyOffset = 0;

    // The running device's input timeline (null when it has none); set while the callback is
    // detached or by the device before it runs the callback.
    platform::InputTimeline* inputTimeline = nullptr;
    // Set by startJam when the device's latency was still an estimate: the audio thread then moves
    // the take by the difference once the measured one is known.
    std::atomic<bool> latencyPending{ false };
    std::atomic<int> startOutputLatency{ 0 }, startInputLatency{ 0 };
    std::atomic<juce::int64> shiftSinceStart{ 0 }; // input shifts applied while latencyPending
    juce::AudioIODevice* runningDevice = nullptr;  // as inputTimeline

    // Work buffers of max(device block, 2048) samples, sized when the device starts.
    std::vector<float> instrumentBuffer, fxLeft, fxRight, streamLeft, streamRight;
    std::atomic<int> workBlockSize{ 0 }; // also read by loadStems on the message thread
    bool streamSongTaken = false;        // audio thread: the stream's song part is in streamLeft/Right

    StreamResampler senderResampler;
    double senderInputRate = 44100.0, senderOutputRate = 44100.0;
    juce::int64 totalSent = 0;
    BlockSink senderSink;
    std::unique_ptr<SenderThread> sender;

    JUCE_DECLARE_NON_COPYABLE (PlayCaptureEngine)
};
} // namespace corvala
