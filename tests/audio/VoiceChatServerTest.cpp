// Voice between VoiceChat engines on virtual devices, joined the way the two views join them: the
// host's voice chat talks through JamServer and hears its musicians' voices from it; each musician's
// voice chat talks through its HostConnection and hears the voices the host forwards. Real server,
// real connections, loopback.

#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "audio/VoiceChat.h"
#include "net/HostConnection.h"
#include "net/JamServer.h"
#include "support/TestEnvironment.h"
#include "support/VirtualAudioDevice.h"

using corvala::VoiceChat;
using namespace tambrel::test;

namespace
{
constexpr double deviceRate = 48000.0;
constexpr int deviceBlock = 480; // 10 ms; the microphone gives 240 voice samples a block

using Microphone = std::function<float (juce::int64 frame)>;

Microphone constantLevel (float value)
{
    return [value] (juce::int64) { return value; };
}

/** One voice chat on its own virtual device: a talker when it has a microphone signal (it then
    transmits), a listener otherwise. Counts the voice samples it sends and receives. */
struct VoicePeer
{
    explicit VoicePeer (Microphone microphone = {})
        : voice (
              std::make_unique<VirtualAudioDeviceType> (std::vector<VirtualDeviceSettings>{ settingsFor (microphone) }))
    {
        juce::String error;
        started = voice.start (microphone ? "Virtual Device" : "", error);
        EXPECT_TRUE (started) << error;
        device = getVirtualDevice (voice.getDeviceManager());
        voice.transmitting = (bool) microphone;
    }

    static VirtualDeviceSettings settingsFor (const Microphone& microphone)
    {
        VirtualDeviceSettings settings;
        settings.sampleRate = deviceRate;
        settings.blockSize = deviceBlock;

        if (microphone)
            settings.inputSignal = [microphone] (int, juce::int64 frame) { return microphone (frame); };

        return settings;
    }

    /** Hands a received voice block on to the voice chat, as the views do, then counts it: a test
        that waits for the count finds the block in the voice chat. Connection thread. */
    void receive (const juce::String& name, const juce::int16* samples, int count)
    {
        voice.receiveVoice (name, samples, count);
        const std::lock_guard<std::mutex> lock (countsLock);
        received[name] += count;
    }

    int receivedFrom (const juce::String& name)
    {
        const std::lock_guard<std::mutex> lock (countsLock);
        return received[name];
    }

    /** Runs the microphone until exactly blocks voice blocks have been sent since the start.
        The converter to 24 kHz holds 8 input samples back, so d device blocks of 480 give
        240 d - 4 voice samples: 5 b + 1 blocks give b voice blocks and 236 samples to spare. */
    void talkUntilSent (int blocks)
    {
        const auto target = juce::int64 (5 * blocks + 1);
        device->process ((int) (target - device->getNumCallbacks()));
        ASSERT_TRUE (pumpUntil ([&] { return sent.load() >= blocks; }));
        EXPECT_EQ (sent.load(), blocks);
    }

    juce::AudioBuffer<float> play (int blocks) { return device->playBlocks (blocks); }

    float playPeak (int blocks)
    {
        const auto out = play (blocks);
        return out.getMagnitude (0, 0, out.getNumSamples());
    }

    VoiceChat voice;
    VirtualAudioDevice* device = nullptr;
    bool started = false;
    std::atomic<int> sent{ 0 };
    std::mutex countsLock;
    std::map<juce::String, int> received;
};

/** A musician: a voice peer on a real connection to the host. */
struct Musician : VoicePeer
{
    explicit Musician (Microphone microphone = {}) : VoicePeer (std::move (microphone))
    {
        connection.onConnected = [this] (const juce::String&) { signedIn = true; };
        connection.onDisconnected = [this] (const juce::String& reason) { failure = reason; };
        connection.onVoice = [this] (const juce::String& name, const juce::int16* samples, int count)
        { receive (name, samples, count); };
        voice.onSend = [this] (juce::int64 position, const float* samples, int count)
        {
            connection.sendVoice (position, samples, count);
            ++sent;
        };
    }

    ~Musician() { voice.stop(); }

    /** Waits for the sign-in or for the connection's end, whose reason then stays in failure. The
        bound outlasts the connection's own sign-in deadline, so the connection gives the verdict. */
    bool join (int port, const juce::String& name)
    {
        const auto bound = corvala::HostConnection::connectTimeoutMs + corvala::HostConnection::signInTimeoutMs + 10000;
        return connection.connect ("127.0.0.1", port, name) &&
               pumpUntil ([this] { return signedIn || failure.isNotEmpty(); }, bound) && signedIn;
    }

    corvala::HostConnection connection;
    bool signedIn = false;
    juce::String failure;
};

/** The host: its voice peer talks through the server and hears what the server receives. */
struct VoiceHost
{
    explicit VoiceHost (const juce::String& name, Microphone microphone = {}) : peer (std::move (microphone))
    {
        server.setHostName (name);
        server.onVoice = [this] (const juce::String& musician, const juce::int16* samples, int count)
        { peer.receive (musician, samples, count); };
        peer.voice.onSend = [this, name] (juce::int64 position, const float* samples, int count)
        {
            server.sendVoice (name, position, samples, count);
            ++peer.sent;
        };
        juce::String error;
        EXPECT_TRUE (server.start (0, error)) << error;
    }

    ~VoiceHost()
    {
        // Voice crosses both ways between the two: stop sending before the server goes.
        peer.voice.stop();
        server.stop();
    }

    int port() const { return server.listeningPort(); }

    VoicePeer peer;
    corvala::JamServer server;
};

/** The level a constant voice is heard at, read a little after it starts: the converters
    interpolate through five samples, so the step from silence rings for a few samples. 0 when
    nothing is heard, -1 when it starts too late in the stretch to be read. */
float heardLevel (const juce::AudioBuffer<float>& out)
{
    constexpr int settleSamples = 32;
    const auto* left = out.getReadPointer (0);

    for (int i = 0; i < out.getNumSamples(); ++i)
        if (left[i] != 0.0f)
            return i + settleSamples < out.getNumSamples() ? left[i + settleSamples] : -1.0f;

    return 0.0f;
}

/** Frequency from the first and last rising zero crossings (interpolated) of a stretch. */
double measureFrequency (const float* samples, int count, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int i = 1; i < count; ++i)
    {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            const auto t = (i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            first = first < 0.0 ? t : first;
            last = t;
            ++crossings;
        }
    }

    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}
} // namespace

TEST (VoiceThroughServer, TalkerIsHeardAfterItsJitterThresholdAndFallsSilentAfterAStall)
{
    VoiceHost host ("Band");
    Musician anna (constantLevel (0.25f)), ben;
    ASSERT_TRUE (anna.join (host.port(), "Anna")) << anna.failure;
    ASSERT_TRUE (ben.join (host.port(), "Ben")) << ben.failure;

    // Two voice blocks (100 ms) reach the listener: still below the 150 ms threshold.
    anna.talkUntilSent (2);
    ASSERT_TRUE (pumpUntil ([&] { return ben.receivedFrom ("Anna") == 2 * VoiceChat::blockSamples; }));
    EXPECT_EQ (ben.playPeak (30), 0.0f);

    // The third is heard, on both channels alike; the host hears Anna too.
    anna.talkUntilSent (3);
    ASSERT_TRUE (pumpUntil ([&] { return ben.receivedFrom ("Anna") == 3 * VoiceChat::blockSamples; }));
    const auto heard = ben.play (5);
    EXPECT_NEAR (heardLevel (heard), 0.25f, 1.0e-4f);

    for (int i = 0; i < heard.getNumSamples(); ++i)
        ASSERT_EQ (heard.getSample (1, i), heard.getSample (0, i)) << i;

    ASSERT_TRUE (pumpUntil ([&] { return host.peer.receivedFrom ("Anna") == 3 * VoiceChat::blockSamples; }));
    EXPECT_NEAR (heardLevel (host.peer.play (30)), 0.25f, 1.0e-4f);

    // Anna stops talking: once her 150 ms have played, Ben hears silence, and one new block is
    // not enough to be heard again.
    ben.play (20);
    EXPECT_EQ (ben.playPeak (10), 0.0f);
    anna.talkUntilSent (4);
    ASSERT_TRUE (pumpUntil ([&] { return ben.receivedFrom ("Anna") == 4 * VoiceChat::blockSamples; }));
    EXPECT_EQ (ben.playPeak (30), 0.0f);
}

TEST (VoiceThroughServer, TalkersAreKeptApartByTheirNamesAndSummed)
{
    // The host is "anna"; a musician may not sign in as "Anna" (voices are keyed by name), so "Bea"
    // and "Cleo" talk besides the host.
    struct Case
    {
        std::vector<std::pair<juce::String, float>> musicians; // talking musicians and their levels
        int talkersHeardByBen;
        float levelHeardByBen;
    };
    constexpr float hostLevel = 0.125f;
    const Case cases[] = {
        { { { "Bea", 0.25f } }, 2, 0.375f },
        { { { "Bea", 0.25f }, { "Cleo", 0.0625f } }, 3, 0.4375f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.talkersHeardByBen);
        VoiceHost host ("anna", constantLevel (hostLevel));
        std::vector<std::unique_ptr<Musician>> talkers;

        for (const auto& [name, level] : c.musicians)
        {
            talkers.push_back (std::make_unique<Musician> (constantLevel (level)));
            ASSERT_TRUE (talkers.back()->join (host.port(), name)) << talkers.back()->failure;
        }

        Musician ben;
        ASSERT_TRUE (ben.join (host.port(), "Ben")) << ben.failure;

        // Everybody says three blocks, enough to be heard.
        host.peer.talkUntilSent (3);
        for (auto& talker : talkers)
            talker->talkUntilSent (3);

        const auto everybodyArrived = [&]
        {
            if (ben.receivedFrom ("anna") != 3 * VoiceChat::blockSamples)
                return false;

            for (const auto& [name, level] : c.musicians)
                if (ben.receivedFrom (name) != 3 * VoiceChat::blockSamples)
                    return false;

            return true;
        };
        ASSERT_TRUE (pumpUntil (everybodyArrived));

        EXPECT_EQ (ben.voice.getNumTalkers(), c.talkersHeardByBen);
        EXPECT_NEAR (heardLevel (ben.play (10)), c.levelHeardByBen, 1.0e-4f);

        // The host hears its musicians but never itself.
        ASSERT_TRUE (pumpUntil ([&] { return host.peer.voice.getNumTalkers() == (int) c.musicians.size(); }));
        EXPECT_EQ (host.peer.receivedFrom ("anna"), 0);
    }
}

TEST (VoiceThroughServer, AToneKeepsItsFrequencyThroughTheVoiceRate)
{
    constexpr double toneHz = 1000.0;
    VoiceHost host ("Band");
    Musician anna (
        [] (juce::int64 frame) {
            return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * toneHz * (double) frame / deviceRate);
        });
    Musician ben;
    ASSERT_TRUE (anna.join (host.port(), "Anna")) << anna.failure;
    ASSERT_TRUE (ben.join (host.port(), "Ben")) << ben.failure;

    // One second of microphone: 48 kHz -> 24 kHz -> the wire -> 48 kHz. A block at a time, each once
    // Ben has it, as a device would give it: the whole second at once would back up Anna's link on a
    // loaded machine, and a backed-up link drops voice by design.
    for (int block = 1; block <= 20; ++block)
    {
        anna.talkUntilSent (block);
        ASSERT_TRUE (pumpUntil ([&] { return ben.receivedFrom ("Anna") == block * VoiceChat::blockSamples; }));
    }
    const auto out = ben.play (80);

    // Past the jitter threshold and the converters' start: 300 ms of steady tone.
    const auto* left = out.getReadPointer (0, 9600);
    EXPECT_NEAR (measureFrequency (left, 14400, deviceRate), toneHz, 1.0);
    EXPECT_NEAR (out.getMagnitude (0, 9600, 14400), 0.5f, 0.02f);
}
