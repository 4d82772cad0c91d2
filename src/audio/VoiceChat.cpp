#include "audio/VoiceChat.h"

#include "dsp/PeakLevel.h"
#include "dsp/SampleCodec.h"
#include "platform/SharedAudioDeviceType.h"

namespace corvala
{
namespace
{
constexpr int resamplerBlock = 4096;
constexpr int senderWaitMs = 20;
constexpr float sampleScale = 1.0f / 32768.0f;
} // namespace

VoiceChat::VoiceChat() : VoiceChat (platform::createSharedDeviceType()) {}

VoiceChat::VoiceChat (std::unique_ptr<juce::AudioIODeviceType> deviceType)
    : juce::Thread ("corvala-voice-sender")
    , deviceTypeName (deviceType != nullptr ? deviceType->getTypeName() : juce::String())
{
    // Added before the manager's first scan, the manager offers this type alone: with several,
    // it would switch to another type whenever this one lists no device.
    deviceManager.addAudioDeviceType (std::move (deviceType));
}

VoiceChat::~VoiceChat()
{
    stop();
}

bool VoiceChat::start (const juce::String& inputName, juce::String& error)
{
    stop();

    // Scan again on every start: a microphone or an output may have appeared since the last one.
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        if (type->getTypeName() == deviceTypeName)
            type->scanForDevices();

    deviceManager.setCurrentAudioDeviceType (deviceTypeName, true);

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = inputName;
    setup.outputDeviceName = {};
    setup.sampleRate = 0.0;
    setup.bufferSize = 0;
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;

    const auto result = deviceManager.initialise (inputName.isNotEmpty() ? 2 : 0, 2, nullptr, false, {}, &setup);

    // A failed start leaves no half-open device behind.
    if (result.isNotEmpty())
    {
        deviceManager.closeAudioDevice();
        error = result;
        return false;
    }

    if (deviceManager.getCurrentAudioDevice() == nullptr)
    {
        deviceManager.closeAudioDevice();
        error = "Could not open a voice device.";
        return false;
    }

    inputDeviceName = inputName;
    micFifo = std::make_unique<juce::AbstractFifo> (micFifoSize);
    sendPosition = 0;
    running = true;
    deviceManager.addAudioCallback (this);

    // A finished thread's handle must be released before it can start again (stop has woken it).
    waitForThreadToExit (-1);
    startThread();
    return true;
}

void VoiceChat::stop()
{
    if (!running.exchange (false))
        return;

    // Woken, then joined: onSend only hands the block on and never waits for the network.
    signalThreadShouldExit();
    notify();
    stopThread (-1);

    deviceManager.removeAudioCallback (this);
    deviceManager.closeAudioDevice();

    const juce::ScopedLock lock (talkersLock);
    talkers.clear();
}

void VoiceChat::receiveVoice (const juce::String& talkerName, const juce::int16* samples, int count)
{
    receiveVoice (talkerName, samples, count, juce::Time::getMillisecondCounter());
}

void VoiceChat::receiveVoice (const juce::String& talkerName, const juce::int16* samples, int count, juce::uint32 nowMs)
{
    if (samples == nullptr || count <= 0)
        return;

    const juce::ScopedLock lock (talkersLock);

    // Checked under the lock: stop clears the talkers under it after clearing
    // running, so no talker can be created once the voice chat has stopped.
    if (!running.load())
        return;

    auto* talker = findOrMakeTalker (talkerName, nowMs);
    if (talker == nullptr)
        return;
    talker->lastHeardMs = nowMs;

    const auto scope = talker->fifo.write (juce::jmin (count, talker->fifo.getFreeSpace()));
    auto* buffer = talker->buffer.get();
    int i = 0;

    // The samples come straight from a received chunk: little-endian, and after a name of any
    // length they may start at an odd address.
    scope.forEach ([&] (int slot) { buffer[slot] = (float) readChunkSample (samples, i++) * sampleScale; });
}

VoiceChat::Talker* VoiceChat::findOrMakeTalker (const juce::String& talkerName, juce::uint32 nowMs)
{
    const auto found = talkers.find (talkerName);
    if (found != talkers.end())
        return found->second.get();

    // Names come from the peer: each new one costs a buffer, so the count is bounded and the
    // silent ones make room. Deleting here is safe: the callback only walks talkers under the lock.
    if ((int) talkers.size() >= maxTalkers)
        for (auto it = talkers.begin(); it != talkers.end();)
            it = nowMs - it->second->lastHeardMs >= talkerSilenceMs ? talkers.erase (it) : std::next (it);

    if ((int) talkers.size() >= maxTalkers)
        return nullptr;

    auto& made = talkers[talkerName];
    made = std::make_unique<Talker>();
    return made.get();
}

int VoiceChat::getNumTalkers() const
{
    const juce::ScopedLock lock (talkersLock);
    return (int) talkers.size();
}

void VoiceChat::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    inputRate = outputRate = device->getCurrentSampleRate();
    micResampler.prepare (inputRate, voiceRate, resamplerBlock);
    playbackResampler.prepare (voiceRate, outputRate, resamplerBlock);
}

void VoiceChat::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                  float* const* outputChannelData, int numOutputChannels,
                                                  int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    const float* mic = (numInputChannels > 0 && inputChannelData != nullptr) ? inputChannelData[0] : nullptr;

    if (mic != nullptr)
    {
        micLevel = peakLevel (mic, numSamples);
        captureMicrophone (mic, numSamples);
    }
    else
    {
        micLevel = 0.0f;
    }

    for (int channel = 0; channel < numOutputChannels; ++channel)
        if (outputChannelData[channel] != nullptr)
            juce::FloatVectorOperations::clear (outputChannelData[channel], numSamples);

    if (numOutputChannels <= 0 || outputChannelData[0] == nullptr)
        return;

    auto* left = outputChannelData[0];
    auto* right = numOutputChannels >= 2 ? outputChannelData[1] : nullptr;

    fillPlayback (numSamples);

    int written = 0;
    while (written < numSamples)
    {
        const auto got = playbackResampler.pull (playBuffer, juce::jmin (chunkSamples, numSamples - written));
        if (got <= 0)
            break;

        juce::FloatVectorOperations::add (left + written, playBuffer, got);
        if (right != nullptr)
            juce::FloatVectorOperations::add (right + written, playBuffer, got);
        written += got;
    }
}

void VoiceChat::captureMicrophone (const float* input, int numSamples)
{
    if (!transmitting.load() || micFifo == nullptr)
    {
        // A new transmission starts clean.
        micResampler.reset();
        return;
    }

    micResampler.push (input, numSamples);

    for (;;)
    {
        const auto got = micResampler.pull (micChunk, micChunkSamples);
        if (got <= 0)
            break;

        // What does not fit is lost: the sender has stalled.
        const auto scope = micFifo->write (juce::jmin (got, micFifo->getFreeSpace()));
        if (scope.blockSize1 > 0)
            juce::FloatVectorOperations::copy (micBuffer.get() + scope.startIndex1, micChunk, scope.blockSize1);
        if (scope.blockSize2 > 0)
            juce::FloatVectorOperations::copy (micBuffer.get() + scope.startIndex2, micChunk + scope.blockSize1,
                                               scope.blockSize2);
    }

    notify();
}

void VoiceChat::fillPlayback (int numSamples)
{
    const juce::ScopedTryLock lock (talkersLock);
    if (!lock.isLocked())
        return; // only what was already converted plays in this block

    while (playbackResampler.available() < numSamples)
    {
        // Ends when the converter takes no more input; otherwise some rates and
        // block sizes spin for ever.
        const auto space = playbackResampler.getCapacity() - playbackResampler.getNumBuffered();
        const auto count = juce::jmin (space, chunkSamples);
        if (count <= 0)
            break;

        mixTalkers (count);
        playbackResampler.push (mixBuffer, count);
    }
}

void VoiceChat::mixTalkers (int maxSamples)
{
    juce::FloatVectorOperations::clear (mixBuffer, chunkSamples);
    for (auto& [name, talker] : talkers)
    {
        const auto ready = talker->fifo.getNumReady();

        if (!talker->playing)
        {
            if (ready < jitterSamples)
                continue;
            talker->playing = true;
        }

        if (ready == 0)
        {
            talker->playing = false; // must refill to the jitter threshold before it is heard again
            continue;
        }

        const auto scope = talker->fifo.read (juce::jmin (ready, maxSamples));
        const auto* buffer = talker->buffer.get();
        if (scope.blockSize1 > 0)
            juce::FloatVectorOperations::add (mixBuffer, buffer + scope.startIndex1, scope.blockSize1);
        if (scope.blockSize2 > 0)
            juce::FloatVectorOperations::add (mixBuffer + scope.blockSize1, buffer + scope.startIndex2,
                                              scope.blockSize2);
    }
}

void VoiceChat::run()
{
    while (!threadShouldExit())
    {
        auto* fifo = micFifo.get();
        if (fifo == nullptr || fifo->getNumReady() < blockSamples)
        {
            wait (senderWaitMs);
            continue;
        }

        const auto scope = fifo->read (blockSamples);
        if (scope.blockSize1 > 0)
            juce::FloatVectorOperations::copy (sendBuffer, micBuffer.get() + scope.startIndex1, scope.blockSize1);
        if (scope.blockSize2 > 0)
            juce::FloatVectorOperations::copy (sendBuffer + scope.blockSize1, micBuffer.get() + scope.startIndex2,
                                               scope.blockSize2);

        if (onSend)
            onSend (sendPosition, sendBuffer, blockSamples);
        sendPosition += blockSamples;
    }
}
} // namespace corvala
