#pragma once

#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "support/LogCapture.h"
#include "support/NetTestSupport.h"
#include "support/ScriptedHost.h"

namespace tambrel::test
{
/** A real HostConnection that also records what its transfers report. */
struct TransferProbe : MusicianProbe
{
    TransferProbe();

    struct Progress
    {
        juce::String id, stemId;
        juce::int64 received = 0, total = 0;
    };
    struct Finished
    {
        juce::String id, stemId;
        bool ok = false;
        juce::String error;
        juce::File folder;
    };

    std::vector<Progress> stemProgress, recordingProgress;
    std::vector<Finished> stems, recordings;
    juce::Array<juce::var> recordingOffers;
    std::vector<bool> uploadAnswers;
    std::vector<std::pair<juce::int64, juce::int64>> uploadProgress;
    std::vector<std::pair<bool, juce::String>> uploads;
};

/** A musician signed in at a scripted host, with the program's log captured. */
class MusicianTransferTest : public ::testing::Test
{
protected:
    /** Connects the musician and signs it in at the scripted host. */
    bool signIn();
    /** Sends a chat line through the host and waits until the musician shows it: everything the
        host sent before has then been handled and its callbacks delivered. */
    bool sync();

    LogCapture log;
    ScriptedHost host;
    TransferProbe musician;

private:
    int syncs = 0;
};

/** A WAV file's bytes: frames of a sine in 16-bit PCM. */
juce::MemoryBlock makeWav (int frames, int channels, double frequency);
/** Pseudo-random bytes, the same for the same seed. */
juce::MemoryBlock makeBytes (size_t size, int seed);
/** The whole file, or an empty block when it cannot be read. */
juce::MemoryBlock readFile (const juce::File& file);
/** True when sox reads the file as audio. */
bool soxReads (const juce::File& file);
} // namespace tambrel::test
