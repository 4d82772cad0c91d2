#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>

#include "platform/InputTimeline.h"

namespace tambrel::test
{
/** What a virtual device reports and feeds. The input signal gives the sample of a channel at a
    frame counted from the device's open; without one the input is silent. */
struct VirtualDeviceSettings
{
    juce::String name = "Virtual Device";
    double sampleRate = 48000.0;
    int blockSize = 256;
    int inputLatency = 0;
    int outputLatency = 0;
    int numInputChannels = 2;
    int numOutputChannels = 2;
    std::function<float (int channel, juce::int64 frame)> inputSignal;

    /** Further rates and block sizes the device offers besides its own. */
    juce::Array<double> otherSampleRates{ 44100.0, 48000.0, 96000.0 };
    juce::Array<int> otherBlockSizes{ 64, 128, 256, 512, 1024 };
};

/** An audio device without hardware: its callback runs only when the test asks, block by
    block, on the device's own thread. Everything written to the outputs is recorded. */
class VirtualAudioDevice final : public juce::AudioIODevice, public corvala::platform::InputTimeline
{
public:
    VirtualAudioDevice (const juce::String& deviceTypeName, VirtualDeviceSettings settings);
    ~VirtualAudioDevice() override;

    /** Runs numBlocks callbacks of the current block size on the device thread and waits for
        them. Returns the number of callbacks run (0 while the device is not playing). */
    int process (int numBlocks);

    /** Runs one callback of numSamples frames (at most the current block size), like a driver
        that delivers a short block. */
    int processShortBlock (int numSamples);

    /** Restarts the stream on the device thread at another block size and/or rate (0 keeps
        the current one): the callback sees audioDeviceStopped then audioDeviceAboutToStart. */
    void restart (int newBlockSize, double newSampleRate = 0.0);

    void setInputSignal (std::function<float (int channel, juce::int64 frame)> signal);
    void setLatencies (int inputLatencySamples, int outputLatencySamples);

    /** A glitch in the next block's input, reported to the callback as a queueing device does:
        skippedFrames input frames are dropped before the block, and its first silentFrames frames
        are silence in place of input, which then comes that much later. Calls add up. */
    void glitchInput (int silentFrames, int skippedFrames);
    /** Whether the latencies count as measured or as the set-up's estimate (measured at open). */
    void setLatencyMeasured (bool measured) { latencyMeasured = measured; }

    int getInputShift() const noexcept override { return blockShift; }
    bool isLatencyMeasured() const noexcept override { return latencyMeasured.load(); }

    /** All output written since open or the last clearRecordedOutput, one row per active output. */
    juce::AudioBuffer<float> getRecordedOutput() const;
    void clearRecordedOutput();

    /** Forgets what was recorded, runs blocks, and returns what they played. */
    juce::AudioBuffer<float> playBlocks (int blocks);

    /** Frames processed since open. */
    juce::int64 getFramePosition() const;
    int getNumCallbacks() const;
    std::thread::id getDeviceThreadId() const;

    // juce::AudioIODevice
    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                       int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override;
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override;
    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override;
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;

private:
    struct Request
    {
        enum class Kind
        {
            none,
            blocks,
            restart,
            quit
        } kind = Kind::none;
        int count = 0;
        int numSamples = 0;
        int newBlockSize = 0;
        double newSampleRate = 0.0;
    };

    int runRequest (const Request& request);
    void threadLoop();
    void startThreadIfNeeded();
    void stopThread();
    void runBlocks (int count, int numSamples);
    void fillInput (int numSamples, int silent);
    void runRestart (int newBlockSize, double newSampleRate);
    void allocateBuffers();

    VirtualDeviceSettings settings; // name, channel counts, offered rates and sizes
    std::atomic<double> currentRate{ 48000.0 };
    std::atomic<int> currentBlockSize{ 256 };
    std::atomic<int> inputLatency{ 0 }, outputLatency{ 0 };
    std::atomic<bool> playing{ false };
    juce::BigInteger activeInputs, activeOutputs;
    bool opened = false;
    juce::String lastError;

    // The device thread and the request handshake.
    std::thread thread;
    std::thread::id threadId;
    mutable std::mutex requestMutex;
    std::condition_variable requestChanged;
    Request pending;
    bool requestDone = true;
    int lastResult = 0;

    // Guards the callback pointer, the settings and the buffers against the device thread.
    mutable std::mutex streamMutex;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::AudioBuffer<float> inputBuffer, outputBuffer;
    std::vector<std::vector<float>> recorded;
    juce::int64 framePosition = 0;
    int numCallbacks = 0;
    juce::int64 inputLead = 0;                 // input frame of the block's first frame, less framePosition
    int pendingSilent = 0, pendingSkipped = 0; // the next block's glitch
    int blockShift = 0;                        // the running block's, for getInputShift
    std::atomic<bool> latencyMeasured{ true };
};

/** A device type that lists virtual devices, for engines that accept extra device types. */
class VirtualAudioDeviceType final : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "Virtual";

    /** name: the type's name, for tests that need a type of another name (its devices report it). */
    explicit VirtualAudioDeviceType (std::vector<VirtualDeviceSettings> devices = { VirtualDeviceSettings{} },
                                     const juce::String& name = typeName);

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

private:
    std::vector<VirtualDeviceSettings> devices;
};

/** Adds the virtual type (holding these devices) to the manager unless it already has one. */
void addVirtualDeviceType (juce::AudioDeviceManager& manager,
                           std::vector<VirtualDeviceSettings> devices = { VirtualDeviceSettings{} });

/** Adds the virtual type with this one device when absent, then opens it as the manager's
    device with all its channels at its own rate and block size. Returns the open device, or
    null with the manager's error in error. */
VirtualAudioDevice* openVirtualDevice (juce::AudioDeviceManager& manager, const VirtualDeviceSettings& settings = {},
                                       juce::String* error = nullptr);

/** The manager's current device when it is a virtual one, else null. */
VirtualAudioDevice* getVirtualDevice (juce::AudioDeviceManager& manager);
} // namespace tambrel::test
