/*
 * Records a sound source by running parec as a child process and has a Python script measure the
 * result. start() spawns parec and returns once the server lists another record stream; stop()
 * interrupts it and collects it through waitForExit(), which also clears pid. A pid above zero
 * therefore stands for a child not yet collected. expectTwoTonesOnTheCable() chains these steps
 * and stops the recorder before the check, so that parec has finished with the file.
 */
#include "PulseRecorder.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "PulseTestServer.h"
#include "TestEnvironment.h"

extern char** environ;

namespace tambrel::test
{
namespace
{
int countSourceOutputs()
{
    juce::String output;

    // A failed query gives -1, which is never greater than the count start() took earlier, so it
    // cannot pass for a new stream.
    if (runPactl ("list short source-outputs", &output) != 0)
        return -1;

    juce::StringArray lines;
    lines.addLines (output);
    lines.removeEmptyStrings();
    return lines.size();
}
} // namespace

PulseRecorder::~PulseRecorder()
{
    stop();
}

bool PulseRecorder::start (const juce::String& sourceName, int sampleRate, int numChannels, const juce::File& file,
                           juce::String& error)
{
    stop();

    if (!hasProgram ("parec"))
    {
        error = "parec is missing (Debian package pulseaudio-utils).";
        return false;
    }

    const auto before = countSourceOutputs();
    const juce::StringArray arguments{ "parec",
                                       "--device=" + sourceName,
                                       "--format=float32le",
                                       "--rate=" + juce::String (sampleRate),
                                       "--channels=" + juce::String (numChannels),
                                       "--latency-msec=20",
                                       "--raw",
                                       file.getFullPathName() };

    std::vector<std::string> storage;
    for (auto& argument : arguments)
        storage.push_back (argument.toStdString());

    // argv points into the strings of storage, so storage must be complete by now: a later
    // push_back could move them.
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    if (posix_spawnp (&pid, "parec", nullptr, nullptr, argv.data(), environ) != 0)
    {
        pid = 0;
        error = "parec could not be started.";
        return false;
    }

    // Connected once the server lists one more record stream than before.
    if (!pumpUntil ([&] { return countSourceOutputs() > before || waitForExit (0); }, 10000) || pid <= 0)
    {
        // When parec has exited by itself, waitForExit (0) has already cleared pid and this call
        // does nothing; otherwise it ends the child that never connected.
        stop();
        error = "parec did not connect to the source " + sourceName + ".";
        return false;
    }

    return true;
}

void PulseRecorder::stop()
{
    if (pid <= 0)
        return;

    ::kill (pid, SIGINT);

    // parec gets five seconds to end after SIGINT. SIGKILL cannot be ignored, so the wait after it
    // has no limit.
    if (!waitForExit (5000))
    {
        ::kill (pid, SIGKILL);
        waitForExit (-1);
    }
}

bool PulseRecorder::waitForExit (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    for (;;)
    {
        int status = 0;
        // A negative timeout makes waitpid block until the child ends. Otherwise WNOHANG returns 0
        // while it runs, and the loop asks again every 5 ms.
        const auto result = ::waitpid (pid, &status, timeoutMs < 0 ? 0 : WNOHANG);

        if (result == pid || result < 0)
        {
            pid = 0;
            return true;
        }

        // The signed difference stays right when the 32-bit counter wraps: with a deadline of 10
        // and a clock at 4294967290 it is 16, so there is time left.
        if (timeoutMs >= 0 && (juce::int32) (deadline - juce::Time::getMillisecondCounter()) <= 0)
            return false;

        juce::Thread::sleep (5);
    }
}
//==============================================================================
juce::var checkTwoTones (const juce::File& recording, int sampleRate, double level, double first, double second)
{
    const auto script = juce::File (TAMBREL_SOURCE_DIR).getChildFile ("tests/stream/check_two_tones.py");
    juce::String output;

    if (runCommand ("/usr/bin/python3 " + script.getFullPathName().quoted() + " " +
                        recording.getFullPathName().quoted() + " " + juce::String (sampleRate) + " 2 " +
                        juce::String (level) + " " + juce::String (first) + " " + juce::String (second) + " 2>&1",
                    &output) != 0)
    {
        ADD_FAILURE() << output;
        return {};
    }

    auto summary = juce::JSON::parse (output);
    if (!summary.isObject())
        ADD_FAILURE() << "check_two_tones.py printed no summary:\n" << output;
    return summary;
}

void expectTwoTonesOnTheCable (const juce::File& folder, int sampleRate, double level, double first, double second)
{
    PulseRecorder recorder;
    const auto recording = folder.getChildFile ("cable.raw");
    juce::String error;
    ASSERT_TRUE (recorder.start ("cable_out", sampleRate, 2, recording, error)) << error;
    pumpFor (3000);
    recorder.stop();

    const auto summary = checkTwoTones (recording, sampleRate, level, first, second);
    // Leaves the function when the script failed, because a void summary has no tones array for
    // the loop to walk.
    ASSERT_TRUE (summary.isObject());
    const auto text = juce::JSON::toString (summary, true);
    for (auto& tone : *summary["tones"].getArray())
    {
        EXPECT_TRUE ((bool) tone["found"]) << text;
        EXPECT_TRUE (tone["levelDb"].isDouble()) << text; // none when the tone is silent most of the time
        EXPECT_NEAR ((double) tone["levelDb"], 0.0, 1.5) << text;
    }
}
} // namespace tambrel::test
