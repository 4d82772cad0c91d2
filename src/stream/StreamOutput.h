#pragma once

#include <atomic>
#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>

#include "stream/StreamFeed.h"

namespace corvala
{
/**
    The stream output: a second output device (normally the virtual cable) on its own clock, into
    which an engine pushes its stream mix, the talk microphone is mixed, and extra sources (taps)
    add their audio. Every source is converted from its own rate to the device's rate, and a drift
    guard cuts a backlog that stays over half a second for a second.

    Threads: open, close, addTap and removeTap on the message thread; push on the owning engine's
    audio thread; each tap's push on its producer thread; the callback on the stream device's thread.
*/
class StreamOutput final : public juce::AudioIODeviceCallback
{
public:
    /** One extra source, owned by the StreamOutput that created it. */
    class Tap
    {
    public:
        /** Appends interleaved left, right frames; what does not fit is dropped. Producer thread. */
        void push (const float* frames, int numFrames) noexcept;

        /** Rate of the frames pushed; written by the tap's owner. */
        std::atomic<double> sourceRate{ 48000.0 };

    private:
        friend class StreamOutput;
        Tap() = default;

        static constexpr int capacityFrames = 65536;
        StreamFeed feed{ capacityFrames };
    };

    /** Opens on the shared-mode device type by default; tests hand in another type. */
    StreamOutput();
    explicit StreamOutput (std::unique_ptr<juce::AudioIODeviceType> deviceType);
    ~StreamOutput() override;

    /** Opens outputName (and talkName as the talk microphone when not empty) at the device's own
        rate and block size. False on failure, with the device's error text in error; an empty
        outputName gives false and leaves error untouched. */
    bool open (const juce::String& outputName, const juce::String& talkName, juce::String& error);

    /** Stops and closes the device; returns once no push is writing any more. Taps stay. */
    void close();

    /** The stream mix of the owning engine, at sourceRate. Either channel may be null (a null
        right repeats the left). Frames that do not fit are dropped; nothing is stored while closed
        or before the device has started. Engine audio thread; never blocks, never allocates. */
    void push (const float* left, const float* right, int numFrames) noexcept;

    Tap* addTap();
    void removeTap (Tap* tap);

    juce::String getDeviceName() const { return deviceName; }

    /** The device is open and its callback runs. */
    bool isRunning() const noexcept { return running.load(); }
    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }

    /** Rate of the frames pushed; written by the owning engine when its device starts. */
    std::atomic<double> sourceRate{ 44100.0 };
    /** The talk microphone is heard in the stream. */
    std::atomic<bool> talkEnabled{ true };
    /** Peaks of the last block: the talk microphone's first channel, the left output. */
    std::atomic<float> talkLevel{ 0.0f }, outputLevel{ 0.0f };

    static constexpr int mainCapacityFrames = 131072;
    static constexpr int minWorkBlockSize = 2048;

    // juce::AudioIODeviceCallback
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String&) override {}

private:
    void mixTalk (const float* const* inputs, int numInputs, float* left, float* right, int numSamples) noexcept;
    void mixTaps (float* left, float* right, int numSamples) noexcept;
    void waitForPushesToEnd() noexcept;

    juce::AudioDeviceManager deviceManager;
    juce::String deviceTypeName;
    juce::String deviceName;

    StreamFeed mainFeed{ mainCapacityFrames };
    std::atomic<bool> mainOpen{ false };
    double deviceRate = 48000.0;
    int workBlockSize = 0;

    // push is let in only while running; close waits until no push is inside.
    std::atomic<bool> running{ false };
    std::atomic<int> pushesInFlight{ 0 };

    juce::CriticalSection tapLock;
    juce::OwnedArray<Tap> taps;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StreamOutput)
};
} // namespace corvala
