/*
 * Renders the host's sound block by block in the device callback and gives the message thread the
 * operations that load, play and adjust what it renders. A block goes through fixed stages:
 * cleared outputs, host input with instrument, jam or preview, levels, stream, song recording, and
 * monitoring last. The jam phase decides which source sounds, and the preview plays only in the
 * idle phase. Playback state, position, gains and levels pass between the threads as atomics,
 * while the stem list and the instrument are replaced inside a ScopedDetach. Device starts come in
 * through audioDeviceAboutToStart, which sizes the work buffers for the steps of the callback.
 */
#include "audio/HostMixEngine.h"

#include "dsp/PeakLevel.h"
#include "storage/Settings.h"

namespace corvala
{
namespace
{
// Takes the larger of the device block and 2048 samples: a 256-sample device gets 2048, a
// 4096-sample device 4096.
int scratchSizeFor (int deviceBlock)
{
    return juce::jmax (deviceBlock, 2048);
}

} // namespace

// JUCE removes the callback under the lock it holds while rendering, so once this returns no block
// is using the stems or the instrument.
HostMixEngine::ScopedDetach::ScopedDetach (HostMixEngine& e) : engine (e)
{
    engine.deviceManager.removeAudioCallback (&engine);
}

HostMixEngine::ScopedDetach::~ScopedDetach()
{
    // Adding the callback back with a device open makes JUCE call audioDeviceAboutToStart first,
    // so each scope ends with the buffers prepared anew. callbackAttached stays true during the
    // scope; a scope nested in another would therefore put the callback back when the inner one
    // ends, while the outer one still counts on its absence.
    if (engine.callbackAttached)
        engine.deviceManager.addAudioCallback (&engine);
}

HostMixEngine::HostMixEngine() : HostMixEngine (Options{}) {}

// Members are built in the order of their declaration: deviceManager copies the factory out of o
// before options moves from o. Swapping the two declarations would hand the manager a factory
// already moved away.
HostMixEngine::HostMixEngine (Options o) : deviceManager (o.deviceTypes), options (std::move (o))
{
    if (!options.clock)
        options.clock = [] { return juce::Time::getMillisecondCounter(); };
}

HostMixEngine::~HostMixEngine()
{
    // The recordings and the jam end first, while the device, the record thread and the members
    // they use still exist.
    stopSongRecording();
    stopAndClose();
    // A stop that audioDeviceAboutToStart queued must not reach the message thread once the engine
    // is gone.
    songRecordingStopper.cancelPendingUpdate();
    deviceManager.removeChangeListener (this);
    deviceManager.removeAudioCallback (this);
    callbackAttached = false;
    deviceManager.closeAudioDevice();
    // The callback renders the instrument in each block, so unloading waits until the callback is
    // removed and the device closed.
    instrument.unload();
    recordThread.stopThread (-1); // its writers only write files: woken, it ends after the current slice
    // The finisher, destroyed with the members, waits for a recording still being finished.
}

//==============================================================================
juce::File HostMixEngine::getDeviceSettingsFile()
{
    return getDataFolder().getChildFile ("host_audio_device.xml");
}

// Without a settings file, or with one that does not parse, state stays null and JUCE picks the
// default device. Failure is not returned: callers ask isDeviceOpen afterwards, as loadPreview
// does.
void HostMixEngine::openAudioDevice()
{
    std::unique_ptr<juce::XmlElement> state;
    if (const auto file = getDeviceSettingsFile(); file.existsAsFile())
        state = juce::parseXML (file);

    const auto error = deviceManager.initialise (2, 2, state.get(), true);
    // The second attempt drops the saved state. Without a saved state it would only repeat the
    // call that just failed.
    if (error.isNotEmpty() && state != nullptr)
        deviceManager.initialise (2, 2, nullptr, true);

    deviceManager.addChangeListener (this);
    // The flag records that the callback is registered, not that a device is open: the manager
    // keeps the callback and starts it with whichever device opens later. Calling this method
    // again adds nothing twice.
    if (!callbackAttached)
    {
        deviceManager.addAudioCallback (this);
        callbackAttached = true;
    }
}

double HostMixEngine::getDeviceSampleRate() const
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
        return device->getCurrentSampleRate();
    return 0.0;
}

void HostMixEngine::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // createStateXml gives null while no device setup was chosen explicitly; the file on disk then
    // stays as it is.
    if (auto xml = deviceManager.createStateXml())
        getDeviceSettingsFile().replaceWithText (xml->toString(), false, false, "\r\n");
}

void HostMixEngine::prepareWorkBuffers (int size)
{
    // Swapping in a fresh vector leaves exactly size zeroed samples and frees the old block, so
    // pointers taken from these buffers earlier are invalid afterwards. This must not run during a
    // block.
    for (auto* buffer : { &instrumentScratchLeft, &instrumentScratchRight, &streamScratchLeft, &streamScratchRight,
                          &fxScratchLeft, &fxScratchRight, &monoRightScratch })
        Buffer ((size_t) size, 0.0f).swap (*buffer);
    // The callback steps compare their block length with this value before they touch a work
    // buffer.
    scratchCapacity = size;
}

void HostMixEngine::preparePreviewChains (double rate, int block)
{
    for (auto* stem : previewStems)
        stem->fx.prepare (rate, block, 2);
    // The rate and block are remembered so that audioDeviceAboutToStart prepares the chains again
    // only when the rate changed or the block grew.
    previewChainRate = rate;
    previewChainBlock = block;
}

void HostMixEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device == nullptr)
        return;

    // Stored first, because the steps below compare it with the rates of the preview and the song
    // recording.
    deviceRate = device->getCurrentSampleRate();
    streamOutput.sourceRate.store (deviceRate.load() > 0.0 ? deviceRate.load() : 44100.0);

    const auto b = scratchSizeFor (device->getCurrentBufferSizeSamples());
    prepareWorkBuffers (b);
    instrument.prepare (deviceRate, b);

    // The preview's chains must take the new block size and rate, or they would
    // overrun their buffers.
    if (!previewStems.isEmpty() && (deviceRate != previewChainRate || b > previewChainBlock))
        preparePreviewChains (deviceRate, b);

    // Stems decoded for another rate would play at the wrong speed: playback
    // stops until they are reloaded.
    if (previewLoaded.load() && deviceRate != previewRate)
        previewPlaying.store (false);

    // mix.wav's header states the rate it was started at; a recording at another
    // rate ends here.
    if (songRecording.load() && deviceRate != songRecordingRate)
    {
        // Halting comes before the queued stop: writeSongRecording checks this flag, so no block
        // at the new rate enters the file before the message thread closes it.
        songRecordingHalted.store (true);
        songRecordingStopper.triggerAsyncUpdate();
    }

    // A jam in progress continues across the restart, with its resamplers prepared after the new
    // device rate is stored.
    if (phase.load() != (int) JamPhase::idle)
        prepareJamResamplers();
}

//==============================================================================
bool HostMixEngine::loadPreview (const juce::String& name, std::vector<songloader::DecodedStem>& stems,
                                 juce::String& error)
{
    if (phase.load() != (int) JamPhase::idle)
    {
        error = "A jam is active - stop it before previewing a song.";
        return false;
    }
    if (!isDeviceOpen())
        openAudioDevice();
    // openAudioDevice reports nothing, so the device is checked again before the old preview is
    // given up.
    if (!isDeviceOpen())
    {
        error = "No audio device is open - check the audio settings.";
        return false;
    }

    // Ends a song recording and drops the old stems. It has its own detach scope, so it runs
    // before the one below opens.
    stopPreview();
    const ScopedDetach detach (*this);
    previewSongName = name;
    previewRate = deviceRate;
    previewLength = 0;
    // Before the first device start scratchCapacity is 0, which makes this 2048.
    const auto block = juce::jmax (scratchCapacity, 2048);
    for (auto& decoded : stems)
    {
        auto* stem = previewStems.add (new StemTrack());
        stem->name = decoded.name;
        // Moves the samples out of the caller's list, which is no longer usable as a source of
        // audio after a successful load.
        stem->audio = std::move (decoded.audio);
        stem->gain.store (gainFromDb (decoded.gainDb));
        stem->mute.store (decoded.mute);
        stem->fx.prepare (deviceRate, block, 2);
        // The longest stem sets the length: stems of 100, 250 and 180 samples give 250. Shorter
        // ones fall silent in renderPreview when they end.
        previewLength = juce::jmax (previewLength, (juce::int64) stem->getNumSamples());
    }
    previewChainRate = deviceRate;
    previewChainBlock = block;
    previewPosition.store (0);
    previewLoaded.store (true);
    return true;
}

void HostMixEngine::stopPreview()
{
    stopSongRecording();
    previewPlaying.store (false);
    // Clearing the flag and learning its old value in one step also covers repeated calls: with
    // nothing loaded, the method returns without interrupting the callback.
    const auto wasLoaded = previewLoaded.exchange (false);
    if (!wasLoaded && previewStems.isEmpty())
        return;

    const ScopedDetach detach (*this);
    clearStemTracks (previewStems);
    previewSongName.clear();
    previewLength = 0;
    previewPosition.store (0);
}

void HostMixEngine::playPreview()
{
    // After a change of device rate this does nothing until the song is loaded again for the new
    // rate.
    if (previewLoaded.load() && deviceRate == previewRate)
        previewPlaying.store (true);
}

void HostMixEngine::pausePreview()
{
    previewPlaying.store (false);
}

// Rewinds but keeps the stems loaded, unlike stopPreview; pausePreview keeps the position too.
void HostMixEngine::stopPreviewPlayback()
{
    previewPlaying.store (false);
    previewPosition.store (0);
}

bool HostMixEngine::isPreviewLoaded (const juce::String& name) const
{
    return previewLoaded.load() && previewSongName == name;
}

void HostMixEngine::setPreviewPosition (double seconds)
{
    const auto position = (juce::int64) std::llrint (seconds * previewRate);
    // At 48000 Hz, 2.5 seconds becomes sample 120000. Negative times go to 0 and times past the
    // end to previewLength, from where a playing preview rewinds and stops in its next block.
    previewPosition.store (position < 0 ? 0 : juce::jmin (position, previewLength));
}

double HostMixEngine::getPreviewPositionSeconds() const
{
    return previewRate > 0.0 ? (double) previewPosition.load() / previewRate : 0.0;
}

double HostMixEngine::getPreviewLengthSeconds() const
{
    return previewRate > 0.0 ? (double) previewLength / previewRate : 0.0;
}

void HostMixEngine::setPreviewStemGainDb (int index, float dB)
{
    // OwnedArray returns null for an index out of range, so a stale index from the mixer is
    // ignored here and in the other stem methods.
    if (auto* stem = previewStems[index])
        stem->gain.store (gainFromDb (dB));
}

void HostMixEngine::setPreviewStemMute (int index, bool mute)
{
    if (auto* stem = previewStems[index])
        stem->mute.store (mute);
}

void HostMixEngine::setPreviewStemFx (int index, const FxSettings& settings)
{
    if (auto* stem = previewStems[index])
        stem->fx.setSettings (settings);
}

FxSettings HostMixEngine::getPreviewStemFx (int index) const
{
    if (auto* stem = previewStems[index])
        return stem->fx.getSettings();
    return {};
}

float HostMixEngine::getPreviewStemLevel (int index) const
{
    if (auto* stem = previewStems[index]; stem != nullptr && previewPlaying.load())
        return stem->level.load();
    return 0.0f;
}

juce::String HostMixEngine::getPreviewStemName (int index) const
{
    if (auto* stem = previewStems[index])
        return stem->name;
    return {};
}

//==============================================================================
bool HostMixEngine::loadInstrument (const juce::String& path, juce::String& error)
{
    // These values serve only while no device is open; audioDeviceAboutToStart prepares the
    // instrument again with the real ones.
    double rate = 44100.0;
    int block = 512;
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        rate = device->getCurrentSampleRate();
        block = device->getCurrentBufferSizeSamples();
    }
    const ScopedDetach detach (*this);
    return instrument.loadPlugin (path, rate, scratchSizeFor (block), error);
}

void HostMixEngine::unloadInstrument()
{
    const ScopedDetach detach (*this);
    instrument.unload();
}

//==============================================================================
void HostMixEngine::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                      int numOutputs, int n, const juce::AudioIODeviceCallbackContext&)
{
    // JUCE does not promise cleared outputs, and the preview and monitor steps add to what is
    // there.
    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], n);

    float* outL = numOutputs > 0 ? outputs[0] : nullptr;
    float* outR = numOutputs > 1 ? outputs[1] : nullptr;
    // The left output is required, while a missing right one is allowed: a mono device gets the
    // left channel alone.
    if (outL == nullptr || n <= 0)
        return;

    const auto input = takeHostInput (inputs, numInputs, n);

    // The phase is read once, so a change from the message thread takes effect at the next block,
    // not in the middle of this one.
    auto p = (JamPhase) phase.load();
    bool jamSteps = true;
    if (p == JamPhase::buffering)
    {
        // When buffering ends in this block, the same block already runs as part of the jam;
        // otherwise the jam steps are skipped and the block stays silent apart from monitoring.
        jamSteps = checkBuffering();
        if (jamSteps)
            p = JamPhase::running;
    }
    auto jamRendered = false;
    if (jamSteps)
    {
        if (p == JamPhase::running)
            captureHostTake (input, n);
        if (p == JamPhase::soundcheck || p == JamPhase::running)
        {
            renderJamOutput (p, outL, outR, n);
            jamRendered = true;
        }
    }

    const auto previewRendered = p == JamPhase::idle && previewLoaded.load() && previewPlaying.load();
    if (previewRendered)
        renderPreview (outL, outR, n);
    silenceLevels (previewRendered, jamRendered);

    // The stream and the song recording take the outputs before monitoring and add the host input
    // themselves under their own switches. Were monitoring done first, an input of 0.2 at gain 1
    // would reach them as 0.4.
    feedStream (outL, outR, input, n);

    if (p == JamPhase::idle && songRecording.load())
        writeSongRecording (outL, outR, input, n);

    monitorHostInput (outL, outR, input, n);
}

HostMixEngine::HostInput HostMixEngine::takeHostInput (const float* const* inputs, int numInputs, int n)
{
    HostInput input;
    input.left = numInputs > 0 ? inputs[0] : nullptr;
    // A single input channel feeds both sides.
    input.right = (numInputs > 1 && inputs[1] != nullptr) ? inputs[1] : input.left;

    instrument.render (n);
    // A block larger than the work buffers passes the device input on without the instrument.
    if (scratchCapacity >= n && (input.exists() || instrument.loaded.load()))
    {
        auto* left = instrumentScratchLeft.data();
        auto* right = instrumentScratchRight.data();
        if (input.exists())
        {
            juce::FloatVectorOperations::copy (left, input.left, n);
            juce::FloatVectorOperations::copy (right, input.right, n);
        }
        else
        {
            juce::FloatVectorOperations::clear (left, n);
            juce::FloatVectorOperations::clear (right, n);
        }
        float* pair[] = { left, right };
        instrument.addToOutput (pair, 2, n);
        // The input now points into the work buffers, valid until the next block. With an
        // instrument loaded, exists() is true even without a device input, so the instrument alone
        // is streamed, recorded and monitored as host input.
        input.left = left;
        input.right = right;
    }
    return input;
}

void HostMixEngine::renderPreview (float* outL, float* outR, int n)
{
    const auto pos = previewPosition.load();
    const auto gainAll = previewGain.load();
    const auto muteAll = previewMute.load();

    for (auto* stem : previewStems)
    {
        const auto length = (juce::int64) stem->getNumSamples();
        if (stem->mute.load() || muteAll || pos >= length)
        {
            stem->level.store (0.0f);
            continue;
        }

        const auto g = stem->gain.load() * gainAll;
        // In its last block a stem gives only what is left: with length 1000, position 900 and a
        // block of 256, c is 100.
        const auto c = (int) juce::jmin (length - pos, (juce::int64) n);
        const auto* srcL = stem->leftChannel ((int) pos);
        const auto* srcR = stem->rightChannel ((int) pos);

        // Effects work on a copy, as the stem's own samples must stay intact for the next
        // playback. When the copy would not fit, the stem plays without effects.
        if (stem->fx.isEnabled() && c <= scratchCapacity)
        {
            auto* fxL = fxScratchLeft.data();
            auto* fxR = fxScratchRight.data();
            juce::FloatVectorOperations::copy (fxL, srcL, c);
            juce::FloatVectorOperations::copy (fxR, srcR, c);
            stem->fx.processStereo (fxL, fxR, c);
            juce::FloatVectorOperations::addWithMultiply (outL, fxL, g, c);
            if (outR != nullptr)
                juce::FloatVectorOperations::addWithMultiply (outR, fxR, g, c);
        }
        else
        {
            juce::FloatVectorOperations::addWithMultiply (outL, srcL, g, c);
            if (outR != nullptr)
                juce::FloatVectorOperations::addWithMultiply (outR, srcR, g, c);
        }
        stem->level.store (peakLevel (srcL, c) * g);
    }

    // Levels follow the left channel only. In a preview the mix consists of the backing stems, so
    // both meters get the same value.
    mixLevel.store (peakLevel (outL, n));
    backingLevel.store (mixLevel.load());

    // A seek made while this block rendered wins over the advance.
    auto expected = pos;
    // With length 1000, position 900 and a block of 256, the sum 1156 passes the end: the position
    // returns to 0 and playback stops. If a seek changed the position meanwhile, the exchange
    // fails and playback goes on from the new place.
    if (pos + n >= previewLength)
    {
        if (previewPosition.compare_exchange_strong (expected, 0))
            previewPlaying.store (false);
    }
    else
    {
        previewPosition.compare_exchange_strong (expected, pos + n);
    }
}

void HostMixEngine::feedStream (const float* outL, const float* outR, const HostInput& input, int n)
{
    // The stream output takes the block only while its device runs.
    if (scratchCapacity < n)
        return;

    auto* left = streamScratchLeft.data();
    auto* right = streamScratchRight.data();
    // Without the mix the buffers start silent, so the stream still receives a block, with or
    // without the host input.
    if (streamIncludeMix.load())
    {
        juce::FloatVectorOperations::copy (left, outL, n);
        juce::FloatVectorOperations::copy (right, outR != nullptr ? outR : outL, n);
    }
    else
    {
        juce::FloatVectorOperations::clear (left, n);
        juce::FloatVectorOperations::clear (right, n);
    }

    // captureMute takes the host out of the stream and the song recording; monitorMute affects
    // only the local outputs.
    if (streamIncludeInput.load() && input.exists() && !captureMute.load())
    {
        const auto g = hostGain.load();
        juce::FloatVectorOperations::addWithMultiply (left, input.left, g, n);
        juce::FloatVectorOperations::addWithMultiply (right, input.right, g, n);
    }
    streamOutput.push (left, right, n);
}

void HostMixEngine::writeSongRecording (const float* outL, const float* outR, const HostInput& input, int n)
{
    if (scratchCapacity < n || songRecordingHalted.load())
        return;

    // The effect buffers are free again here, since renderPreview has finished with them for this
    // block.
    auto* left = fxScratchLeft.data();
    auto* right = fxScratchRight.data();
    juce::FloatVectorOperations::copy (left, outL, n);
    juce::FloatVectorOperations::copy (right, outR != nullptr ? outR : outL, n);
    if (input.exists() && !captureMute.load())
    {
        const auto g = hostGain.load();
        juce::FloatVectorOperations::addWithMultiply (left, input.left, g, n);
        juce::FloatVectorOperations::addWithMultiply (right, input.right, g, n);
    }

    const float* pair[] = { left, right };
    if (songWriter != nullptr)
        songWriter->write (pair, n);
    // Counts sample frames, not values: a stereo block of 512 adds 512.
    songRecordedSamples.fetch_add (n);
}

void HostMixEngine::silenceLevels (bool previewRendered, bool jamRendered)
{
    // What stopped rendering shows silence from its first silent block on, not its last sound.
    if (!previewRendered)
        for (auto* stem : previewStems)
            stem->level.store (0.0f);
    if (!jamRendered)
        for (auto* stem : jamStems)
            stem->level.store (0.0f);
    // The mix and backing levels are shared by the preview and the jam, so they are cleared only
    // when neither rendered.
    if (!previewRendered && !jamRendered)
    {
        mixLevel.store (0.0f);
        backingLevel.store (0.0f);
    }
}

void HostMixEngine::audioDeviceStopped()
{
    // Called with the callback removed or by the device under the callback lock: the stem arrays
    // stay as they are meanwhile.
    silenceLevels (false, false);
    hostInputLevel.store (0.0f);
}

// Buffering counts as not rendering, so the meters read 0 until the jam runs.
bool HostMixEngine::isRendering() const
{
    const auto p = (JamPhase) phase.load();
    if (p == JamPhase::soundcheck || p == JamPhase::running)
        return true;
    return p == JamPhase::idle && previewLoaded.load() && previewPlaying.load();
}

float HostMixEngine::getMixLevel() const
{
    return isRendering() ? mixLevel.load() : 0.0f;
}

float HostMixEngine::getBackingLevel() const
{
    return isRendering() ? backingLevel.load() : 0.0f;
}

void HostMixEngine::monitorHostInput (float* outL, float* outR, const HostInput& input, int n)
{
    if (!input.exists())
    {
        hostInputLevel.store (0.0f);
        return;
    }

    // Measured before the monitor mute and the host gain, so the meter shows the input even when
    // the host does not hear it.
    hostInputLevel.store (juce::jmax (peakLevel (input.left, n), peakLevel (input.right, n)));
    if (monitorMute.load())
        return;

    const auto g = hostGain.load();
    juce::FloatVectorOperations::addWithMultiply (outL, input.left, g, n);
    if (outR != nullptr)
        juce::FloatVectorOperations::addWithMultiply (outR, input.right, g, n);
}
} // namespace corvala
