/*
 * Writes sine files and plays them in a separate process, so tests have another application making
 * sound. start builds the paplay command line and startCommand spawns it; pid is the one piece of
 * state, with 0 meaning that no process is left to wait for or to stop.
 */
#include "TonePlayer.h"

#include <cmath>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "ChildProgram.h"

extern char** environ;

namespace tambrel::test
{
TonePlayer::~TonePlayer()
{
    stop();
}

juce::File TonePlayer::writeTone (const juce::File& file, double seconds, double frequency, double amplitude)
{
    constexpr double rate = 48000.0;
    const auto frames = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        const auto value = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
        buffer.setSample (0, i, value);
        buffer.setSample (1, i, value);
    }

    // A FileOutputStream on an existing file writes on from its end, so the old file has to go
    // first.
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));

    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);

    return file;
}

bool TonePlayer::start (const juce::File& file, const juce::String& sinkName, bool throughShell)
{
    stop();

    juce::StringArray arguments{ "paplay" };

    if (sinkName.isNotEmpty())
        arguments.add ("--device=" + sinkName);

    arguments.add (file.getFullPathName());

    // The command after the player keeps the shell from replacing itself with paplay, so the
    // player stays a child process.
    if (throughShell)
        arguments = { "sh", "-c", arguments.joinIntoString (" ") + "; exit 0" };

    return startCommand (arguments);
}

bool TonePlayer::startCommand (const juce::StringArray& arguments)
{
    stop();

    const SpawnArguments argv (arguments);

    // A process group of its own, so that stopping it ends the shell's child too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is what lets stop signal
    // -pid.
    posix_spawnattr_setpgroup (&attributes, 0);

    if (posix_spawnp (&pid, argv.program(), nullptr, &attributes, argv.get(), environ) != 0)
        pid = 0;

    posix_spawnattr_destroy (&attributes);

    return pid > 0;
}

bool TonePlayer::waitForExit (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (pid > 0)
    {
        int status = 0;
        const auto result = ::waitpid (pid, &status, WNOHANG);

        // A result of 0 means still running. The pid means it has ended and been reaped, and a
        // negative result that there is nothing to wait for.
        if (result == pid || result < 0)
            pid = 0;
        else if ((juce::int32) (deadline - juce::Time::getMillisecondCounter()) <= 0)
            return false;
        else
            juce::Thread::sleep (10);
    }

    return true;
}

void TonePlayer::stop()
{
    // With pid 0 the kill below would signal this process's own group.
    if (pid <= 0)
        return;

    ::kill (-pid, SIGTERM);
    ::waitpid (pid, nullptr, 0);
    pid = 0;
}
} // namespace tambrel::test
