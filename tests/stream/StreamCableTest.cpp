#include <atomic>
#include <chrono>
#include <cmath>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "stream/AudioDeviceNames.h"
#include "stream/StreamOutput.h"
#include "support/PulseRecorder.h"
#include "support/PulseTestServer.h"
#include "support/StreamPusher.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
constexpr double sourceRate = 44100.0;
constexpr int engineBlock = 512;
constexpr double toneHz = 1000.0, amplitude = 0.5;
constexpr int seconds = 20;
constexpr int recordRate = 48000;

/** The summary check_cable_tone.py prints for a recording, or a void var when it failed. */
juce::var checkTone (const juce::File& recording)
{
    const auto script = juce::File (TAMBREL_SOURCE_DIR).getChildFile ("tests/stream/check_cable_tone.py");
    juce::String output;

    if (runCommand ("/usr/bin/python3 " + script.getFullPathName().quoted() + " " +
                        recording.getFullPathName().quoted() + " " + juce::String (recordRate) + " 2 " +
                        juce::String (amplitude) + " 2>&1",
                    &output) != 0)
    {
        ADD_FAILURE() << output;
        return {};
    }

    return juce::JSON::parse (output);
}

/** Writes a tone of hz at recordRate into a raw stereo file, with runs of silence: where a late
    source let the device play silence and the tone goes on after it (inserted), or where frames
    were lost and the tone goes on in its own time (replacing). */
juce::File writeToneWithGaps (const juce::File& file, double hz, bool inserted,
                              const std::vector<std::pair<int, int>>& gaps)
{
    constexpr int toneFrames = (int) (2.06 * recordRate), lead = recordRate / 10;
    std::vector<float> frames;
    int toneFrame = 0;
    const auto append = [&frames] (float v) { frames.insert (frames.end(), { v, v }); };

    for (int i = 0; i < lead; ++i)
        append (0.0f);

    for (size_t next = 0; toneFrame < toneFrames;)
    {
        if (next < gaps.size() && toneFrame == gaps[next].first)
        {
            for (int i = 0; i < gaps[next].second; ++i)
                append (0.0f);

            toneFrame += inserted ? 0 : gaps[next].second;
            ++next;
            continue;
        }

        append ((float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * hz * toneFrame / recordRate)));
        ++toneFrame;
    }

    for (int i = 0; i < lead; ++i)
        append (0.0f);

    file.replaceWithData (frames.data(), frames.size() * sizeof (float));
    return file;
}
/** A second callback on the cable's device: it adds nothing, and once asked it holds the device's
    thread for a while, as a machine that does not run the audio thread in time would. */
class StallingCallback final : public juce::AudioIODeviceCallback
{
public:
    std::atomic<int> stallMs{ 0 };

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::clear (outputs[c], numSamples);

        if (const auto ms = stallMs.exchange (0); ms > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (ms));
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

/** What holds up the stream for a while, two seconds into the tone. */
enum class Stall
{
    none,
    source,     // the engine's audio thread: the feed runs dry, the device plays on
    cableWriter // the cable's device thread: the sound server runs dry
};

struct CableCase
{
    const char* name;
    int seconds;
    Stall stall;
};

void PrintTo (const CableCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamOutputCable : public ::testing::TestWithParam<CableCase>
{
};
} // namespace

TEST_P (StreamOutputCable, CarriesToneIntoTheCable)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a real-time check of gaps does not run under ThreadSanitizer";
#endif
    const auto& param = GetParam();
    const auto seconds = param.seconds;
    PrivatePulseServer server; // its own cable: nothing else plays into it meanwhile

    if (!server.isRunning())
        GTEST_SKIP() << "The private PulseAudio daemon did not start.";

    EXPECT_TRUE (listOutputDeviceNames().contains ("CABLE Input"));
    EXPECT_TRUE (listInputDeviceNames().contains ("CABLE Output"));

    // Recorded at another rate than the source's, as a chat service would.
    const auto recording = makeTempFolder ("cable").getChildFile ("cable.raw");
    PulseRecorder recorder;
    juce::String error;
    ASSERT_TRUE (recorder.start ("cable_out", recordRate, 2, recording, error)) << error;

    StreamOutput output;
    ASSERT_TRUE (output.open ("CABLE Input", {}, error)) << error;
    EXPECT_EQ (output.getDeviceName(), "CABLE Input");
    StallingCallback writerStall;
    output.getDeviceManager().addAudioCallback (&writerStall);

    // The engine runs before the song starts: a null sink takes up to two seconds to start
    // consuming, and what piles up meanwhile is cut by the drift guard.
    constexpr auto silentFrames = (juce::int64) sourceRate * 3;
    StreamPusher pusher (output, sourceRate, engineBlock, silentFrames + (juce::int64) sourceRate * seconds,
                         [] (juce::int64 frame)
                         {
                             if (frame < silentFrames)
                                 return 0.0f;

                             return (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * toneHz *
                                                                   (double) (frame - silentFrames) / sourceRate));
                         });

    constexpr auto stallAt = silentFrames + (juce::int64) sourceRate * 2;
    // Under the half second over which the drift guard cuts a backlog: after a stall the feed holds
    // the frames the source pushed at once.
    constexpr int stallMs = 450;
    pusher.onBlockPushed = [&] (juce::int64 firstFrame, int numFrames, double)
    {
        if (firstFrame > stallAt || firstFrame + numFrames <= stallAt)
            return;

        if (param.stall == Stall::source)
            juce::Thread::sleep (stallMs);
        else if (param.stall == Stall::cableWriter)
            writerStall.stallMs = stallMs;
    };
    pusher.begin();
    ASSERT_TRUE (pumpUntil ([&] { return pusher.isDone(); }, (seconds + 10) * 1000));

    // Let the tail reach the cable before the recorder stops.
    pumpFor (500);
    auto* device = output.getDeviceManager().getCurrentAudioDevice();
    const auto underruns = device != nullptr ? device->getXRunCount() : -1;
    recorder.stop();
    output.getDeviceManager().removeAudioCallback (&writerStall);
    output.close();

    const auto tone = checkTone (recording);
    ASSERT_TRUE ((bool) tone["found"]) << juce::JSON::toString (tone, true);
    const auto summary = juce::JSON::toString (tone, true) + "\nunderruns " + juce::String (underruns);

    EXPECT_NEAR ((double) tone["frequency"], toneHz, 0.5) << summary;
    EXPECT_NEAR ((double) tone["levelDb"], 0.0, 0.5) << summary;
    EXPECT_LT ((double) tone["channelDifference"], 1.0e-3) << summary;

    // Nothing lost, nothing repeated: the cable carries as much tone as was pushed, plus the
    // silence of any gap.
    EXPECT_GE ((double) tone["toneSeconds"], seconds - 0.02) << summary;
    EXPECT_LE ((double) tone["toneSeconds"], seconds + 0.02 + (double) tone["gapSeconds"]) << summary;

    switch (param.stall)
    {
        case Stall::none:
            // Gaps: the stream output makes none of its own. When the device reports underruns,
            // the machine did not run the audio threads in time (a busy virtual machine stalls
            // even real-time threads beyond the server's buffer), and those gaps are not the
            // stream output's.
            if (underruns == 0)
                EXPECT_LE ((double) tone["longestGapMs"], 5.0) << summary;
            else
                RecordProperty ("deviceUnderruns", underruns);
            break;

        case Stall::source:
            // The device plays on while the source is late: what the feed still held plays first,
            // then the rest of the stall is a gap, and the late frames follow it (the backlog stays
            // under half a second, so the drift guard keeps it). Without an underrun of the
            // device's own (a busy machine can cause one anyway), that gap is all there is.
            if (underruns == 0)
            {
                EXPECT_LE ((double) tone["longestGapMs"], stallMs + 20.0) << summary;
                EXPECT_GE ((double) tone["toneSeconds"], seconds + (double) tone["gapSeconds"] - 0.02) << summary;
            }
            else
                RecordProperty ("deviceUnderruns", underruns);
            break;

        case Stall::cableWriter:
            // The server plays silence in time and drops the frames that come late: the device
            // tells of the underrun.
            EXPECT_GT (underruns, 0) << summary;
            EXPECT_GT ((double) tone["longestGapMs"], stallMs - 50.0) << summary;
            break;
    }
}

INSTANTIATE_TEST_SUITE_P (Stalls, StreamOutputCable,
                          ::testing::Values (CableCase{ "steady", 20, Stall::none },
                                             CableCase{ "sourceStalls", 6, Stall::source },
                                             CableCase{ "cableWriterStalls", 6, Stall::cableWriter }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (CableToneCheck, MeasuresTheFrequencyBetweenGaps)
{
    // Nine gaps of 1.6 to 9.6 ms in two seconds of tone, as a loaded machine left in a capture.
    const std::vector<std::pair<int, int>> gaps{ { 4149, 79 },   { 29116, 119 }, { 46482, 459 },
                                                 { 50892, 136 }, { 61795, 320 }, { 65639, 360 },
                                                 { 78373, 153 }, { 78653, 172 }, { 94937, 233 } };
    // Silences of a few samples: too short to count as gaps, each with a crossing into it.
    const std::vector<std::pair<int, int>> blips{ { 20011, 2 }, { 40023, 3 }, { 60037, 4 } };
    struct Case
    {
        const char* name;
        double hz;
        bool inserted;
        std::vector<std::pair<int, int>> gaps;
        int gapsOver1Ms;
    };
    const Case cases[] = {
        { "silence inserted by a late source", toneHz, true, gaps, 9 },
        { "silence in place of lost frames", toneHz, false, gaps, 9 },
        { "short silences inserted", toneHz, true, blips, 0 },
        { "a mistuned tone without gaps", toneHz + 0.7, true, {}, 0 },
        { "a mistuned tone with inserted gaps", toneHz - 0.7, true, gaps, 9 },
    };
    const auto folder = makeTempFolder ("tonecheck");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto tone = checkTone (writeToneWithGaps (folder.getChildFile ("tone.raw"), c.hz, c.inserted, c.gaps));
        ASSERT_TRUE ((bool) tone["found"]);
        const auto text = juce::JSON::toString (tone, true);
        EXPECT_NEAR ((double) tone["frequency"], c.hz, 0.02) << text;
        EXPECT_EQ ((int) tone["gapsOver1Ms"], c.gapsOver1Ms) << text;
        EXPECT_NEAR ((double) tone["levelDb"], 0.0, 0.05) << text;
    }
}
