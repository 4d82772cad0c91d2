#pragma once

#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "net/JamServer.h"
#include "net/wire/MessageType.h"
#include "support/NetTestSupport.h"

namespace tambrel::test
{
inline juce::uint16 number (corvala::MessageType type)
{
    return static_cast<juce::uint16> (type);
}

/** Lowercase hex SHA-256 of bytes, or of a file's whole content. */
juce::String sha256Hex (const void* data, size_t size);
juce::String sha256Of (const juce::File& file);

/** SHA-256 and length of bytes that arrive in pieces. */
class Sha256
{
public:
    Sha256();
    void add (const void* data, size_t size);
    juce::String hex();
    juce::int64 size() const { return count; }

private:
    juce::HeapBlock<char> state;
    juce::int64 count = 0;
};

/** Replaces file with size bytes of a pattern fixed by seed (every 64 KiB block distinct). */
bool writeTestBytes (const juce::File& file, juce::int64 size, int seed);
/** Replaces file with a 16-bit mono 44.1 kHz WAV of a tone. */
bool writeTestWav (const juce::File& file, int numSamples, double frequency);
/** True when sox reads the file as audio with that many samples. */
bool soxReadsSamples (const juce::File& file, int numSamples);

/** Files with known content placed around a transfer's folder; a peer may touch none of them. */
class Sentinels
{
public:
    explicit Sentinels (const juce::Array<juce::File>& files);
    /** Empty when every sentinel is still there unchanged, else the first one that is not. */
    juce::String damaged() const;

private:
    juce::Array<juce::File> files;
};

/** A musician driven by hand over the real protocol, for what the real client never sends. Its reads
    give up after a generous time-out, so a missing message fails the test instead of hanging it. */
struct ScriptedMusician : RawMusician
{
    bool join (int port, const juce::String& musicianName);
    /** The next message other than the song list and chat. */
    bool next (corvala::Message& message);
    /** True once the host has handled everything sent before (a chat line comes back) and sent
        nothing else meanwhile. */
    bool sync();
    /** Keeps the receive window small, so a host streaming a file blocks after a few megabytes. */
    void shrinkReceiveBuffer();

    juce::String name;
    bool sendBegin (corvala::MessageType type, const juce::String& idKey, const juce::String& id,
                    const juce::String& fileName, juce::int64 fileSize);
};

/** A started server whose stems come from a table and whose reports are recorded. */
struct TransferFixture : ::testing::Test
{
    void SetUp() override;

    void addStem (const juce::String& songId, const juce::String& stemId, const juce::File& file);
    /** Pumps the message loop until a log line containing text arrives. */
    bool logged (const juce::String& text, int timeoutMs = 10000);

    struct Upload
    {
        juce::String musician, songName;
        juce::File folder;
        juce::StringArray fileNames;
        bool ok = false;
        juce::String error;
    };

    corvala::JamServer server;
    int port = 0;
    juce::StringArray log;
    std::vector<std::pair<juce::String, juce::var>> songOffers;
    std::vector<Upload> uploads;

    std::mutex stemMutex;
    std::map<juce::String, juce::File> stems;
};
} // namespace tambrel::test
