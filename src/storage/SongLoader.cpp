#include "storage/SongLoader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

namespace corvala::songloader
{
namespace
{
// Long files are read and resampled in slices so that shutdown can interrupt a decode promptly.
constexpr int sliceSamples = 1 << 16;

using StopCheck = std::function<bool()>;

std::atomic<bool> stopped{ false };

/** What one decodeAsync call shares between its jobs. */
struct SharedState
{
    std::vector<StemRequest> requests;
    std::shared_ptr<Result> result;
    Callback onDone;
    std::mutex lock;
    std::atomic<int> jobsLeft{ 0 };
};

/** The decoding pool and the format manager its jobs read with. Created on first use and destroyed
    only by shutdown(), never during static destruction, where running decodes would be killed. */
struct Decoder
{
    Decoder() : pool (juce::jmax (juce::SystemStats::getNumCpus() - 1, 2)) { formats.registerBasicFormats(); }

    ~Decoder()
    {
        // Jobs poll shouldExit() between slices, so this wait ends well before the pool would resort to
        // killing threads.
        pool.removeAllJobs (true, 60000);
    }

    juce::AudioFormatManager formats;
    juce::ThreadPool pool; // declared last: destroyed (and joined) before the formats its jobs use
};

std::mutex decoderLock;
Decoder* decoder = nullptr; // owned; deliberately not a static object, see Decoder

Decoder* getDecoder()
{
    const std::lock_guard<std::mutex> guard (decoderLock);
    if (stopped.load())
        return nullptr;
    if (decoder == nullptr)
        decoder = new Decoder();
    return decoder;
}

void post (Callback onDone, std::shared_ptr<Result> result)
{
    // A result still queued when the loader shuts down is dropped: its receivers are going away.
    juce::MessageManager::callAsync (
        [onDone = std::move (onDone), result = std::move (result)]
        {
            if (!stopped.load())
                onDone (result);
        });
}

// AudioBuffer does not report a failed allocation (it would write through a null pointer), so sizes
// are checked against the cap and the memory is probed before the buffer takes it.
bool allocate (juce::AudioBuffer<float>& buffer, int channels, juce::int64 samples)
{
    if (samples < 0 || samples > maxStemSamples)
        return false;

    const auto bytes = (size_t) channels * (size_t) samples * sizeof (float) + 4096;
    if (void* probe = std::malloc (bytes))
        std::free (probe);
    else
        return false;

    buffer.setSize (channels, (int) samples, false, false, false);
    return true;
}

bool readWhole (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer, const StopCheck& shouldStop)
{
    const auto length = buffer.getNumSamples();
    const bool stereo = buffer.getNumChannels() > 1;
    for (int position = 0; position < length; position += sliceSamples)
    {
        if (shouldStop())
            return false;
        const auto count = juce::jmin (sliceSamples, length - position);
        if (!reader.read (&buffer, position, count, position, true, stereo))
            return false;
    }
    return true;
}

// Slices are read into a small window and resampled from there, so a stem never holds its whole
// decoded source in memory beside the result: half the memory, and the window stays in cache.
// The interpolators see the same samples in the same order as over one whole buffer.
bool readResampled (juce::AudioFormatReader& reader, double ratio, juce::AudioBuffer<float>& output,
                    const StopCheck& shouldStop)
{
    const auto channels = output.getNumChannels();
    const auto length = reader.lengthInSamples;
    const auto outputLength = output.getNumSamples();
    const bool stereo = channels > 1;

    // Input left over after a pass is at most 2 x ratio + 3 samples; the window keeps room for it.
    const auto leftoverRoom = 2 * (int) std::ceil (ratio) + 8;
    juce::AudioBuffer<float> window (channels, sliceSamples + leftoverRoom);
    std::vector<juce::LagrangeInterpolator> interpolators ((size_t) channels);
    for (auto& interpolator : interpolators)
        interpolator.reset();

    juce::int64 readPosition = 0;
    int held = 0;
    int produced = 0;
    while (produced < outputLength)
    {
        if (shouldStop())
            return false;

        const auto toRead = (int) juce::jmin ((juce::int64) sliceSamples, length - readPosition);
        if (toRead > 0 && !reader.read (&window, held, toRead, readPosition, true, stereo))
            return false;
        readPosition += toRead;
        held += toRead;

        // Until the end, produce only what the held input surely covers; at the end, the rest.
        const auto covered = (int) std::floor ((double) (held - 2) / ratio);
        const auto count =
            readPosition >= length ? outputLength - produced : juce::jlimit (0, outputLength - produced, covered);
        int consumed = 0;
        for (int channel = 0; channel < channels; ++channel)
            consumed = interpolators[(size_t) channel].process (ratio, window.getReadPointer (channel),
                                                                output.getWritePointer (channel, produced), count);
        produced += count;

        held -= consumed;
        for (int channel = 0; channel < channels; ++channel)
            std::memmove (window.getWritePointer (channel), window.getReadPointer (channel, consumed),
                          (size_t) held * sizeof (float));
    }
    return true;
}

// Decodes one stem into audio at targetRate; returns false when the stem can't be read.
bool decodeStem (const StemRequest& request, double targetRate, juce::AudioFormatManager& formats,
                 juce::AudioBuffer<float>& audio, const StopCheck& shouldStop)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (request.file));
    if (reader == nullptr || !isAcceptableStemFormat (*reader))
        return false;

    const auto channels = juce::jmin ((int) reader->numChannels, 2);
    const auto length = reader->lengthInSamples;

    if (juce::approximatelyEqual (reader->sampleRate, targetRate))
        return allocate (audio, channels, length) && readWhole (*reader, audio, shouldStop);

    // With this length the interpolator never reads past the decoded samples. A device rate outside
    // what the format rule plans for may still ask too much.
    const auto ratio = reader->sampleRate / targetRate;
    const auto newLength = std::floor ((double) length / ratio);
    if (!(newLength >= 0.0 && newLength <= (double) maxStemSamples) || !(ratio <= maxStemRateRatio))
        return false;

    return allocate (audio, channels, (juce::int64) newLength) && readResampled (*reader, ratio, audio, shouldStop);
}

void completeCall (SharedState& state)
{
    auto& result = *state.result;
    result.ok = result.error.isEmpty();
    result.lengthInSamples = 0;
    for (const auto& stem : result.stems)
        result.lengthInSamples = juce::jmax (result.lengthInSamples, (juce::int64) stem.audio.getNumSamples());
    if (!result.ok)
        result.stems.clear();

    // After shutdown nobody is left to receive it.
    if (!stopped.load())
        post (std::move (state.onDone), state.result);
}

class StemJob : public juce::ThreadPoolJob
{
public:
    StemJob (std::shared_ptr<SharedState> sharedState, size_t stemIndex, juce::AudioFormatManager& formatManager)
        : juce::ThreadPoolJob ("corvala-stem")
        , state (std::move (sharedState))
        , index (stemIndex)
        , formats (formatManager)
    {
    }

    JobStatus runJob() override
    {
        const auto& request = state->requests[index];
        DecodedStem stem{ request.name, request.gainDb, request.mute, {} };
        bool decoded = false;
        try
        {
            decoded =
                decodeStem (request, state->result->sampleRate, formats, stem.audio, [this] { return shouldExit(); });
        }
        catch (const std::exception&)
        {
            // Anything thrown here (an allocation inside a codec) is this stem's failure, not the pool's.
            decoded = false;
        }
        finish (std::move (stem), decoded, !decoded && !shouldExit());
        return jobHasFinished;
    }

private:
    /** unreadable: the file failed, not the decode being stopped. */
    void finish (DecodedStem&& stem, bool decoded, bool unreadable)
    {
        {
            const std::lock_guard<std::mutex> guard (state->lock);
            auto& result = *state->result;
            if (unreadable)
                result.unreadable.insert (std::upper_bound (result.unreadable.begin(), result.unreadable.end(), index),
                                          index);
            if (decoded)
                result.stems[index] = std::move (stem);
            else if (result.error.isEmpty())
                result.error = "Can't read stem: " + state->requests[index].name;
        }

        if (--state->jobsLeft == 0)
            completeCall (*state);
    }

    std::shared_ptr<SharedState> state;
    size_t index;
    juce::AudioFormatManager& formats;
};
} // namespace

void decodeAsync (std::vector<StemRequest> requests, double sampleRate, Callback onDone)
{
    jassert (onDone != nullptr);
    auto* pool = getDecoder();
    if (pool == nullptr)
        return;

    auto result = std::make_shared<Result>();
    result->sampleRate = sampleRate;

    if (requests.empty() || !(sampleRate > 0.0))
    {
        result->error = requests.empty() ? "The song has no stems." : "No audio device active.";
        post (std::move (onDone), std::move (result));
        return;
    }

    auto state = std::make_shared<SharedState>();
    state->requests = std::move (requests);
    state->result = result;
    state->onDone = std::move (onDone);
    state->jobsLeft = (int) state->requests.size();
    result->stems.resize (state->requests.size());

    for (size_t i = 0; i < state->requests.size(); ++i)
        pool->pool.addJob (new StemJob (state, i, pool->formats), true);
}

void shutdown()
{
    std::unique_ptr<Decoder> doomed;
    {
        const std::lock_guard<std::mutex> guard (decoderLock);
        stopped = true;
        doomed.reset (decoder);
        decoder = nullptr;
    }
}
} // namespace corvala::songloader
