#include <chrono>
#include <cmath>
#include <csignal>

#include <gtest/gtest.h>

#include "platform/PulseMixer.h"
#include "platform/PulseProcessCapture.h"
#include "stream/AppCapture.h"
#include "stream/StreamOutput.h"
#include "support/PulseRecorder.h"
#include "support/PulseTestServer.h"
#include "support/TestEnvironment.h"
#include "support/TonePlayer.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
constexpr double toneHz = 1000.0, amplitude = 0.5;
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

/** The sinks of all playback streams of the server. */
juce::StringArray sinksPlayedInto()
{
    std::vector<platform::PulseSinkInput> inputs;
    platform::PulseMixer::listSinkInputs (inputs);
    juce::StringArray sinks;

    for (auto& input : inputs)
        sinks.add (input.sinkName);

    return sinks;
}

class AppCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!server.isRunning())
            GTEST_SKIP() << "The private PulseAudio daemon did not start.";

        folder = makeTempFolder ("capture");
    }

    PrivatePulseServer server;
    juce::File folder;
};
} // namespace

TEST_F (AppCaptureTest, FeedsAPlayersToneIntoTheStreamAndLeavesItsOutputAlone)
{
    const auto tone = TonePlayer::writeTone (folder.getChildFile ("tone.wav"), 30.0, toneHz, amplitude);
    const auto recording = folder.getChildFile ("cable.raw");

    PulseRecorder recorder;
    juce::String error;
    ASSERT_TRUE (recorder.start ("cable_out", recordRate, 2, recording, error)) << error;

    StreamOutput output;
    ASSERT_TRUE (output.open ("CABLE Input", {}, error)) << error;

    // The captured process is a shell: its child plays, and the capture follows the tree.
    TonePlayer player;
    ASSERT_TRUE (player.start (tone, {}, true));
    auto capture = std::make_unique<AppCapture> (player.getPid(), output);
    EXPECT_EQ (capture->getPid(), player.getPid());

    // The capture finds the player's stream within a look or two, later on a busy machine: from
    // when the tone reaches the cable, three seconds of it are recorded.
    ASSERT_TRUE (pumpUntil ([&] { return output.outputLevel.load() > amplitude / 2; }, 15000));
    pumpFor (3000);
    player.stop();
    pumpFor (500); // the tail reaches the cable
    recorder.stop();
    capture.reset();
    output.close();

    const auto found = checkTone (recording);
    ASSERT_TRUE ((bool) found["found"]) << juce::JSON::toString (found, true);
    EXPECT_NEAR ((double) found["frequency"], toneHz, 1.0) << juce::JSON::toString (found, true);
    EXPECT_NEAR ((double) found["levelDb"], 0.0, 1.0) << juce::JSON::toString (found, true);
    EXPECT_GT ((double) found["toneSeconds"], 2.0) << juce::JSON::toString (found, true);
}

TEST_F (AppCaptureTest, CapturesTheProcessTreeUntilItEnds)
{
    // A null sink's monitor takes a moment before it delivers: the tone outlasts that.
    const auto tone = TonePlayer::writeTone (folder.getChildFile ("tone.wav"), 4.0, toneHz, amplitude);
    TonePlayer player;
    ASSERT_TRUE (player.start (tone, {}, true));

    juce::WaitableEvent ready;
    platform::PulseProcessCapture capture (player.getPid(), [&ready] { ready.signal(); });
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            capture.refresh();
            return capture.getNumStreams() == 1;
        },
        10000));

    // Capturing leaves the player where it plays.
    EXPECT_EQ (sinksPlayedInto(), juce::StringArray ("speakers"));
    std::vector<float> frames, all;

    while (!player.waitForExit (0))
    {
        ready.wait (200);
        const auto n = capture.read (frames);
        all.insert (all.end(), frames.begin(), frames.begin() + n * 2);
    }

    // Once the process has gone its streams are let go, and nothing more arrives.
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            capture.refresh();
            return capture.getNumStreams() == 0;
        },
        5000));
    capture.read (frames);
    all.insert (all.end(), frames.begin(), frames.end());
    EXPECT_EQ (capture.read (frames), 0);

    // The tone's stretch: its level and (by its zero crossings) its frequency.
    std::vector<float> left;
    for (size_t i = 0; i + 1 < all.size(); i += 2)
        left.push_back (all[i]);

    const auto first = std::find_if (left.begin(), left.end(), [] (float v) { return std::abs (v) > 0.25f; });
    const auto last = std::find_if (left.rbegin(), left.rend(), [] (float v) { return std::abs (v) > 0.25f; }).base();
    ASSERT_GT (last - first, recordRate / 2) << "captured " << left.size() << " frames";

    double sumSquares = 0.0;
    int crossings = 0;

    for (auto it = first + 1; it < last; ++it)
    {
        sumSquares += (double) *it * *it;
        crossings += (*(it - 1) < 0.0f) != (*it < 0.0f) ? 1 : 0;
    }

    const auto seconds = (double) (last - first) / recordRate;
    EXPECT_NEAR (std::sqrt (sumSquares / (double) (last - first)), amplitude / std::sqrt (2.0), 0.02);
    EXPECT_NEAR (crossings / 2.0 / seconds, toneHz, 5.0);
}

TEST_F (AppCaptureTest, EndsCleanlyWhateverItCaptures)
{
    const auto tone = TonePlayer::writeTone (folder.getChildFile ("tone.wav"), 0.3, toneHz, amplitude);
    StreamOutput output;
    juce::String error;
    ASSERT_TRUE (output.open ("CABLE Input", {}, error)) << error;

    // A process that plays and ends, one that plays nothing (the test runner), one that does not
    // exist.
    TonePlayer player;
    ASSERT_TRUE (player.start (tone));
    const int quiet = (int) ::getppid(), missing = 0x3fffffff;

    std::vector<std::unique_ptr<AppCapture>> captures;
    for (const auto pid : { (int) player.getPid(), quiet, missing })
        captures.push_back (std::make_unique<AppCapture> (pid, output));

    ASSERT_TRUE (player.waitForExit (10000));
    pumpFor (1200); // past a refresh of the captures' streams

    // Deleting while the threads wait returns without waiting the thread out.
    captures.clear();
    output.close();
    SUCCEED();
}

TEST_F (AppCaptureTest, IsSupportedOnlyWithASoundServer)
{
    EXPECT_TRUE (isProcessLoopbackSupported());
    server.kill();
    EXPECT_FALSE (isProcessLoopbackSupported());
}

TEST_F (AppCaptureTest, TwoStreamsOfOneProgramAreMixedInStepWithoutGaps)
{
    // One program, two processes: a shell that runs two players at once, each with its own tone.
    constexpr double level = 0.25, low = 500.0, high = 1300.0;
    const auto lowTone = TonePlayer::writeTone (folder.getChildFile ("low.wav"), 6.0, low, level);
    const auto highTone = TonePlayer::writeTone (folder.getChildFile ("high.wav"), 6.0, high, level);
    TonePlayer program;
    ASSERT_TRUE (program.startCommand ({ "sh", "-c",
                                         "paplay " + lowTone.getFullPathName().quoted() + " & paplay " +
                                             highTone.getFullPathName().quoted() + " & wait" }));

    juce::WaitableEvent ready;
    platform::PulseProcessCapture capture (program.getPid(), [&ready] { ready.signal(); });
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            capture.refresh();
            return capture.getNumStreams() == 2;
        },
        10000));

    std::vector<float> frames, all;
    const auto collect = [&]
    {
        const auto n = capture.read (frames);
        all.insert (all.end(), frames.begin(), frames.begin() + n * 2);
    };

    // Read as often as a busy capture thread may: also between one stream's fragment and the
    // other's.
    while (!program.waitForExit (0))
    {
        ready.wait (1);
        collect();
    }

    // The ended streams' last frames still come out before they are let go.
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            collect();
            capture.refresh();
            return capture.getNumStreams() == 0;
        },
        5000));
    collect();

    const auto recording = folder.getChildFile ("two.raw");
    ASSERT_TRUE (recording.replaceWithData (all.data(), all.size() * sizeof (float)));
    const auto summary = checkTwoTones (recording, recordRate, level, low, high);
    ASSERT_TRUE (summary.isObject());
    const auto text = juce::JSON::toString (summary, true);

    for (auto& tone : *summary["tones"].getArray())
    {
        ASSERT_TRUE ((bool) tone["found"]) << text;
        EXPECT_EQ ((int) tone["holes"], 0) << text;
        EXPECT_NEAR ((double) tone["levelDb"], 0.0, 1.0) << text;
        // In real time: not stretched by the other stream's fragments.
        EXPECT_GT ((double) tone["toneSeconds"], 2.0) << text;
        EXPECT_LT ((double) tone["toneSeconds"], 6.3) << text;
    }

    EXPECT_LT ((double) summary["recordedSeconds"], 6.6) << text;
}

TEST_F (AppCaptureTest, FollowsEveryInstanceOfTheProgramItIsGiven)
{
    // Two separate instances of one program, 440 and 660 Hz: a capture started on the first one
    // and then told about both carries both into the cable.
    constexpr double level = 0.25, low = 440.0, high = 660.0;
    TonePlayer first, second;
    ASSERT_TRUE (first.start (TonePlayer::writeTone (folder.getChildFile ("low.wav"), 30.0, low, level)));
    ASSERT_TRUE (second.start (TonePlayer::writeTone (folder.getChildFile ("high.wav"), 30.0, high, level)));
    ASSERT_TRUE (pumpUntil ([] { return sinksPlayedInto().size() == 2; }, 10000));

    StreamOutput output;
    juce::String error;
    ASSERT_TRUE (output.open ("CABLE Input", {}, error)) << error;
    AppCapture capture ((int) first.getPid(), output);
    capture.follow ({ (int) first.getPid(), (int) second.getPid() });
    EXPECT_EQ (capture.getPids(), (std::vector<int>{ (int) first.getPid(), (int) second.getPid() }));
    EXPECT_EQ (capture.getPid(), (int) first.getPid());

    // Both tones together peak above what either reaches alone.
    ASSERT_TRUE (pumpUntil ([&] { return output.outputLevel.load() > 0.4f; }, 10000));
    expectTwoTonesOnTheCable (folder, recordRate, level, low, high);
}

TEST_F (AppCaptureTest, ADeletedCaptureReturnsAtOnceWhileTheServerIsStopped)
{
    const auto tone = TonePlayer::writeTone (folder.getChildFile ("tone.wav"), 20.0, toneHz, amplitude);
    TonePlayer player;
    ASSERT_TRUE (player.start (tone));

    StreamOutput output;
    auto capture = std::make_unique<AppCapture> ((int) player.getPid(), output);
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            std::vector<platform::PulseSinkInput> inputs;
            return platform::PulseMixer::listSinkInputs (inputs) && !inputs.empty();
        },
        10000));

    // The capture looks for new streams every second: by now it waits for a server that does not
    // answer.
    server.pause();
    pumpFor (1500);

    const auto start = std::chrono::steady_clock::now();
    capture.reset();
    const auto waited = std::chrono::steady_clock::now() - start;
    // Far below the thread's stop time-out, past which it would be killed holding the sound
    // server's lock.
    EXPECT_LT (waited, std::chrono::milliseconds (2000));

    // While the server is stopped, calls fail rather than hang.
    std::vector<platform::PulseSinkInput> inputs;
    EXPECT_FALSE (platform::PulseMixer::listSinkInputs (inputs));

    // Once it runs again, so do the program's calls to it.
    server.resume();
    EXPECT_TRUE (pumpUntil ([&] { return platform::PulseMixer::listSinkInputs (inputs) && !inputs.empty(); }, 10000));
    EXPECT_TRUE (isProcessLoopbackSupported());
    capture = std::make_unique<AppCapture> ((int) player.getPid(), output);
    capture.reset();
}
