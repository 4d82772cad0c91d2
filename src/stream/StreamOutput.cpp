#include "stream/StreamOutput.h"

#include <thread>

#include "dsp/PeakLevel.h"
#include "platform/SharedAudioDeviceType.h"

namespace corvala
{
namespace
{
} // namespace

void StreamOutput::Tap::push (const float* frames, int numFrames) noexcept
{
    feed.writeInterleaved (frames, numFrames);
}

StreamOutput::StreamOutput() : StreamOutput (platform::createSharedDeviceType()) {}

StreamOutput::StreamOutput (std::unique_ptr<juce::AudioIODeviceType> deviceType)
    : deviceTypeName (deviceType != nullptr ? deviceType->getTypeName() : juce::String())
{
    // Added before the manager's first scan, the manager offers this type alone.
    deviceManager.addAudioDeviceType (std::move (deviceType));
}

StreamOutput::~StreamOutput()
{
    close();
    taps.clear(); // the callback is gone: no lock needed
}

bool StreamOutput::open (const juce::String& outputName, const juce::String& talkName, juce::String& error)
{
    close();

    if (outputName.isEmpty())
        return false;

    // Scan again on every open: the cable or a microphone may have appeared since the last one.
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        if (type->getTypeName() == deviceTypeName)
            type->scanForDevices();

    deviceManager.setCurrentAudioDeviceType (deviceTypeName, false);

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = outputName;
    setup.inputDeviceName = talkName;
    setup.sampleRate = 0.0;
    setup.bufferSize = 0;
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;

    const auto result = deviceManager.initialise (talkName.isNotEmpty() ? 2 : 0, 2, nullptr, false, {}, &setup);

    if (result.isNotEmpty())
    {
        error = result;
        deviceManager.closeAudioDevice();
        return false;
    }

    if (deviceManager.getCurrentAudioDevice() == nullptr)
    {
        error = "Could not open the device.";
        deviceManager.closeAudioDevice();
        return false;
    }

    mainFeed.clear();
    mainOpen = true;
    deviceName = outputName;
    deviceManager.addAudioCallback (this); // runs audioDeviceAboutToStart, which lets push in
    return true;
}

void StreamOutput::close()
{
    deviceManager.removeAudioCallback (this);
    running = false;
    waitForPushesToEnd();
    deviceManager.closeAudioDevice();
    mainOpen = false;
    deviceName.clear();
    outputLevel = 0.0f;
    talkLevel = 0.0f;
}

void StreamOutput::waitForPushesToEnd() noexcept
{
    // A push holds the count only for a bounded copy into the FIFO, so this spin is short.
    while (pushesInFlight.load() != 0)
        std::this_thread::yield();
}

void StreamOutput::push (const float* left, const float* right, int numFrames) noexcept
{
    if (numFrames <= 0)
        return;

    // Announce first, then check the gate: close clears the gate first, then waits for the count,
    // so either close sees this push or this push sees the closed gate.
    ++pushesInFlight;

    if (running.load() && mainOpen.load())
        mainFeed.write (left, right, numFrames);

    --pushesInFlight;
}

StreamOutput::Tap* StreamOutput::addTap()
{
    auto tap = std::unique_ptr<Tap> (new Tap());
    const juce::ScopedLock sl (tapLock);

    if (workBlockSize > 0)
        tap->feed.prepareForDevice (deviceRate, workBlockSize);

    return taps.add (tap.release());
}

void StreamOutput::removeTap (Tap* tap)
{
    const juce::ScopedLock sl (tapLock);
    taps.removeObject (tap, true);
}

void StreamOutput::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device == nullptr)
        return;

    const juce::ScopedLock sl (tapLock); // addTap reads the rate and block size
    deviceRate = device->getCurrentSampleRate();
    workBlockSize = juce::jmax (device->getCurrentBufferSizeSamples(), minWorkBlockSize);
    mainFeed.prepareForDevice (deviceRate, workBlockSize);

    for (auto* tap : taps)
        tap->feed.prepareForDevice (deviceRate, workBlockSize);

    running = true;
}

void StreamOutput::audioDeviceStopped()
{
    running = false;
}

void StreamOutput::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                     int numOutputs, int numSamples,
                                                     const juce::AudioIODeviceCallbackContext&)
{
    if (numOutputs <= 0 || numSamples <= 0)
        return;

    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);

    auto* left = outputs[0];

    if (left == nullptr)
        return;

    auto* right = numOutputs >= 2 ? outputs[1] : nullptr;

    mixTalk (inputs, numInputs, left, right, numSamples);

    if (mainOpen.load())
        mainFeed.mixInto (left, right, numSamples, sourceRate.load());

    mixTaps (left, right, numSamples);
    outputLevel = peakLevel (left, numSamples);
}

void StreamOutput::mixTalk (const float* const* inputs, int numInputs, float* left, float* right,
                            int numSamples) noexcept
{
    if (numInputs < 1 || inputs[0] == nullptr)
    {
        talkLevel = 0.0f;
        return;
    }

    talkLevel = peakLevel (inputs[0], numSamples);

    if (talkEnabled.load())
    {
        juce::FloatVectorOperations::add (left, inputs[0], numSamples);

        if (right != nullptr)
            juce::FloatVectorOperations::add (right, inputs[0], numSamples);
    }
}

void StreamOutput::mixTaps (float* left, float* right, int numSamples) noexcept
{
    // Never wait here: a busy list (a tap being added or removed) skips the taps for one block.
    const juce::ScopedTryLock sl (tapLock);

    if (!sl.isLocked())
        return;

    for (auto* tap : taps)
        if (tap->feed.isPreparedForDevice())
            tap->feed.mixInto (left, right, numSamples, tap->sourceRate.load());
}
} // namespace corvala
