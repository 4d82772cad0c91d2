// The stream output end to end on a private PulseAudio daemon: 20 s of a 1 kHz tone at 44.1 kHz
// pushed in engine-sized blocks from a clocked thread into "CABLE Input", recorded from
// "CABLE Output" in this process. Every half second the tone carries a short loud marker; the
// time from the marker's push to its arrival in the recording is the stream's added latency.
// Prints the device's underruns, the silent gaps in the recording and the latency.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include <juce_events/juce_events.h>

#include "platform/SharedAudioDeviceType.h"
#include "stream/StreamOutput.h"
#include "support/PulseTestServer.h"
#include "support/StreamPusher.h"
#include "support/TestEnvironment.h"

namespace
{
constexpr double rate = 44100.0;
constexpr int engineBlock = 512;
constexpr int recorderBlock = 128;
constexpr double toneHz = 1000.0, toneLevel = 0.3, markerLevel = 0.9;
constexpr int seconds = 20;
// The cast applies to rate alone, so these are whole-frame sums: 132300 frames of silence, a
// marker every 22050 frames, and 220 frames, about 5 ms, per marker.
constexpr auto silentFrames = (juce::int64) rate * 3; // the null sink's start-up
constexpr auto markerEvery = (juce::int64) rate / 2;
constexpr auto markerFrames = (juce::int64) rate / 200;
constexpr int numMarkers = seconds * 2;

// Depends on the frame number alone, so the tone runs on without a jump across block borders. A
// marker starts after a whole number of cycles, 500 per half second, so only the level changes
// there and the sine begins at zero.
float signalAt (juce::int64 frame)
{
    if (frame < silentFrames)
        return 0.0f;

    const auto t = frame - silentFrames;
    const auto level = t % markerEvery < markerFrames ? markerLevel : toneLevel;
    return (float) (level * std::sin (juce::MathConstants<double>::twoPi * toneHz * (double) t / rate));
}

/** Records the cable's other end and notes when each marker arrives. */
class CableRecorder final : public juce::AudioIODeviceCallback
{
public:
    // Room for 28 s is set aside here, so the audio callback never has to allocate.
    CableRecorder() : recorded ((size_t) (rate * (seconds + 8))), arrivals ((size_t) numMarkers, 0.0) {}

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const*, int, int n,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        if (numInputs < 1 || inputs[0] == nullptr)
            return;

        // One clock reading serves the whole block and is taken as the time of its last sample.
        // Earlier samples are dated back from it: in a block of 128, the first one lies 127
        // samples or 2.9 ms before.
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const auto* in = inputs[0];

        for (int i = 0; i < n; ++i)
        {
            // The limit lies between the tone's peak of 0.3 and the marker's 0.9, so the plain
            // tone does not reach it.
            const auto loud = std::abs (in[i]) > 0.6f;

            // A marker begins where the signal turns loud after a quiet stretch of a tenth of a second.
            if (loud && sinceLoud > (int) rate / 10 && markersSeen < numMarkers)
                arrivals[(size_t) markersSeen++] = now - 1000.0 * (n - 1 - i) / rate;

            // Inside a marker the sine drops below the limit between peaks, but only for some
            // samples, far fewer than the 4410 needed. One marker is therefore counted once, while
            // the next follows after more than 21000 quiet samples.
            sinceLoud = loud ? 0 : sinceLoud + 1;
        }

        // Once the buffer is full the count is 0 and further input is dropped from the recording,
        // though markers are still looked for.
        const auto count = juce::jmin (n, (int) recorded.size() - recordedCount);
        std::copy (in, in + count, recorded.begin() + recordedCount);
        recordedCount += count;
    }

    std::vector<float> recorded;
    int recordedCount = 0;
    std::vector<double> arrivals;
    int markersSeen = 0;
    int sinceLoud = 0;
};

/** The number of silent gaps longer than a millisecond inside the tone, and the longest in ms. */
std::pair<int, double> findGaps (const std::vector<float>& samples, int count)
{
    // The first and last samples above a quarter of the tone's level bound the search, so the
    // silence before and after the tone is no gap. If there are none, last stays -1, the second
    // loop does not run and the result is 0 gaps.
    int first = -1, last = -1;

    for (int i = 0; i < count; ++i)
    {
        if (std::abs (samples[(size_t) i]) > (float) toneLevel / 4)
        {
            first = first < 0 ? i : first;
            last = i;
        }
    }

    int gaps = 0, run = 0, longest = 0;

    for (int i = juce::jmax (0, first); i <= last; ++i)
    {
        // A 1 kHz sine at this rate moves about 0.04 per sample near zero, so it does not stay
        // below 0.015 for two samples running.
        run = std::abs (samples[(size_t) i]) < (float) toneLevel * 0.05f ? run + 1 : 0;
        // Counts a gap at the moment its run reaches 44 samples, so a longer one still counts
        // once. A run of 441 samples adds one gap and makes the longest 10 ms.
        gaps += run == (int) rate / 1000 ? 1 : 0;
        longest = juce::jmax (longest, run);
    }

    return { gaps, 1000.0 * longest / rate };
}

// Picks the nearest rank from a sorted copy. Of 40 values, 0.95 gives 37.05 and so index 37, and
// 1.0 gives the largest. The list must not be empty, which run checks before calling.
double percentile (std::vector<double> values, double p)
{
    std::sort (values.begin(), values.end());
    return values[(size_t) juce::jlimit (0, (int) values.size() - 1,
                                         (int) std::lround (p * (double) (values.size() - 1)))];
}

int run()
{
    // Declared first and so destroyed last, after the recorder's device manager and the stream
    // output that use the daemon.
    tambrel::test::PrivatePulseServer server;

    if (!server.isRunning())
    {
        std::fprintf (stderr, "the private PulseAudio daemon did not start\n");
        return 1;
    }

    juce::AudioDeviceManager recorderManager;
    corvala::platform::addSharedDeviceType (recorderManager);
    recorderManager.setCurrentAudioDeviceType (corvala::platform::sharedDeviceTypeName(), false);
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = "CABLE Output";
    setup.sampleRate = rate;
    setup.bufferSize = recorderBlock;
    CableRecorder recorder;

    if (const auto error = recorderManager.initialise (1, 0, nullptr, false, {}, &setup); error.isNotEmpty())
    {
        std::fprintf (stderr, "recorder: %s\n", error.toRawUTF8());
        return 1;
    }

    corvala::StreamOutput output;
    juce::String error;

    if (!output.open ("CABLE Input", {}, error))
    {
        std::fprintf (stderr, "stream output: %s\n", error.toRawUTF8());
        return 1;
    }

    auto* device = output.getDeviceManager().getCurrentAudioDevice();
    std::vector<double> pushes ((size_t) numMarkers, 0.0);
    tambrel::test::StreamPusher pusher (output, rate, engineBlock, silentFrames + (juce::int64) rate * seconds,
                                        signalAt);
    // The push time of the whole block is stored for a marker that starts anywhere in it. Markers
    // are numbered by frame, so frame 132300 is marker 0 and frame 154350 is marker 1.
    pusher.onBlockPushed = [&pushes] (juce::int64 first, int count, double atMs)
    {
        for (auto frame = first; frame < first + count; ++frame)
            if (frame >= silentFrames && (frame - silentFrames) % markerEvery == 0)
                if (const auto m = (frame - silentFrames) / markerEvery; m < numMarkers)
                    pushes[(size_t) m] = atMs;
    };

    // The recorder listens before the first block is pushed, so the start of the signal is not
    // missed.
    recorderManager.addAudioCallback (&recorder);
    pusher.begin();
    // Allows 33 s for 23 s of signal. The extra second afterwards gives the last blocks time to
    // come through the cable.
    tambrel::test::pumpUntil ([&] { return pusher.isDone(); }, (int) (silentFrames / rate + seconds + 10) * 1000);
    tambrel::test::pumpFor (1000);
    // Once the callback is removed it no longer runs, so the recorder's fields can be read from
    // this thread without a lock.
    recorderManager.removeAudioCallback (&recorder);
    // The device belongs to the stream output's manager, so its figures are read before the output
    // is closed.
    const auto underruns = device->getXRunCount();
    const auto deviceRate = device->getCurrentSampleRate();
    const auto deviceBlock = device->getCurrentBufferSizeSamples();
    const auto deviceLatencyMs = 1000.0 * device->getOutputLatencyInSamples() / deviceRate;
    output.close();

    std::vector<double> latencies;

    // Pairs arrivals with pushes by their order: the m-th loud burst heard is taken to be marker
    // m.
    for (int m = 0; m < recorder.markersSeen; ++m)
        latencies.push_back (recorder.arrivals[(size_t) m] - pushes[(size_t) m]);

    const auto [gaps, longestGapMs] = findGaps (recorder.recorded, recorder.recordedCount);

    std::printf ("stream output into the PulseAudio cable: %d s of tone at %.0f Hz in %d-frame blocks, device "
                 "%.0f Hz, %d-frame blocks\n",
                 seconds, rate, engineBlock, deviceRate, deviceBlock);
    std::printf ("underruns reported by the device: %d\n", underruns);
    std::printf ("silent gaps over 1 ms in the cable: %d (longest %.1f ms)\n", gaps, longestGapMs);
    std::printf ("device output latency as reported: %.1f ms\n", deviceLatencyMs);

    if (latencies.empty())
    {
        std::printf ("no marker arrived in the cable\n");
        return 1;
    }

    std::printf ("push to cable latency over %d markers (recorder block of %d frames included): median %.1f ms, "
                 "95th percentile %.1f ms, max %.1f ms\n",
                 (int) latencies.size(), recorderBlock, percentile (latencies, 0.5), percentile (latencies, 0.95),
                 percentile (latencies, 1.0));
    return 0;
}
} // namespace

int main()
{
    // The scope below ends JUCE before the isolated home is removed, and the result is kept
    // outside it to become the exit code.
    tambrel::test::isolateHome();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = run();
    }
    tambrel::test::removeIsolatedHome();
    return result;
}
