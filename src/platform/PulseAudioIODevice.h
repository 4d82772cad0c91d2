#pragma once

#include <atomic>
#include <optional>

#include <juce_audio_devices/juce_audio_devices.h>

#include "platform/InputTimeline.h"
#include "platform/PulseContext.h"
#include "platform/PulseInputQueue.h"
#include "platform/PulseLatencyMeter.h"
#include "platform/PulseLoopClock.h"

struct pa_stream;
struct pa_operation;

namespace corvala::platform
{
/**
    One shared-mode device on the PulseAudio server: a playback stream on a sink and/or a record
    stream on a source, driven by one I/O thread that runs the callback block by block.

    The playback stream's demand clocks the callback, and keeps its timeline through an underrun.
    With an input as well, the recorded frames are queued and handed over a block at a time
    (PulseInputQueue); the callback learns how many frames that inserted or dropped (InputTimeline).
*/
class PulseAudioIODevice final : public juce::AudioIODevice, public InputTimeline, private juce::Thread
{
public:
    /** At least one of the two is present; the names are those the device list shows. */
    PulseAudioIODevice (const juce::String& outputName, std::optional<PulseDeviceInfo> output,
                        const juce::String& inputName, std::optional<PulseDeviceInfo> input);

    /** The listed name of the output or the input part; empty when that part is absent. */
    juce::String getPartName (bool input) const { return input ? inputName : outputName; }
    ~PulseAudioIODevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return defaultBufferSize; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                       int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override { return lastError; }

    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    /** Together the loop a sound played takes to come back as input, as measured while the
        device runs (the stream set-up's estimate until then). */
    int getOutputLatencyInSamples() override { return latency.getOutputFrames(); }
    int getInputLatencyInSamples() override { return latency.getInputFrames(); }
    int getXRunCount() const noexcept override { return xruns.load(); }

    int getInputShift() const noexcept override { return inputShift; }
    bool isLatencyMeasured() const noexcept override { return latency.isMeasured(); }

    static constexpr int defaultBufferSize = 512;

private:
    void run() override;

    juce::String connectStreams (double rate);
    pa_stream* createStream (const PulseDeviceInfo& info, double rate, bool forPlayback, juce::String& error);
    double deviceLatency (const PulseDeviceInfo& info, bool isSink);
    void disconnectStreams();
    bool waitForBlock();
    void drainRecordStream();
    bool takeInputBlock();
    void notePlaybackTiming (juce::int64 now);
    void noteRecordArrival();
    void readBlockLatency();
    void measureLatency (bool inputTaken);
    void runCallback();
    bool writeOutputBlock();
    void reportError (const juce::String& message);

    static void onStreamState (pa_stream*, void* userdata);
    static void onStreamRequest (pa_stream*, size_t, void* userdata);
    static void onRecordReadable (pa_stream*, size_t, void* userdata);
    static void onUnderflow (pa_stream*, void* userdata);

    PulseContext& pulse;
    juce::String outputName, inputName;
    std::optional<PulseDeviceInfo> outputInfo, inputInfo;

    pa_stream* playback = nullptr;
    pa_stream* record = nullptr;

    bool opened = false;
    juce::String lastError;
    double currentRate = 0.0;
    int bufferSize = defaultBufferSize;
    juce::BigInteger activeOutputs, activeInputs;
    PulseLatencyMeter latency;
    std::atomic<int> xruns{ 0 };

    // I/O thread state, sized at open.
    juce::AudioBuffer<float> inputBlock, outputBlock;
    juce::HeapBlock<float> interleaved; // output blocks made but not written yet, interleaved
    int stageCapacity = 1, stagedBlocks = 0;
    PulseInputQueue inputQueue;
    // Mainloop lock: frames written to the playback stream and read from the record stream so
    // far, where both streams stood, and the latest playback snapshot's time (server's clock).
    juce::int64 framesWritten = 0, framesRead = 0;
    PulseLoopClock loopClock;
    juce::uint64 lastSnapshotTime = 0;
    pa_operation* timingRequest = nullptr; // the playback timing asked for and not answered yet
    int blockOutputLatency = -1;           // frames until this block's output is heard; -1 unknown or behind
    int blockInputLatency = -1;            // frames captured but not in a block yet, as the block began
    int blockBacklog = 1;                  // blocks the playback stream asks for at once (more after a stall)
    int inputShift = 0;                    // input frames inserted minus dropped before this block
    bool streamFailed = false;

    juce::CriticalSection callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
    std::atomic<bool> playing{ false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PulseAudioIODevice)
};
} // namespace corvala::platform
