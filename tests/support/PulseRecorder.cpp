#include "PulseRecorder.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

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
        const auto result = ::waitpid (pid, &status, timeoutMs < 0 ? 0 : WNOHANG);

        if (result == pid || result < 0)
        {
            pid = 0;
            return true;
        }

        if (timeoutMs >= 0 && (juce::int32) (deadline - juce::Time::getMillisecondCounter()) <= 0)
            return false;

        juce::Thread::sleep (5);
    }
}
} // namespace tambrel::test
