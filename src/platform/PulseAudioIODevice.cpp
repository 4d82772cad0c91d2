#include "platform/PulseAudioIODevice.h"

#include <utility>

#include <pulse/pulseaudio.h>

#include "platform/SharedAudioDeviceType.h"

namespace corvala::platform
{
namespace
{
constexpr int minBufferSize = 32;
constexpr int maxBufferSize = 8192;
constexpr int playbackBlocks = 3;           // playback buffer, in blocks: what the server holds ahead
constexpr double catchUpStageSeconds = 0.5; // output of a catch-up written at once, at most

bool isBad (pa_stream* stream)
{
    return stream != nullptr && pa_stream_get_state (stream) != PA_STREAM_READY;
}

bool isSettled (pa_stream* stream)
{
    if (stream == nullptr)
        return true;

    const auto state = pa_stream_get_state (stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD (state);
}

juce::BigInteger limitChannels (const juce::BigInteger& wanted, int available)
{
    auto result = wanted;
    result.setRange (available, juce::jmax (0, result.getHighestBit() + 1 - available), false);
    return result;
}
} // namespace

PulseAudioIODevice::PulseAudioIODevice (const juce::String& outputNameToUse, std::optional<PulseDeviceInfo> output,
                                        const juce::String& inputNameToUse, std::optional<PulseDeviceInfo> input)
    : juce::AudioIODevice (output ? outputNameToUse : inputNameToUse, sharedDeviceTypeName())
    , juce::Thread ("corvala-pulse-io")
    , pulse (PulseContext::getInstance())
    , outputName (output ? outputNameToUse : juce::String())
    , inputName (input ? inputNameToUse : juce::String())
    , outputInfo (std::move (output))
    , inputInfo (std::move (input))
{
}

PulseAudioIODevice::~PulseAudioIODevice()
{
    close();
}

juce::StringArray PulseAudioIODevice::getOutputChannelNames()
{
    return outputInfo ? outputInfo->channelNames : juce::StringArray();
}

juce::StringArray PulseAudioIODevice::getInputChannelNames()
{
    return inputInfo ? inputInfo->channelNames : juce::StringArray();
}

juce::Array<double> PulseAudioIODevice::getAvailableSampleRates()
{
    // The server converts to the device's own rate, so every common rate is offered.
    juce::Array<double> rates{ 8000.0,  11025.0, 16000.0, 22050.0,  32000.0, 44100.0,
                               48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const auto native = outputInfo ? outputInfo->sampleRate : inputInfo->sampleRate;
    rates.addIfNotAlreadyThere (native);
    std::sort (rates.begin(), rates.end());
    return rates;
}

juce::Array<int> PulseAudioIODevice::getAvailableBufferSizes()
{
    return { 32, 64, 128, 256, 480, 512, 960, 1024, 2048, 4096, 8192 };
}

double PulseAudioIODevice::getCurrentSampleRate()
{
    if (opened)
        return currentRate;

    return outputInfo ? outputInfo->sampleRate : inputInfo->sampleRate;
}

juce::String PulseAudioIODevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                       double sampleRate, int bufferSizeSamples)
{
    close();
    lastError = {};

    activeOutputs = outputInfo ? limitChannels (outputChannels, outputInfo->numChannels) : juce::BigInteger();
    activeInputs = inputInfo ? limitChannels (inputChannels, inputInfo->numChannels) : juce::BigInteger();

    if (activeOutputs.isZero() && activeInputs.isZero())
    {
        lastError = "No channels of this device are enabled.";
        return lastError;
    }

    currentRate = sampleRate > 0.0 ? sampleRate : getCurrentSampleRate();
    bufferSize =
        bufferSizeSamples > 0 ? juce::jlimit (minBufferSize, maxBufferSize, bufferSizeSamples) : defaultBufferSize;

    lastError = connectStreams (currentRate);

    if (lastError.isNotEmpty())
    {
        disconnectStreams();
        return lastError;
    }

    const auto numOut = activeOutputs.countNumberOfSetBits();
    const auto numIn = activeInputs.countNumberOfSetBits();
    outputBlock.setSize (numOut, bufferSize);
    inputBlock.setSize (numIn, bufferSize);
    outputBlock.clear();
    inputBlock.clear();
    stageCapacity = juce::jmax (1, juce::roundToInt (catchUpStageSeconds * currentRate) / bufferSize);
    stagedBlocks = 0;
    interleaved.calloc ((size_t) (stageCapacity * bufferSize) * (size_t) (outputInfo ? outputInfo->numChannels : 1));
    inputQueue.prepare (inputInfo ? inputInfo->numChannels : 1, bufferSize, currentRate);
    inputShift = 0;
    blockBacklog = 1;
    streamFailed = false;
    xruns = 0;

    opened = true;

    // Real-time scheduling keeps busy ordinary threads from starving playback; without the
    // permission for it the thread runs at the highest ordinary priority.
    // Default options: their fields differ between JUCE versions, their defaults do not matter here.
    if (!startRealtimeThread (juce::Thread::RealtimeOptions{}))
        startThread (juce::Thread::Priority::highest);
    return {};
}

juce::String PulseAudioIODevice::connectStreams (double rate)
{
    PulseContext::ScopedLock lock (pulse);
    auto* context = pulse.getConnectedContext();

    if (context == nullptr)
        return pulse.getLastError();

    juce::String error;
    framesWritten = framesRead = 0;
    lastSnapshotTime = 0;
    loopClock.reset (rate);

    if (outputInfo && !activeOutputs.isZero())
        if ((playback = createStream (*outputInfo, rate, true, error)) == nullptr)
            return error;

    if (inputInfo && !activeInputs.isZero())
        if ((record = createStream (*inputInfo, rate, false, error)) == nullptr)
            return error;

    // Streams still being set up when the wait ends have no buffer attributes to read below.
    if (!pulse.waitUntil ([this] { return isSettled (playback) && isSettled (record); },
                          PulseContext::streamSetupTimeoutMs))
        return "Could not open the device \"" + getName() + "\": the sound server does not answer.";

    for (auto* stream : { playback, record })
    {
        if (isBad (stream))
        {
            const auto code = pa_context_errno (context);
            return "Could not open the device \"" + getName() + "\"" +
                   (code != 0 ? ": " + juce::String::fromUTF8 (pa_strerror (code)) + "." : juce::String ("."));
        }
    }

    // An estimate from the buffers until the running streams have been measured.
    auto outputLatency = 0, inputLatency = 0;

    if (playback != nullptr)
    {
        const auto* attr = pa_stream_get_buffer_attr (playback);
        const auto frameBytes = pa_frame_size (pa_stream_get_sample_spec (playback));
        outputLatency =
            (int) (attr->tlength / frameBytes) + juce::roundToInt (deviceLatency (*outputInfo, true) * rate);
    }

    if (record != nullptr)
    {
        const auto* attr = pa_stream_get_buffer_attr (record);
        const auto frameBytes = pa_frame_size (pa_stream_get_sample_spec (record));
        inputLatency =
            (int) (attr->fragsize / frameBytes) + juce::roundToInt (deviceLatency (*inputInfo, false) * rate);
    }

    latency.reset (outputLatency, inputLatency);
    return {};
}

// The device's latency as configured for the stream just attached. The listing's figure was read
// while the device was idle, when it reports the most it could buffer (seconds on a null sink).
double PulseAudioIODevice::deviceLatency (const PulseDeviceInfo& info, bool isSink)
{
    auto seconds = 0.0;
    return pulse.queryConfiguredLatency (info.name, isSink, seconds) ? seconds : 0.0;
}

pa_stream* PulseAudioIODevice::createStream (const PulseDeviceInfo& info, double rate, bool forPlayback,
                                             juce::String& error)
{
    auto* context = pulse.getConnectedContext();

    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = (uint32_t) juce::roundToInt (rate);
    spec.channels = (uint8_t) info.numChannels;

    pa_channel_map map;
    pa_channel_map_init (&map);
    map.channels = (uint8_t) info.numChannels;

    for (int i = 0; i < info.numChannels; ++i)
        map.map[i] = (pa_channel_position_t) info.channelPositions[(size_t) i];

    if (!pa_sample_spec_valid (&spec) || !pa_channel_map_compatible (&map, &spec))
        pa_channel_map_init_extend (&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    auto* stream = pa_stream_new (context, forPlayback ? "Tambrel output" : "Tambrel input", &spec, &map);

    if (stream == nullptr)
    {
        error = "Could not open the device \"" + info.description +
                "\": " + juce::String::fromUTF8 (pa_strerror (pa_context_errno (context))) + ".";
        return nullptr;
    }

    pa_stream_set_state_callback (stream, onStreamState, this);

    const auto blockBytes = (uint32_t) (pa_frame_size (&spec) * (size_t) bufferSize);
    pa_buffer_attr attr;
    attr.maxlength = (uint32_t) -1;
    attr.prebuf = (uint32_t) -1;
    attr.fragsize = (uint32_t) -1;
    attr.tlength = (uint32_t) -1;
    attr.minreq = (uint32_t) -1;

    const auto flags = (pa_stream_flags_t) (PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    int result;

    if (forPlayback)
    {
        attr.tlength = blockBytes * (uint32_t) playbackBlocks;
        attr.minreq = blockBytes;
        // Without pre-buffering the server does not pause an empty stream: it plays silence and
        // drops the late frames when they come, so every frame keeps its time of play.
        attr.prebuf = 0;
        pa_stream_set_write_callback (stream, onStreamRequest, this);
        pa_stream_set_underflow_callback (stream, onUnderflow, this);
        result = pa_stream_connect_playback (stream, info.name.toRawUTF8(), &attr, flags, nullptr, nullptr);
    }
    else
    {
        attr.fragsize = blockBytes;
        pa_stream_set_read_callback (stream, onRecordReadable, this);
        result = pa_stream_connect_record (stream, info.name.toRawUTF8(), &attr, flags);
    }

    if (result < 0)
    {
        error = "Could not open the device \"" + info.description +
                "\": " + juce::String::fromUTF8 (pa_strerror (pa_context_errno (context))) + ".";
        pa_stream_set_state_callback (stream, nullptr, nullptr);
        pa_stream_unref (stream);
        return nullptr;
    }

    return stream;
}

void PulseAudioIODevice::disconnectStreams()
{
    PulseContext::ScopedLock lock (pulse);

    for (auto** stream : { &playback, &record })
    {
        if (*stream == nullptr)
            continue;

        pa_stream_set_state_callback (*stream, nullptr, nullptr);
        pa_stream_set_write_callback (*stream, nullptr, nullptr);
        pa_stream_set_read_callback (*stream, nullptr, nullptr);
        pa_stream_set_underflow_callback (*stream, nullptr, nullptr);

        if (*stream == playback && timingRequest != nullptr)
        {
            if (pa_operation_get_state (timingRequest) == PA_OPERATION_RUNNING)
                pa_operation_cancel (timingRequest);
            pa_operation_unref (std::exchange (timingRequest, nullptr));
        }

        if (PA_STREAM_IS_GOOD (pa_stream_get_state (*stream)))
            pa_stream_disconnect (*stream);

        pa_stream_unref (*stream);
        *stream = nullptr;
    }
}

void PulseAudioIODevice::close()
{
    stop();

    if (isThreadRunning())
    {
        signalThreadShouldExit();
        {
            PulseContext::ScopedLock lock (pulse);
            pulse.signal();
        }
        // The loop checks the exit flag under the mainloop lock before every wait, so it ends promptly.
        waitForThreadToExit (-1);
    }

    disconnectStreams();
    opened = false;
}

void PulseAudioIODevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (!opened || newCallback == nullptr || newCallback == callback)
        return;

    stop();
    newCallback->audioDeviceAboutToStart (this);

    {
        const juce::ScopedLock sl (callbackLock);
        callback = newCallback;
    }

    playing = true;
}

void PulseAudioIODevice::stop()
{
    juce::AudioIODeviceCallback* old = nullptr;

    {
        const juce::ScopedLock sl (callbackLock);
        std::swap (old, callback);
    }

    playing = false;

    if (old != nullptr)
        old->audioDeviceStopped();
}

bool PulseAudioIODevice::isPlaying()
{
    return playing.load();
}

void PulseAudioIODevice::run()
{
    while (!threadShouldExit())
    {
        if (!waitForBlock())
            break;

        const auto taken = takeInputBlock();
        inputShift = inputQueue.takeShift();
        latency.shiftInput (inputShift);
        measureLatency (taken);
        runCallback();

        if (playback != nullptr && !writeOutputBlock())
            break;
    }

    // Reported outside the mainloop lock: the callback's owner may react by touching the server.
    if (streamFailed)
        reportError ("The device \"" + getName() + "\" stopped working.");
}

bool PulseAudioIODevice::waitForBlock()
{
    PulseContext::ScopedLock lock (pulse);
    const auto needed =
        (size_t) bufferSize * (playback != nullptr ? pa_frame_size (pa_stream_get_sample_spec (playback)) : 0);

    for (;;)
    {
        if (threadShouldExit())
            return false;

        if (isBad (playback) || isBad (record))
        {
            streamFailed = true;
            return false;
        }

        drainRecordStream();

        // Blocks the playback stream asks for beyond those made but not written yet.
        const auto wanted =
            playback != nullptr ? (int) (pa_stream_writable_size (playback) / needed) - stagedBlocks : 0;

        if (playback != nullptr ? wanted > 0 : inputQueue.getNumQueued() >= bufferSize)
        {
            blockBacklog = playback != nullptr ? wanted : 1;
            readBlockLatency();
            return true;
        }

        pa_threaded_mainloop_wait (pulse.getMainloop());
    }
}

void PulseAudioIODevice::drainRecordStream()
{
    if (record == nullptr)
        return;

    const auto channels = inputInfo->numChannels;
    const auto frameBytes = sizeof (float) * (size_t) channels;

    while (pa_stream_readable_size (record) > 0)
    {
        const void* data = nullptr;
        size_t bytes = 0;

        if (pa_stream_peek (record, &data, &bytes) < 0 || bytes == 0)
            break;

        const auto frames = (int) (bytes / frameBytes);

        if (data != nullptr)
            inputQueue.store (static_cast<const float*> (data), frames);
        else
            inputQueue.store (nullptr, frames); // a hole in the recording: silence

        pa_stream_drop (record);
        framesRead += frames;
    }
}

bool PulseAudioIODevice::takeInputBlock()
{
    if (record == nullptr)
        return false;

    if (inputQueue.take (inputBlock, activeInputs))
        return true;

    if (inputQueue.hasStarted())
        ++xruns;

    return false;
}

// A new playback snapshot: how far the server had read and what the sink still held when it
// answered, placed on the I/O thread's clock. Another is asked for every block: the library's own
// requests thin out to one every 1.5 s, and a late snapshot misplaces playback. Lock held.
void PulseAudioIODevice::notePlaybackTiming (juce::int64 now)
{
    if (timingRequest == nullptr || pa_operation_get_state (timingRequest) != PA_OPERATION_RUNNING)
    {
        if (timingRequest != nullptr)
            pa_operation_unref (timingRequest);
        timingRequest = pa_stream_update_timing_info (playback, nullptr, nullptr);
    }

    const auto* timing = pa_stream_get_timing_info (playback);

    if (timing == nullptr || timing->read_index_corrupt || timing->read_index <= 0 || !timing->playing)
        return;

    // Without clocks shared with the server the stamp is the library's guess of half the round
    // trip; the answer's arrival is the latest the index can have been read.
    const auto taken =
        pa_timeval_load (&timing->timestamp) + (timing->synchronized_clocks ? 0 : timing->transport_usec);

    if (taken == lastSnapshotTime)
        return;

    lastSnapshotTime = taken;
    timeval wallClock;
    pa_gettimeofday (&wallClock);
    const auto age = (juce::int64) pa_timeval_load (&wallClock) - (juce::int64) taken;
    const auto frameBytes = (juce::int64) pa_frame_size (pa_stream_get_sample_spec (playback));
    loopClock.addPlaybackSnapshot (timing->read_index / frameBytes, (double) timing->sink_usec * currentRate / 1.0e6,
                                   now - age);
}

// Record frames came in: all that is readable now had been captured by now. Lock held.
void PulseAudioIODevice::noteRecordArrival()
{
    const auto frameBytes = sizeof (float) * (size_t) inputInfo->numChannels;
    const auto readable = (juce::int64) (pa_stream_readable_size (record) / frameBytes);
    loopClock.addCaptureArrival (framesRead + readable, (juce::int64) pa_rtclock_now());
}

// Both halves of the loop at one instant: a frame written now (after the blocks still staged)
// is heard when playback reaches it; the block's first input frame was captured as many frames
// ago as have been captured since. A late thread reads both ends as late. Lock held.
void PulseAudioIODevice::readBlockLatency()
{
    const auto now = (juce::int64) pa_rtclock_now();
    blockOutputLatency = blockInputLatency = -1;

    if (playback != nullptr)
    {
        notePlaybackTiming (now);

        if (loopClock.knowsPlayback())
        {
            const auto ahead =
                (double) (framesWritten + (juce::int64) stagedBlocks * bufferSize) - loopClock.getPlayedFrames (now);

            if (ahead >= 0.0)
                blockOutputLatency = juce::roundToInt (ahead);
        }
    }

    if (record != nullptr && loopClock.knowsCapture())
    {
        const auto firstFrame = framesRead - inputQueue.getNumQueued();
        blockInputLatency = juce::roundToInt (loopClock.getCapturedFrames (now) - (double) firstFrame);
    }
}

// The loop depends on how the record fragments fell against the playback requests when the
// streams started, so it differs from start to start: it is measured, not assumed. Only blocks
// of the streams' steady relation count: during a catch-up the queue holds a backlog, and
// output behind after an underrun is dropped, not played.
void PulseAudioIODevice::measureLatency (bool inputTaken)
{
    const auto hasOutput = playback != nullptr, hasInput = record != nullptr;
    const auto catchingUp = blockBacklog > 1 || stagedBlocks > 0;

    if ((hasOutput && (blockOutputLatency < 0 || catchingUp)) || (hasInput && (!inputTaken || blockInputLatency < 0)))
        return; // not running steadily, or a block of missing input

    latency.addBlock (hasOutput ? blockOutputLatency : 0, hasInput ? blockInputLatency : 0);
}

void PulseAudioIODevice::runCallback()
{
    const juce::ScopedLock sl (callbackLock);

    if (callback == nullptr)
    {
        outputBlock.clear();
        return;
    }

    callback->audioDeviceIOCallbackWithContext (inputBlock.getArrayOfReadPointers(), inputBlock.getNumChannels(),
                                                outputBlock.getArrayOfWritePointers(), outputBlock.getNumChannels(),
                                                bufferSize, {});
}

// The blocks of a catch-up (the stream asks for several at once after a stall) go out in one
// write: frames that come late make the server rewind, and each rewind of a stream it converts
// to the device's rate can move the stream by a sample.
bool PulseAudioIODevice::writeOutputBlock()
{
    const auto channels = outputInfo->numChannels;
    auto* stage = interleaved.get() + (size_t) (stagedBlocks * bufferSize) * (size_t) channels;

    for (int c = 0, k = 0; c < channels; ++c)
    {
        const auto* source = activeOutputs[c] ? outputBlock.getReadPointer (k++) : nullptr;

        for (int i = 0; i < bufferSize; ++i)
            stage[(size_t) i * (size_t) channels + (size_t) c] = source != nullptr ? source[i] : 0.0f;
    }

    if (++stagedBlocks < stageCapacity && blockBacklog > 1)
        return true;

    PulseContext::ScopedLock lock (pulse);
    const auto bytes = sizeof (float) * (size_t) channels * (size_t) (stagedBlocks * bufferSize);
    framesWritten += (juce::int64) stagedBlocks * bufferSize;
    stagedBlocks = 0;

    if (pa_stream_write (playback, interleaved.get(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        streamFailed = true;

    return !streamFailed;
}

void PulseAudioIODevice::reportError (const juce::String& message)
{
    const juce::ScopedLock sl (callbackLock);

    if (callback != nullptr)
        callback->audioDeviceError (message);
}

void PulseAudioIODevice::onStreamState (pa_stream*, void* userdata)
{
    static_cast<PulseAudioIODevice*> (userdata)->pulse.signal();
}

void PulseAudioIODevice::onStreamRequest (pa_stream*, size_t, void* userdata)
{
    static_cast<PulseAudioIODevice*> (userdata)->pulse.signal();
}

void PulseAudioIODevice::onRecordReadable (pa_stream*, size_t, void* userdata)
{
    auto* device = static_cast<PulseAudioIODevice*> (userdata);
    device->noteRecordArrival();
    device->pulse.signal();
}

void PulseAudioIODevice::onUnderflow (pa_stream*, void* userdata)
{
    ++static_cast<PulseAudioIODevice*> (userdata)->xruns;
}
} // namespace corvala::platform
