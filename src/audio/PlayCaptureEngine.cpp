/*
 * Opens the audio device, swaps a song's stems in and out, and switches between preview, jam and
 * soundcheck monitor. The audio callback sees modes, positions and levels through atomics, while
 * the stem list, the instrument and the release of the capture FIFO are changed with the callback
 * removed. A jam and the monitor each start a sender thread that is set up to convert captured
 * input from the device rate to the song rate and hand it to onJamBlock or onMonitorBlock. There
 * is one sender at a time, so each start stops the previous one first and sets its mode flag last.
 */
#include "audio/PlayCaptureEngine.h"

#include <cmath>

#include "platform/SharedAudioDeviceType.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

namespace corvala
{
namespace
{
std::unique_ptr<juce::AudioIODeviceType> streamTypeFrom (const PlayCaptureEngine::Options& options)
{
    return options.streamDeviceType ? options.streamDeviceType() : platform::createSharedDeviceType();
}
} // namespace

// Keeps the audio callback out for a scope. Removal waits for a running block to end, so the scope
// has the audio members to itself. Scopes must not nest: the inner one would put the callback back
// while the outer still relies on its absence.
PlayCaptureEngine::ScopedDetach::ScopedDetach (PlayCaptureEngine& e) : engine (e)
{
    engine.deviceManager.removeAudioCallback (&engine);
}

PlayCaptureEngine::ScopedDetach::~ScopedDetach()
{
    // Before openAudioDevice has attached the callback there is nothing to restore, so a detach
    // must not attach it by itself.
    if (engine.callbackAttached)
        engine.deviceManager.addAudioCallback (&engine);
}

PlayCaptureEngine::PlayCaptureEngine() : PlayCaptureEngine (Options{}) {}

// Members are initialised in declaration order, so options has to be declared after the two
// members that read o, as the move empties it.
PlayCaptureEngine::PlayCaptureEngine (Options o)
    : deviceManager (o.deviceTypes), streamOutput (streamTypeFrom (o)), options (std::move (o))
{
    deviceManager.addChangeListener (this);
}

PlayCaptureEngine::~PlayCaptureEngine()
{
    // Only a jam is turned to idle. The exchange overwrites expected when it fails, hence the
    // throwaway local.
    int expected = jam;
    mode.compare_exchange_strong (expected, idle);
    monitoring.store (false);
    stopSender();
    previewPosition.store (0);
    jamPosition.store (0);
    inputLevel.store (0.0f);
    songLevel.store (0.0f);

    // The listener goes first so that closing the device neither rewrites the state file nor calls
    // onDeviceChanged. The callback is removed explicitly because the detach inside stopSender
    // puts it back. The instrument is unloaded last, when nothing can render it.
    deviceManager.removeChangeListener (this);
    deviceManager.removeAudioCallback (this);
    callbackAttached = false;
    deviceManager.closeAudioDevice();
    instrument.unload();
}

//==============================================================================
juce::File PlayCaptureEngine::getDeviceStateFile()
{
    return getDataFolder().getChildFile ("audio_device.xml");
}

void PlayCaptureEngine::openAudioDevice()
{
    std::unique_ptr<juce::XmlElement> state;
    if (const auto file = getDeviceStateFile(); file.existsAsFile())
        state = juce::parseXML (file);

    const auto error = deviceManager.initialise (1, 2, state.get(), true);
    // A saved state that no longer opens, such as one naming an unplugged device, is given up for
    // the default device.
    if (error.isNotEmpty() && state != nullptr)
        deviceManager.initialise (1, 2, nullptr, true);

    // A second call reopens the device but must not register the callback twice.
    if (!callbackAttached)
    {
        deviceManager.addAudioCallback (this);
        callbackAttached = true;
    }
}

void PlayCaptureEngine::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Without a state to save, the earlier file stays as it is.
    if (auto xml = deviceManager.createStateXml())
        getDeviceStateFile().replaceWithText (xml->toString(), false, false, "\r\n");

    // Stored before onDeviceChanged so that its listener computes times with the new rate. With no
    // device the last rate is kept.
    if (auto* device = deviceManager.getCurrentAudioDevice())
        deviceRate.store (device->getCurrentSampleRate());

    if (onDeviceChanged)
        onDeviceChanged();
}

juce::String PlayCaptureEngine::getDeviceName() const
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
        return device->getName();
    return {};
}

juce::String PlayCaptureEngine::getDeviceTypeName() const
{
    return deviceManager.getCurrentAudioDeviceType();
}

bool PlayCaptureEngine::isAsioDevice() const
{
    return getDeviceTypeName() == "ASIO";
}

double PlayCaptureEngine::getDeviceSampleRate() const
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
        return device->getCurrentSampleRate();
    return 0.0;
}

int PlayCaptureEngine::getDeviceLatencySamples() const
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
        return device->getOutputLatencyInSamples() + device->getInputLatencyInSamples();
    return 0;
}

double PlayCaptureEngine::getDeviceLatencyMs() const
{
    const auto rate = getDeviceSampleRate();
    // 441 samples at 44100 Hz are 10 ms; without a device the rate is 0 and so is the result.
    return rate > 0.0 ? getDeviceLatencySamples() * 1000.0 / rate : 0.0;
}

double PlayCaptureEngine::currentDeviceRate() const
{
    const auto rate = deviceRate.load();
    return rate > 0.0 ? rate : 44100.0;
}

//==============================================================================
bool PlayCaptureEngine::loadStems (const LibrarySong& song, std::vector<songloader::DecodedStem>& decoded,
                                   juce::String& error)
{
    // The old song is dropped before the checks, so a failed load leaves no song. decoded is still
    // untouched then, as its audio is moved out only after both checks.
    stopJam();
    stopMonitor();
    stopPreview();
    dropStems();

    if (decoded.empty())
    {
        error = "No stems loaded.";
        return false;
    }
    if (deviceManager.getCurrentAudioDevice() == nullptr)
    {
        error = "No audio device active.";
        return false;
    }

    // The new stems are built and their chains prepared while the callback still runs; the
    // detached part is only the swap.
    juce::OwnedArray<StemTrack> fresh;
    juce::int64 length = 0;
    const auto chainBlock = juce::jmax (workBlockSize.load(), minWorkBlockSize);
    for (auto& d : decoded)
    {
        auto* stem = fresh.add (new StemTrack());
        stem->name = d.name;
        stem->audio = std::move (d.audio);
        stem->gain.store (gainFromDb (d.gainDb));
        stem->mute.store (d.mute);
        stem->fx.prepare (currentDeviceRate(), chainBlock, 2);
        // The song lasts as long as its longest stem: 100 and 250 samples give 250.
        length = juce::jmax (length, (juce::int64) stem->getNumSamples());
    }

    {
        const ScopedDetach detach (*this);
        stems.swapWith (fresh);
        // This is the rate captured input is converted to. songLength and the play positions count
        // samples at the device rate instead.
        songRate = song.sampleRate > 0.0 ? song.sampleRate : 44100.0;
        songLength = length;
        loadedSongId = song.id;
        loadedStemIds.clear();
        // Kept parallel to stems: a decoded stem beyond the song's list gets an empty id, so later
        // indexes do not slip.
        for (size_t i = 0; i < decoded.size(); ++i)
            loadedStemIds.add ((int) i < song.stems.size() ? song.stems.getReference ((int) i).id : juce::String());
        previewPosition.store (0);
        stemsLoaded.store (true);
    }
    clearStemTracks (fresh); // the old records, after the callback has let go of them
    return true;
}

int PlayCaptureEngine::findStem (const juce::String& stemId) const
{
    // An empty id would match the first placeholder in the list, so it is answered with -1.
    return stemId.isEmpty() ? -1 : loadedStemIds.indexOf (stemId);
}

void PlayCaptureEngine::dropStems()
{
    const ScopedDetach detach (*this);
    stemsLoaded.store (false);
    clearStemTracks (stems);
    loadedSongId.clear();
    loadedStemIds.clear();
    songLength = 0;
}

void PlayCaptureEngine::unloadSong()
{
    stopJam();
    stopMonitor();
    stopPreview();
    dropStems();
}

void PlayCaptureEngine::startPreview()
{
    if (!stemsLoaded.load() || mode.load() == jam)
        return;
    // The position is left alone, so a paused or sought preview continues from there.
    mode.store (preview);
    previewPlaying.store (true);
}

void PlayCaptureEngine::pausePreview()
{
    // The mode stays at preview, which keeps the position for the next startPreview.
    previewPlaying.store (false);
}

void PlayCaptureEngine::stopPreview()
{
    previewPlaying.store (false);
    previewPosition.store (0);
    // Only preview turns to idle, so calling this during a jam does not end the jam.
    int expected = preview;
    mode.compare_exchange_strong (expected, idle);
}

void PlayCaptureEngine::seekPreview (double seconds)
{
    // Negative times go to the start and times past the end to songLength. 2 s at 48000 Hz is
    // sample 96000.
    const auto position = (juce::int64) (juce::jmax (seconds, 0.0) * deviceRate.load());
    previewPosition.store (juce::jmin (position, songLength));
}

bool PlayCaptureEngine::isPreviewPlaying() const
{
    return mode.load() == preview && previewPlaying.load();
}

double PlayCaptureEngine::getLengthSeconds() const
{
    const auto rate = deviceRate.load();
    return rate > 0.0 ? (double) songLength / rate : 0.0;
}

double PlayCaptureEngine::getPositionSeconds() const
{
    const auto rate = deviceRate.load();
    const auto position = mode.load() == jam ? jamPosition.load() : previewPosition.load();
    return rate > 0.0 ? (double) position / rate : 0.0;
}

float PlayCaptureEngine::getStemLevel (int index) const
{
    // OwnedArray returns null for an index out of range, so this and the other stem accessors
    // ignore a bad index or answer with a default.
    if (auto* stem = stems[index]; stem != nullptr && isPlayingSong())
        return stem->level.load();
    return 0.0f;
}

void PlayCaptureEngine::setStemGainDb (int index, float dB)
{
    if (auto* stem = stems[index])
        stem->gain.store (gainFromDb (dB));
}

void PlayCaptureEngine::setStemMute (int index, bool mute)
{
    if (auto* stem = stems[index])
        stem->mute.store (mute);
}

float PlayCaptureEngine::getStemGain (int index) const
{
    if (auto* stem = stems[index])
        return stem->gain.load();
    return 1.0f;
}

bool PlayCaptureEngine::isStemMuted (int index) const
{
    if (auto* stem = stems[index])
        return stem->mute.load();
    return false;
}

FxSettings PlayCaptureEngine::getStemFx (int index) const
{
    if (auto* stem = stems[index])
        return stem->fx.getSettings();
    return {};
}

void PlayCaptureEngine::setStemFx (int index, const FxSettings& settings)
{
    if (auto* stem = stems[index])
        stem->fx.setSettings (settings);
}

//==============================================================================
juce::int64 PlayCaptureEngine::computeLatencyOffset (int outputLatency, int inputLatency, double manualOffsetMs,
                                                     double rate, bool instrumentLoaded)
{
    // Played notes of an instrument never pass the input converter.
    const auto input = instrumentLoaded ? 0 : inputLatency;
    // With 480 output and 256 input samples, 5 ms at 48000 Hz adds 240 and gives 976, or 720 with
    // an instrument. A manual -20 ms gives -224, so the result can be negative.
    return (juce::int64) outputLatency + input + (juce::int64) std::llrint (manualOffsetMs * rate / 1000.0);
}

double PlayCaptureEngine::getManualOffsetMs() const
{
    return (double) readSetting (settingskeys::manualOffsetMs, 0.0);
}

void PlayCaptureEngine::setManualOffsetMs (double ms)
{
    writeSetting (settingskeys::manualOffsetMs, ms);
}

juce::int64 PlayCaptureEngine::getDroppedCaptureSamples() const
{
    // Each sender start makes a new FIFO, so the count covers the current run only and is 0 when
    // none runs.
    return captureFifo != nullptr ? captureFifo->getNumDropped() : 0;
}

bool PlayCaptureEngine::startJam (juce::String& error)
{
    if (!stemsLoaded.load())
    {
        error = "No song loaded.";
        return false;
    }
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
    {
        error = "No audio device active.";
        return false;
    }

    stopPreview();
    monitoring.store (false);
    int expected = jam;
    mode.compare_exchange_strong (expected, idle);
    // Whatever sender runs (the soundcheck's too) is stopped before its FIFO and buffers are replaced.
    stopSender();
    jamPosition.store (0);
    inputLevel.store (0.0f);
    songLevel.store (0.0f);

    deviceRate.store (device->getCurrentSampleRate());
    // Read before the figures: a device that measures meanwhile still gets followed.
    const auto* timeline = dynamic_cast<platform::InputTimeline*> (device);
    // Only a device with an InputTimeline can say that its latency is still an estimate; the
    // figures of others are taken as they are.
    const auto estimated = timeline != nullptr && !timeline->isLatencyMeasured();
    startOutputLatency.store (device->getOutputLatencyInSamples());
    startInputLatency.store (device->getInputLatencyInSamples());
    shiftSinceStart.store (0);
    latencyPending.store (estimated);
    const auto offset = computeLatencyOffset (startOutputLatency.load(), startInputLatency.load(), getManualOffsetMs(),
                                              deviceRate.load(), instrument.loaded.load());
    latencyOffset = (int) offset;
    // The rate converter's output lags its input by a few samples: dropping those too puts the take's
    // samples on their song positions exactly.
    const auto shift = offset + StreamResampler::lagFor (deviceRate.load(), songRate > 0.0 ? songRate : 44100.0);
    // One of the two is always zero. A shift of 976 drops the first 976 captured samples; a shift
    // of -224 puts 224 samples of silence in front instead.
    dropRemaining.store (juce::jmax (shift, (juce::int64) 0));
    silenceRemaining.store (juce::jmax (-shift, (juce::int64) 0));

    startSender (
        [this] (juce::int64 position, const float* samples, int count)
        {
            if (onJamBlock)
                onJamBlock (position, samples, count);
        });

    jamPosition.store (0);
    // Set last: once the audio thread sees the jam, the FIFO, the sender and the offsets must be
    // in place.
    mode.store (jam);
    return true;
}

void PlayCaptureEngine::stopJam()
{
    int expected = jam;
    mode.compare_exchange_strong (expected, idle);
    // A jam and the monitor share the one sender, so stopping it here ends a running soundcheck
    // too.
    monitoring.store (false);
    stopSender();
    jamPosition.store (0);
    inputLevel.store (0.0f);
    songLevel.store (0.0f);
}

bool PlayCaptureEngine::startMonitor (juce::String& error)
{
    if (mode.load() == jam)
    {
        error = "A jam is already running.";
        return false;
    }

    // A monitor that already runs is restarted. If no device is found below, it stays off.
    monitoring.store (false);
    inputLevel.store (0.0f);
    stopSender();

    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
    {
        error = "No audio device active.";
        return false;
    }

    deviceRate.store (device->getCurrentSampleRate());
    // The soundcheck is not lined up with a song, so nothing is dropped, padded or corrected for
    // latency.
    latencyPending.store (false);
    dropRemaining.store (0);
    silenceRemaining.store (0);
    startSender (
        [this] (juce::int64 position, const float* samples, int count)
        {
            if (onMonitorBlock)
                onMonitorBlock (position, samples, count);
        });
    monitoring.store (true);
    return true;
}

void PlayCaptureEngine::stopMonitor()
{
    monitoring.store (false);
    inputLevel.store (0.0f);
    // During a jam the sender belongs to the jam and must keep running.
    if (mode.load() != jam)
        stopSender();
}

// Needs stopSender first: replacing sender while its thread runs would destroy the thread object
// under it.
void PlayCaptureEngine::startSender (BlockSink sink)
{
    // Neither a jam nor the monitor is pushing: the audio thread leaves the FIFO alone meanwhile.
    const auto rate = currentDeviceRate();
    // Room for at least four seconds: 44100 Hz gives 176400, rounded up to 262144 samples, nearly
    // six seconds.
    captureFifo = std::make_unique<CaptureFifo> (juce::nextPowerOfTwo ((int) (4.0 * rate)));

    senderInputRate = rate;
    senderOutputRate = songRate > 0.0 ? songRate : 44100.0;
    senderResampler.prepare (senderInputRate, senderOutputRate, silenceBlock);
    totalSent = 0;
    senderSink = std::move (sink);

    // Started only after the rates, the resampler and the sink are set, since the thread works
    // with them without a lock.
    sender = std::make_unique<SenderThread> (*this);
    sender->startThread (juce::Thread::Priority::high);
}

void PlayCaptureEngine::stopSender()
{
    // With nothing to stop, the callback is not detached, which would interrupt the sound for no
    // reason.
    if (sender == nullptr && captureFifo == nullptr)
        return;

    if (sender != nullptr)
    {
        sender->signalThreadShouldExit();
        // Wakes a sender that is waiting for samples, so that it sees the exit request at once.
        sender->notify();
        // A send stuck on a stalled network returns once the socket gives up; the thread is never
        // killed, which would take the process with it.
        if (!sender->waitForThreadToExit (senderStopTimeoutMs))
            sender->waitForThreadToExit (-1);
    }

    const ScopedDetach detach (*this);
    captureFifo.reset();
    sender.reset(); // after the callback let go: it wakes the sender after every push
    // The thread has ended by now, so nothing can be inside the sink when it and its captures are
    // destroyed.
    senderSink = nullptr;
}

//==============================================================================
bool PlayCaptureEngine::loadInstrument (const juce::String& path, juce::String& error)
{
    // An instrument can be loaded with no device open; these values then stand in for the
    // device's.
    double rate = 44100.0;
    int block = minWorkBlockSize;
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        rate = device->getCurrentSampleRate();
        block = juce::jmax (device->getCurrentBufferSizeSamples(), minWorkBlockSize);
    }
    // Detached for the whole load, as it deletes the old plug-in before creating the new one. The
    // engine is silent meanwhile.
    const ScopedDetach detach (*this);
    return instrument.loadPlugin (path, rate, block, error);
}

void PlayCaptureEngine::unloadInstrument()
{
    {
        const ScopedDetach detach (*this);
        instrument.unload();
    }
    inputLevel.store (0.0f);
}
} // namespace corvala
