#include "audio/PlayCaptureEngine.h"

#include "dsp/PeakLevel.h"

namespace corvala
{
void PlayCaptureEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device == nullptr)
        return;

    runningDevice = device;
    inputTimeline = dynamic_cast<platform::InputTimeline*> (device);
    deviceRate.store (device->getCurrentSampleRate());
    const auto b = juce::jmax (device->getCurrentBufferSizeSamples(), minWorkBlockSize);
    instrument.prepare (deviceRate.load(), b);

    for (auto* buffer : { &instrumentBuffer, &fxLeft, &fxRight, &streamLeft, &streamRight })
        std::vector<float> ((size_t) b, 0.0f).swap (*buffer);
    workBlockSize.store (b);

    streamOutput.sourceRate.store (deviceRate.load() > 0.0 ? deviceRate.load() : 44100.0);
}

void PlayCaptureEngine::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                          float* const* outputs, int numOutputs, int n,
                                                          const juce::AudioIODeviceCallbackContext&)
{
    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], n);

    if (n <= 0)
        return;

    const auto m = mode.load();
    const auto useInstrument = instrument.loaded.load();
    const float* captured = numInputs > 0 ? inputs[0] : nullptr;

    if (useInstrument)
    {
        instrument.render (n);
        // The instrument is the played part: a block too long for its buffer is sent as silence,
        // never as whatever the hardware input picked up.
        captured = nullptr;
        if (workBlockSize >= n)
        {
            instrument.renderMono (instrumentBuffer.data(), n);
            captured = instrumentBuffer.data();
        }
    }

    auto mixed = false;
    if (m == jam)
    {
        const auto p = jamPosition.load();
        if (stemsLoaded.load())
            mixed = mixStems (p, outputs, numOutputs, n);
        jamPosition.store (p + n);
    }
    else if (m == preview && previewPlaying.load() && stemsLoaded.load())
    {
        const auto p = previewPosition.load();
        mixed = mixStems (p, outputs, numOutputs, n);
        previewPosition.store (juce::jmin (p + n, songLength));
        if (p + n >= songLength)
            previewPlaying.store (false);
    }
    if (!mixed)
        silenceSongLevels();

    // The stream takes the song before the instrument joins the outputs, so that "include input"
    // alone decides whether the instrument is streamed.
    const auto feed = workBlockSize >= n;
    if (feed)
        takeStreamSong (outputs, numOutputs, n);

    // The musician hears the instrument; the hardware input is never put on the outputs.
    if (useInstrument)
        instrument.addToOutput (outputs, numOutputs, n);

    updateInputLevel (captured, useInstrument, n);
    if (m == jam || monitoring.load())
        pushCaptured (captured, n, takeCaptureShift (useInstrument));

    if (feed)
        feedStream (captured, useInstrument, n);
}

bool PlayCaptureEngine::mixStems (juce::int64 position, float* const* outputs, int numOutputs, int n)
{
    float* outL = numOutputs > 0 ? outputs[0] : nullptr;
    float* outR = numOutputs > 1 ? outputs[1] : nullptr;
    if (outL == nullptr || position >= songLength)
        return false;

    for (auto* stem : stems)
        mixStem (*stem, position, outL, outR, n);

    songLevel.store (peakLevel (outL, n));
    return true;
}

void PlayCaptureEngine::silenceSongLevels()
{
    // A song that stopped shows silence from its first silent block on, not its last sound.
    songLevel.store (0.0f);
    for (auto* stem : stems)
        stem->level.store (0.0f);
}

void PlayCaptureEngine::audioDeviceStopped()
{
    // Called with the callback removed or by the device under the callback lock: the stems stay
    // as they are meanwhile.
    silenceSongLevels();
    inputLevel.store (0.0f);
    runningDevice = nullptr;
    inputTimeline = nullptr;
}

bool PlayCaptureEngine::isPlayingSong() const
{
    const auto m = mode.load();
    return stemsLoaded.load() && (m == jam || (m == preview && previewPlaying.load()));
}

float PlayCaptureEngine::getSongLevel() const
{
    return isPlayingSong() ? songLevel.load() : 0.0f;
}

void PlayCaptureEngine::mixStem (StemTrack& stem, juce::int64 position, float* outL, float* outR, int n)
{
    const auto length = (juce::int64) stem.getNumSamples();
    if (masterMute.load() || stem.mute.load() || position >= length)
    {
        stem.level.store (0.0f);
        return;
    }

    const auto g = stem.gain.load() * masterGain.load();
    const auto k = (int) juce::jmin (length - position, (juce::int64) n);
    const auto* left = stem.leftChannel ((int) position);
    const auto* right = stem.rightChannel ((int) position);

    if (stem.fx.isEnabled() && workBlockSize >= k)
    {
        juce::FloatVectorOperations::copy (fxLeft.data(), left, k);
        juce::FloatVectorOperations::copy (fxRight.data(), right, k);
        stem.fx.processStereo (fxLeft.data(), fxRight.data(), k); // a busy chain leaves the block dry
        juce::FloatVectorOperations::addWithMultiply (outL, fxLeft.data(), g, k);
        if (outR != nullptr)
            juce::FloatVectorOperations::addWithMultiply (outR, fxRight.data(), g, k);
    }
    else
    {
        juce::FloatVectorOperations::addWithMultiply (outL, left, g, k);
        if (outR != nullptr)
            juce::FloatVectorOperations::addWithMultiply (outR, right, g, k);
    }

    stem.level.store (peakLevel (left, k) * g);
}

void PlayCaptureEngine::updateInputLevel (const float* captured, bool useInstrument, int n)
{
    inputLevel.store (useInstrument ? instrument.level.load() : peakLevel (captured, n));
}

// Captured samples the take must drop (positive) or silence it must insert (negative) before this
// block: what the device inserted into or dropped from its input, and a late measured latency.
juce::int64 PlayCaptureEngine::takeCaptureShift (bool useInstrument)
{
    if (inputTimeline == nullptr)
        return 0;

    // An instrument's part never passes the device's input.
    const auto shift = useInstrument ? 0 : (juce::int64) inputTimeline->getInputShift();
    if (!latencyPending.load())
        return shift;

    shiftSinceStart.fetch_add (shift);
    return shift + followMeasuredLatency (useInstrument);
}

// The jam started from the device's estimate: once the device has measured its loop, the take
// moves by the difference (the moves already counted are part of both).
juce::int64 PlayCaptureEngine::followMeasuredLatency (bool useInstrument)
{
    if (runningDevice == nullptr || !inputTimeline->isLatencyMeasured())
        return 0;

    latencyPending.store (false);
    const auto measured = (juce::int64) runningDevice->getOutputLatencyInSamples() +
                          (useInstrument ? 0 : runningDevice->getInputLatencyInSamples());
    const auto started = (juce::int64) startOutputLatency.load() + (useInstrument ? 0 : startInputLatency.load());
    return measured - started - shiftSinceStart.load();
}

void PlayCaptureEngine::pushCaptured (const float* captured, int n, juce::int64 shift)
{
    if (captureFifo == nullptr)
        return;

    // Input the device inserted is dropped and input it dropped becomes silence, so every later
    // sample keeps its song position.
    auto drop = dropRemaining.load() + shift;
    if (drop < 0)
    {
        captureFifo->write (nullptr, (int) -drop);
        drop = 0;
    }

    const auto dropped = (int) juce::jmin (drop, (juce::int64) n);
    dropRemaining.store (drop - dropped);
    captureFifo->write (captured != nullptr ? captured + dropped : nullptr, n - dropped);

    if (sender != nullptr)
        sender->notify();
}

void PlayCaptureEngine::takeStreamSong (float* const* outputs, int numOutputs, int n)
{
    const float* left = numOutputs > 0 ? outputs[0] : nullptr;
    const float* right = (numOutputs > 1 && outputs[1] != nullptr) ? outputs[1] : left;

    if (streamIncludeSong.load() && left != nullptr)
    {
        juce::FloatVectorOperations::copy (streamLeft.data(), left, n);
        juce::FloatVectorOperations::copy (streamRight.data(), right, n);
        return;
    }

    juce::FloatVectorOperations::clear (streamLeft.data(), n);
    juce::FloatVectorOperations::clear (streamRight.data(), n);
}

void PlayCaptureEngine::feedStream (const float* captured, bool useInstrument, int n)
{
    const auto includeSong = streamIncludeSong.load();
    const auto includeInput = streamIncludeInput.load();

    // With the song streamed, the instrument goes in as the musician hears it (in stereo).
    if (useInstrument && includeSong && includeInput)
    {
        float* pair[] = { streamLeft.data(), streamRight.data() };
        instrument.addToOutput (pair, 2, n);
    }
    else if (includeInput && captured != nullptr)
    {
        juce::FloatVectorOperations::add (streamLeft.data(), captured, n);
        juce::FloatVectorOperations::add (streamRight.data(), captured, n);
    }

    streamOutput.push (streamLeft.data(), streamRight.data(), n);
}
} // namespace corvala
