#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>

#include "dsp/StreamResampler.h"

namespace corvala
{
/** The talk microphone's capture and sending, and the playback of everyone
   else's voice.

    It opens its own device on the shared device type: the talk microphone as
   input and the default output for playback. While transmitting, the
   microphone's first channel is converted to 24 kHz mono and handed out in
    blocks of 1200 samples through onSend on the "corvala-voice-sender" thread.
   Received blocks are buffered per talker (keyed by the exact name) behind a
   150 ms jitter threshold and the sum of all talkers is played.

    Threads: start and stop on the message thread; the device callback only
   tries the talkers' lock; receiveVoice comes from connection threads.
*/
class VoiceChat : public juce::AudioIODeviceCallback, private juce::Thread
{
public:
    static constexpr double voiceRate = 24000.0;
    static constexpr int blockSamples = 1200;
    static constexpr int jitterSamples = 3600;
    static constexpr int micFifoSize = 32768;
    static constexpr int talkerFifoSize = 65536;
    /** Most remote voices kept at once; a new name beyond them is heard once a silent one is dropped. */
    static constexpr int maxTalkers = 16;
    /** A talker that sent nothing for this long is dropped when room is needed for a new one. */
    static constexpr juce::uint32 talkerSilenceMs = 10000;

    /** Opens on the shared-mode device type; tests hand in another type. The device manager
        offers this one type alone, so a start never ends up on another kind of device. */
    VoiceChat();
    explicit VoiceChat (std::unique_ptr<juce::AudioIODeviceType> deviceType);
    ~VoiceChat() override;

    /** Opens the device (talk microphone inputName, empty = playback only) and
     * starts playback and sending. */
    bool start (const juce::String& inputName, juce::String& error);

    /** Stops sending and playback, closes the device and forgets all talkers. */
    void stop();

    /** Queues a remote voice block of 16-bit samples for the talker of exactly
     * that name. The samples are read as a received chunk holds them: little-endian,
     * at any address. */
    void receiveVoice (const juce::String& talkerName, const juce::int16* samples, int count);
    /** The same at the millisecond counter value nowMs (tests pass their own clock). */
    void receiveVoice (const juce::String& talkerName, const juce::int16* samples, int count, juce::uint32 nowMs);

    /** Number of remote voices kept: heard since start, at most maxTalkers. */
    int getNumTalkers() const;

    const juce::String& getInputDeviceName() const noexcept { return inputDeviceName; }
    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }

    /** Receives each outgoing block on the sender thread: position, samples,
     * count (always 1200). It must return promptly whatever the network does (queue or
     * drop, never wait for a send): stop waits for it. */
    std::function<void (juce::int64, const float*, int)> onSend;

    std::atomic<bool> running{ false };
    std::atomic<bool> transmitting{ false };
    std::atomic<float> micLevel{ 0.0f };

    // juce::AudioIODeviceCallback
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override {}
    void audioDeviceError (const juce::String&) override {}

private:
    struct Talker
    {
        juce::AbstractFifo fifo{ talkerFifoSize };
        juce::HeapBlock<float> buffer{ (size_t) talkerFifoSize, true };
        bool playing = false;
        juce::uint32 lastHeardMs = 0; // under talkersLock
    };

    static constexpr int chunkSamples = 256;
    static constexpr int micChunkSamples = 512;

    void run() override;
    void captureMicrophone (const float* input, int numSamples);
    void fillPlayback (int numSamples);
    void mixTalkers (int maxSamples);
    /** The talker of exactly that name, made when there is room; null when all places are taken by
        talkers heard within talkerSilenceMs. Under talkersLock. */
    Talker* findOrMakeTalker (const juce::String& talkerName, juce::uint32 nowMs);

    juce::String deviceTypeName;
    juce::AudioDeviceManager deviceManager;
    juce::String inputDeviceName;
    double inputRate = 48000.0, outputRate = 48000.0;
    StreamResampler micResampler;
    std::unique_ptr<juce::AbstractFifo> micFifo;
    juce::HeapBlock<float> micBuffer{ (size_t) micFifoSize, true };
    float micChunk[micChunkSamples]{};
    float sendBuffer[blockSamples]{};
    juce::int64 sendPosition = 0;
    mutable juce::CriticalSection talkersLock;
    std::map<juce::String, std::unique_ptr<Talker>> talkers;
    StreamResampler playbackResampler;
    float mixBuffer[chunkSamples]{};
    float playBuffer[chunkSamples]{};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceChat)
};
} // namespace corvala
