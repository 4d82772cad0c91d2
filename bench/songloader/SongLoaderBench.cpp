// Decodes a song of 8 stereo FLAC stems of 4 minutes from 44.1 kHz to 48 kHz through
// songloader::decodeAsync, times sox doing the same conversion of the same files one after another,
// and prints both times and their ratio.

#include <cstdio>
#include <cstdlib>

#include <juce_events/juce_events.h>

#include "storage/SongLoader.h"

namespace
{
constexpr int numStems = 8;
constexpr int stemSeconds = 240;
constexpr double sourceRate = 44100.0;
constexpr double targetRate = 48000.0;

// Runs a command through the shell and returns its exit code, or -1 if the process did not start.
// The output is printed only on failure.
int run (const juce::String& command)
{
    juce::ChildProcess process;
    if (!process.start (juce::StringArray{ "/bin/sh", "-c", command }))
        return -1;
    // Reads to the end before waiting: a child that fills its output pipe would block, and waiting
    // first would then last forever.
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (-1);
    if (process.getExitCode() != 0)
        std::fprintf (stderr, "%s\n%s\n", command.toRawUTF8(), output.toRawUTF8());
    return (int) process.getExitCode();
}

// Single quotes keep a path with spaces together as one word for the shell.
juce::String quoted (const juce::File& file)
{
    return file.getFullPathName().quoted ('\'');
}

// Different material per stem so that FLAC has real work to do.
juce::Array<juce::File> makeStems (const juce::File& folder)
{
    // One entry per stem, picked by index, so a larger numStems needs more entries.
    const char* synths[] = { "pinknoise",  "sine 110",     "square 220", "sawtooth 330",
                             "whitenoise", "triangle 440", "brownnoise", "sine 55 sine 82" };
    juce::Array<juce::File> files;
    for (int i = 0; i < numStems; ++i)
    {
        const auto file = folder.getChildFile ("stem" + juce::String (i + 1) + ".flac");
        // A stem already in the folder is used as it is. Changing the length or the sounds has no
        // effect on a folder that was filled before.
        if (!file.existsAsFile())
        {
            const auto command = "sox -D -n -r 44100 -c 2 -b 16 " + quoted (file) + " synth " +
                                 juce::String (stemSeconds) + " " + synths[i] + " tremolo 3 40 gain -8";
            // The empty list fails the size check in main, which ends the program with 1.
            if (run (command) != 0)
                return {};
        }
        files.add (file);
    }
    return files;
}

// Wall-clock seconds from the request until the result is here, or -1.0 if decoding failed.
double timeOurs (const juce::Array<juce::File>& files)
{
    std::vector<corvala::songloader::StemRequest> requests;
    for (const auto& file : files)
        requests.push_back ({ file, file.getFileNameWithoutExtension(), 0.0f, false });

    std::shared_ptr<corvala::songloader::Result> result;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    corvala::songloader::decodeAsync (std::move (requests), targetRate,
                                      [&] (std::shared_ptr<corvala::songloader::Result> r) { result = std::move (r); });
    // Running the message loop while waiting lets a callback posted to this thread be delivered; a
    // plain wait would hold it up. The callback writes to the local result by reference, so the
    // function must not return before it has run.
    while (result == nullptr)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    if (!result->ok)
    {
        std::fprintf (stderr, "decode failed: %s\n", result->error.toRawUTF8());
        return -1.0;
    }
    return seconds;
}

// The time includes starting a shell and sox for each file. The output goes to /dev/null, so no
// disk write is counted.
double timeSox (const juce::Array<juce::File>& files)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (const auto& file : files)
        if (run ("sox -D " + quoted (file) + " -t f32 /dev/null rate " + juce::String (targetRate, 0)) != 0)
            return -1.0;
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder =
        argc > 1 ? juce::File (juce::String (argv[1]))
                 : juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tambrel-bench-songloader");
    folder.createDirectory();

    std::printf ("songloader: %d stereo FLAC stems of %d s, %.0f Hz -> %.0f Hz, %d logical CPUs\n", numStems,
                 stemSeconds, sourceRate, targetRate, juce::SystemStats::getNumCpus());
    const auto files = makeStems (folder);
    if (files.size() != numStems)
        return 1;

    timeOurs (files); // warms the file cache and the pool
    double best = 1.0e9;
    // The fastest run is kept because other load on the machine can only add time.
    for (int i = 0; i < 3; ++i)
    {
        const auto seconds = timeOurs (files);
        if (seconds < 0.0)
            return 1;
        std::printf ("  decodeAsync run %d: %.3f s\n", i + 1, seconds);
        best = juce::jmin (best, seconds);
    }
    const auto sox = timeSox (files);
    if (sox < 0.0)
        return 1;

    std::printf ("decodeAsync (best of 3): %.3f s\n", best);
    std::printf ("sox, one file after another: %.3f s\n", sox);
    // Below 1 decodeAsync is faster: 2 s against sox's 4 s gives 0.5.
    std::printf ("ratio ours / sox: %.3f (goal: at most 0.5 on 2 cores)\n", best / sox);

    // Called while JUCE is still up, since the initialiser above goes out of scope only when main
    // returns.
    corvala::songloader::shutdown();
    // Only the default temporary folder is deleted. One named on the command line is kept with its
    // stems, which the next run can then reuse.
    if (argc <= 1)
        folder.deleteRecursively();
    return 0;
}
