// The played part as the host receives it through the musician's jam phases: a click the musician
// plays at device frame N of its jam lands at song sample (N - offset) x songRate / deviceRate of the
// take, for a 48 kHz device against a 44.1 kHz song and manual offsets either side of zero.

#include <future>

#include "net/wire/AudioChunk.h"
#include "session/MusicianSessionRig.h"

using namespace tambrel::test;
using corvala::MessageType;

namespace
{
constexpr double deviceRate = 48000.0, songRate = 44100.0;
constexpr int block = 480, inputLatency = 240, outputLatency = 480;

/** The jam blocks the host receives, laid out at their positions; reads until `samples` have arrived. */
std::vector<float> receiveTake (ScriptedHost& host, juce::int64 samples)
{
    std::vector<float> take;
    corvala::Message message;
    juce::int64 received = 0;
    while (received < samples && host.read (message))
    {
        if (!corvala::isType (message.type, MessageType::jamAudio))
            continue;
        juce::int64 position = -1;
        const juce::int16* data = nullptr;
        int count = 0;
        if (!corvala::parseAudioChunk (message, position, data, count))
            continue;
        if ((juce::int64) take.size() < position + count)
            take.resize ((size_t) (position + count), 0.0f);
        for (int i = 0; i < count; ++i)
            take[(size_t) (position + i)] = (float) corvala::readChunkSample (data, i) / 32768.0f;
        received += count;
    }
    return take;
}

bool writeTake (const juce::File& file, const std::vector<float>& take)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), songRate, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    const float* channels[] = { take.data() };
    return writer->writeFromFloatArrays (channels, 1, (int) take.size());
}

/** The loudest frame of take_*.wav files, found by the e2e click script. */
juce::var findClicks (const juce::File& folder)
{
    const auto script = juce::File (TAMBREL_SOURCE_DIR).getChildFile ("tests/e2e/find_clicks.py");
    juce::String output;
    if (runCommand ("/usr/bin/python3 " + script.getFullPathName().quoted() + " " + folder.getFullPathName().quoted() +
                        " 2>&1",
                    &output) != 0)
    {
        ADD_FAILURE() << output;
        return {};
    }
    return juce::JSON::parse (output);
}

void playClickAt (double manualOffsetMs)
{
    SCOPED_TRACE ("manual offset " + juce::String (manualOffsetMs) + " ms");
    const auto stems = makeTempFolder ("offered");
    const OfferedStem backing{
        "bk", makeSoxFile (stems, { "backing.wav", songRate, 2, (juce::int64) songRate * 3, "sine 220", {}, "vol 0.1" })
    };

    MusicianRig::Setup setup;
    setup.device = fixedDevice (deviceRate, block);
    setup.device.inputLatency = inputLatency;
    setup.device.outputLatency = outputLatency;
    MusicianRig rig (setup);
    ASSERT_NE (rig.device, nullptr);
    std::atomic<juce::int64> clickFrame{ -1 };
    rig.device->setInputSignal ([&clickFrame] (int channel, juce::int64 frame)
                                { return channel == 0 && frame == clickFrame.load() ? 0.8f : 0.0f; });
    rig.session->getEngine().setManualOffsetMs (manualOffsetMs);

    ScriptedHost host;
    ASSERT_TRUE (rig.connectTo (host));
    ASSERT_TRUE (
        rig.offerSongs (host, juce::Array<juce::var>{ songEntry ("s1", "Click Song", songRate, { backing }) }));
    rig.placeStem ("s1", backing);

    // The jam phases as the host drives them.
    ASSERT_TRUE (
        host.send (MessageType::jamPrepare, corvala::JamPrepareMessage{ "j1", "s1", "Click Song", 3.0 }.toVar()));
    ASSERT_EQ (readJamState (host).state, "loading");
    ASSERT_EQ (readJamState (host).state, "ready");
    ASSERT_TRUE (host.send (MessageType::jamCountdown, object ({ { "seconds", 3 } })));
    ASSERT_TRUE (host.send (MessageType::jamGo, object ({ { "jamId", "j1" } })));
    ASSERT_TRUE (pumpUntil ([&] { return rig.phase() == corvala::MusicianJamPhase::Running; }));

    // The device has not run since the start: the jam began at its current frame.
    const auto jamStart = rig.device->getFramePosition();
    const auto offset = rig.session->getEngine().getLatencyOffset();
    EXPECT_EQ (offset, outputLatency + inputLatency + (int) std::llrint (manualOffsetMs * deviceRate / 1000.0));
    const juce::int64 n = (juce::int64) deviceRate + 1234; // device frames into the jam
    clickFrame = jamStart + n;

    const auto takeLength = (juce::int64) (2.5 * songRate);
    auto take = std::async (std::launch::async, [&host, takeLength] { return receiveTake (host, takeLength); });
    rig.device->process ((int) (3.0 * deviceRate) / block);
    ASSERT_EQ (take.wait_for (std::chrono::seconds (30)), std::future_status::ready);

    const auto folder = makeTempFolder ("take");
    ASSERT_TRUE (writeTake (folder.getChildFile ("take_click.wav"), take.get()));
    const auto clicks = findClicks (folder);
    const auto found = clicks["take_click.wav"];
    ASSERT_TRUE (found.isObject()) << juce::JSON::toString (clicks);
    EXPECT_EQ ((int) found["rate"], (int) songRate);
    EXPECT_GT ((double) found["level"], 0.4);

    const auto expected = (double) (n - offset) * songRate / deviceRate;
    std::cout << "offset " << offset << " samples: click expected at " << expected << ", found at "
              << (juce::int64) found["peak"] << "\n";
    EXPECT_NEAR ((double) (juce::int64) found["peak"], expected, 1.0) << juce::JSON::toString (clicks);
}
} // namespace

TEST (MusicianJamClick, LandsOnTheSongSampleWithAPositiveManualOffset)
{
    playClickAt (30.0);
}

TEST (MusicianJamClick, LandsOnTheSongSampleWithANegativeManualOffset)
{
    playClickAt (-30.0);
}
