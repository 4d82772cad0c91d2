#include <cmath>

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
} // namespace

TEST (StreamOutputCable, CarriesTwentySecondsOfToneIntoTheCable)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a real-time check of gaps does not run under ThreadSanitizer";
#endif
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
    pusher.begin();
    ASSERT_TRUE (pumpUntil ([&] { return pusher.isDone(); }, (seconds + 10) * 1000));

    // Let the tail reach the cable before the recorder stops.
    pumpFor (500);
    auto* device = output.getDeviceManager().getCurrentAudioDevice();
    const auto underruns = device != nullptr ? device->getXRunCount() : -1;
    recorder.stop();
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

    // Gaps: the stream output makes none of its own. When the device reports underruns, the
    // machine did not run the audio threads in time (a busy virtual machine stalls even real-time
    // threads beyond the server's buffer), and those gaps are not the stream output's.
    if (underruns == 0)
        EXPECT_LE ((double) tone["longestGapMs"], 5.0) << summary;
    else
        RecordProperty ("deviceUnderruns", underruns);
}
