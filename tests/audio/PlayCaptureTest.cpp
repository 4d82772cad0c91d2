#include <atomic>
#include <cmath>
#include <thread>

#include "PlayCaptureTestRig.h"
#include "storage/Settings.h"

using namespace tambrel::test;
using corvala::PlayCaptureEngine;

namespace
{
constexpr juce::int64 never = std::numeric_limits<juce::int64>::max() / 2;

VirtualDeviceSettings deviceWith (double rate, int block, int inputLatency, int outputLatency)
{
    auto s = fixedDevice (rate, block);
    s.numInputChannels = 1;
    s.inputLatency = inputLatency;
    s.outputLatency = outputLatency;
    return s;
}

/** Impulses of 0.8 at the given device frames (counted from the device's open). */
std::function<float (int, juce::int64)> impulsesAt (std::shared_ptr<std::vector<juce::int64>> frames)
{
    return [frames] (int channel, juce::int64 frame)
    {
        if (channel != 0)
            return 0.0f;
        for (auto f : *frames)
            if (f == frame)
                return 0.8f;
        return 0.0f;
    };
}
} // namespace

TEST (PlayCaptureTest, LatencyOffsetDropsOrDelaysTheTakeSoAnImpulseLandsAtItsSongPosition)
{
    struct Row
    {
        double deviceRate, songRate;
        int outputLatency, inputLatency;
        double manualMs;
        juce::int64 offset;
    };
    // Manual offsets of 0.5, 1.5 and 2.5 samples at 8 kHz round halves to the even sample.
    const Row rows[] = {
        { 48000, 48000, 480, 240, 10.0, 1200 }, { 48000, 48000, 480, 240, -30.0, -720 },
        { 44100, 48000, 256, 128, 0.0, 384 },   { 48000, 44100, 0, 0, -10.0, -480 },
        { 8000, 8000, 0, 0, 0.0625, 0 },        { 8000, 8000, 0, 0, 0.1875, 2 },
        { 8000, 8000, 0, 0, 0.3125, 2 },        { 48000, 48000, 64, 32, 0.0, 96 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.deviceRate) + " -> " + juce::String (row.songRate) + ", latencies " +
                      juce::String (row.outputLatency) + "/" + juce::String (row.inputLatency) + ", " +
                      juce::String (row.manualMs) + " ms");
        CaptureRig rig (deviceWith (row.deviceRate, 256, row.inputLatency, row.outputLatency));
        ASSERT_NE (rig.device, nullptr);
        rig.engine->setManualOffsetMs (row.manualMs);
        juce::String error;
        ASSERT_TRUE (rig.loadSong (row.songRate, (int) row.deviceRate * 2, error)) << error;

        const auto frames = std::make_shared<std::vector<juce::int64>> (1, never);
        rig.device->setInputSignal (impulsesAt (frames));
        const auto start = rig.startJam();
        EXPECT_EQ (rig.engine->getLatencyOffset(), row.offset);

        const juce::int64 k = (juce::int64) row.deviceRate / 4; // an impulse 0.25 s into the take
        (*frames)[0] = start + k;
        rig.run (k + (juce::int64) row.deviceRate / 4);

        const auto expected = (double) (k - row.offset) * row.songRate / row.deviceRate;
        ASSERT_TRUE (pumpUntil ([&] { return (double) rig.jam.end() > expected + 64; }));
        int breaks = 0;
        const auto line = layOut (rig.jam.snapshot(), &breaks);
        EXPECT_EQ (rig.jam.snapshot().front().position, 0);
        EXPECT_EQ (breaks, 0);
        EXPECT_NEAR ((double) peakIndex (line), expected, 3.0);
        rig.engine->stopJam();
    }
}

TEST (PlayCaptureTest, ADevice44k1AgainstA48kSongSends48000PositionsPerSecondWithoutGaps)
{
    CaptureRig rig (deviceWith (44100, 512, 0, 0));
    juce::String error;
    ASSERT_TRUE (rig.loadSong (48000, 44100 * 2, error)) << error;
    constexpr double tone = 440.0;
    rig.device->setInputSignal (
        [] (int, juce::int64 frame)
        { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * tone * (double) frame / 44100.0); });
    rig.startJam();
    constexpr int seconds = 10;
    // A second at a time, as a real device delivers it: ten seconds pushed at once could outrun a
    // sender slowed by a busy machine and overflow the capture FIFO, which real time never does.
    juce::int64 frames = 0;
    for (int second = 1; second <= seconds; ++second)
    {
        const auto blocks = (44100 * second - frames + 511) / 512;
        rig.run (blocks * 512);
        frames += blocks * 512;
        ASSERT_TRUE (pumpUntil ([&] { return rig.jam.end() >= 48000 * second - 8192; }));
    }

    // Everything but the converter's few held-back samples arrives.
    ASSERT_TRUE (pumpUntil ([&] { return rig.jam.end() >= 48000 * seconds - 32; }));
    rig.engine->stopJam();
    int breaks = 0;
    const auto line = layOut (rig.jam.snapshot(), &breaks);
    EXPECT_EQ (breaks, 0);
    EXPECT_LE ((juce::int64) line.size(), 48000 * seconds + 512);

    // The tone keeps its pitch: song-rate samples really are 1/48000 s apart.
    int crossings = 0;
    for (size_t i = 48000 + 1; i < (size_t) 48000 * (seconds - 1); ++i)
        if ((line[i - 1] < 0.0f) != (line[i] < 0.0f))
            ++crossings;
    EXPECT_NEAR (crossings, 2.0 * tone * (seconds - 2), 4.0);
}

TEST (PlayCaptureTest, SwitchingFromTheSoundcheckMonitorToTheJamStopsTheMonitorSenderFirst)
{
    CaptureRig rig (deviceWith (48000, 256, 100, 200));
    juce::String error;
    ASSERT_TRUE (rig.loadSong (48000, 48000 * 60, error)) << error;
    rig.device->setInputSignal ([] (int, juce::int64 frame) { return (float) (frame % 100) * 0.001f; });
    // A slow network: every monitor block takes a moment to leave.
    rig.monitor.gate = [] { std::this_thread::sleep_for (std::chrono::microseconds (300)); };

    std::atomic<bool> stop{ false };
    std::thread driver (
        [&]
        {
            while (!stop.load())
            {
                rig.device->process (1);
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

    for (int round = 0; round < 4; ++round)
    {
        ASSERT_TRUE (rig.engine->startMonitor (error)) << error;
        ASSERT_TRUE (pumpUntil ([&] { return rig.monitor.count() > 3; }));

        ASSERT_TRUE (rig.engine->startJam (error)) << error;
        const auto monitorBlocks = rig.monitor.count();
        EXPECT_FALSE (rig.engine->isMonitoring());
        EXPECT_FALSE (rig.engine->startMonitor (error));
        EXPECT_EQ (error, "A jam is already running.");
        ASSERT_TRUE (pumpUntil ([&] { return rig.jam.count() > 3; }));
        EXPECT_EQ (rig.monitor.count(), monitorBlocks); // nothing left the old sender after the switch

        rig.engine->stopJam();
        int breaks = 0;
        layOut (rig.jam.snapshot(), &breaks);
        EXPECT_EQ (rig.jam.snapshot().front().position, 0);
        EXPECT_EQ (breaks, 0);
        rig.jam.clear();
        rig.monitor.clear();
    }

    stop = true;
    driver.join();
}

TEST (PlayCaptureTest, AStalledNetworkLosesCaptureButLaterBlocksKeepTheirTruePositions)
{
    constexpr double deviceRate = 48000, songRate = 44100;
    CaptureRig rig (deviceWith (deviceRate, 512, 0, 0));
    juce::String error;
    ASSERT_TRUE (rig.loadSong (songRate, 48000, error)) << error;

    // The sender's first send hangs for six seconds of audio.
    std::mutex stallMutex;
    std::condition_variable stallChanged;
    bool stalled = true;
    rig.jam.gate = [&]
    {
        std::unique_lock<std::mutex> lock (stallMutex);
        stallChanged.wait (lock, [&] { return !stalled; });
    };

    const auto frames = std::make_shared<std::vector<juce::int64>>();
    constexpr juce::int64 spacing = 12000, first = 6000;
    constexpr juce::int64 total = 9 * 48000;
    for (auto k = first; k < total - spacing; k += spacing)
        frames->push_back (never);
    rig.device->setInputSignal (impulsesAt (frames));
    const auto start = rig.startJam();
    for (size_t j = 0; j < frames->size(); ++j)
        (*frames)[j] = start + first + (juce::int64) j * spacing;

    rig.run (6 * 48000);
    const auto dropped = rig.engine->getDroppedCaptureSamples();
    EXPECT_GT (dropped, 0);
    {
        const std::lock_guard<std::mutex> lock (stallMutex);
        stalled = false;
    }
    stallChanged.notify_all();

    // The device runs far faster than real time here: let the sender catch up with what the FIFO
    // held before the device goes on, as it would while a real device plays.
    const auto keptBeforeGap = (double) (rig.device->getFramePosition() - start - dropped) * songRate / deviceRate;
    ASSERT_TRUE (pumpUntil ([&] { return (double) rig.jam.end() >= keptBeforeGap - 32; }));
    rig.run (total - 6 * 48000);

    const auto sentEnd = (double) (rig.device->getFramePosition() - start) * songRate / deviceRate;
    ASSERT_TRUE (pumpUntil ([&] { return (double) rig.jam.end() >= sentEnd - 32; }))
        << rig.jam.end() << " of " << sentEnd;
    rig.engine->stopJam();

    int breaks = 0;
    const auto line = layOut (rig.jam.snapshot(), &breaks);
    EXPECT_EQ (breaks, 1); // the one gap where the capture was lost
    EXPECT_LE ((double) line.size(), sentEnd);

    int found = 0, foundAfterStall = 0;
    for (size_t j = 0; j < frames->size(); ++j)
    {
        const auto deviceIndex = first + (juce::int64) j * spacing;
        const auto expected = (juce::int64) std::llround ((double) deviceIndex * songRate / deviceRate);
        const auto at = peakIndex (line, expected - 2000, expected + 2000);
        if (at < 0)
            continue;
        EXPECT_NEAR ((double) at, (double) expected, 3.0) << "impulse " << j;
        ++found;
        if (deviceIndex > 6 * 48000)
            ++foundAfterStall;
    }
    // At most the impulses inside the lost stretch are missing.
    EXPECT_GE (found, (int) frames->size() - (int) (dropped / spacing) - 1);
    EXPECT_EQ (foundAfterStall, (int) ((total - spacing - 6 * 48000 - first) / spacing) + 1);
}

namespace
{
/** Every input frame carries its own number (mod 997), so a sample off its place by any shift
    of less than 997 frames shows. Never zero. */
float frameCode (juce::int64 frame)
{
    return (float) (frame % 997 + 1) / 1000.0f;
}

struct Glitch
{
    int block; // jam block before which it happens
    int silent, skipped;
};

/** Runs a jam of the given blocks on a 48 kHz device at 256 frames (song at the device's rate, so
    no converter moves a sample), with the glitches and the latency change at their blocks; returns
    the take laid out and the device frame the jam started at. */
std::vector<float> runGlitchedTake (CaptureRig& rig, int blocks, const std::vector<Glitch>& glitches,
                                    juce::int64& start, const std::function<void (int block)>& beforeBlock = {})
{
    juce::String error;
    EXPECT_TRUE (rig.loadSong (48000, 48000, error)) << error;
    rig.device->setInputSignal ([] (int channel, juce::int64 frame)
                                { return channel == 0 ? frameCode (frame) : 0.0f; });
    start = rig.startJam();
    for (int block = 0; block < blocks; ++block)
    {
        if (beforeBlock)
            beforeBlock (block);
        for (const auto& g : glitches)
            if (g.block == block)
                rig.device->glitchInput (g.silent, g.skipped);
        rig.device->process (1);
    }
    const auto pushed = (juce::int64) blocks * 256 - 2000;
    EXPECT_TRUE (pumpUntil ([&] { return rig.jam.end() >= pushed; })) << rig.jam.end();
    rig.engine->stopJam();
    int breaks = 0;
    auto line = layOut (rig.jam.snapshot(), &breaks);
    EXPECT_EQ (breaks, 0);
    return line;
}

/** Checks that every sample of the take from position from on is the input frame latency after
    its song position, or silence where input was lost; returns the number of silent samples. */
int expectInputAtSongPositions (const std::vector<float>& line, juce::int64 from, juce::int64 firstFrame)
{
    int silent = 0, wrong = 0;
    for (auto p = from; p < (juce::int64) line.size(); ++p)
    {
        const auto value = line[(size_t) p];
        if (value == 0.0f)
            ++silent;
        else if (value != frameCode (firstFrame + p) && wrong++ == 0)
            ADD_FAILURE() << "song position " << p << " holds the input of another frame";
    }
    EXPECT_EQ (wrong, 0);
    return silent;
}
} // namespace

// A queueing device hands over silence when input comes late and drops input it cannot keep;
// the take moves by exactly what the device reports, so every later sample keeps its place.
TEST (PlayCaptureTest, InputTheDeviceInsertsOrDropsLeavesEverySampleAtItsSongPosition)
{
    struct Row
    {
        const char* name;
        std::vector<Glitch> glitches;
    };
    const Row rows[] = {
        { "a block of silence", { { 10, 256, 0 } } },
        { "a trim", { { 10, 0, 700 } } },
        { "a full queue's drop and a trim in one block", { { 10, 0, 300 }, { 10, 0, 500 } } },
        { "silence and a drop in one block", { { 8, 256, 100 } } },
        { "silence, then a trim", { { 5, 256, 0 }, { 12, 0, 1000 } } },
        { "both while the start's latency is still dropped", { { 0, 256, 0 }, { 1, 0, 300 } } },
    };
    constexpr int inputLatency = 100, outputLatency = 300, offset = inputLatency + outputLatency;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        CaptureRig rig (deviceWith (48000, 256, inputLatency, outputLatency));
        ASSERT_NE (rig.device, nullptr);
        juce::int64 start = 0;
        const auto line = runGlitchedTake (rig, 40, row.glitches, start);
        ASSERT_GE ((juce::int64) line.size(), 40 * 256 - 2000);

        int skipped = 0;
        for (const auto& g : row.glitches)
            skipped += g.skipped;
        EXPECT_LE (expectInputAtSongPositions (line, 0, start + offset), skipped);
    }
}

// A jam may start before the device has measured its loop: the take follows the measured figure
// once it is known, counting the moves the device made meanwhile only once.
TEST (PlayCaptureTest, AJamStartedOnAnEstimatedLatencyFollowsTheMeasuredOne)
{
    struct Row
    {
        const char* name;
        std::vector<Glitch> glitches;
        int measuredInput; // the loop measured at block 6, including the glitches' moves
    };
    const Row rows[] = {
        { "steady input", {}, 612 },
        { "a block of silence before the measurement", { { 3, 256, 0 } }, 612 + 256 },
    };
    constexpr int estimatedInput = 100, outputLatency = 300;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        CaptureRig rig (deviceWith (48000, 256, estimatedInput, outputLatency));
        ASSERT_NE (rig.device, nullptr);
        rig.device->setLatencyMeasured (false);
        juce::int64 start = 0;
        const auto line = runGlitchedTake (rig, 40, row.glitches, start,
                                           [&] (int block)
                                           {
                                               if (block != 6)
                                                   return;
                                               rig.device->setLatencies (row.measuredInput, outputLatency);
                                               rig.device->setLatencyMeasured (true);
                                           });
        EXPECT_EQ (rig.engine->getLatencyOffset(), estimatedInput + outputLatency);
        // Past the samples sent before the measurement, every one lies the measured loop (as it
        // was before the glitch moved it) after its song position.
        const juce::int64 settled = 6 * 256;
        ASSERT_GT ((juce::int64) line.size(), settled + 4000);
        EXPECT_EQ (expectInputAtSongPositions (line, settled, start + 612 + outputLatency), 0);
    }
}

TEST (PlayCaptureTest, MonitorSendsWithoutLatencyCompensationAtTheLastSongRate)
{
    CaptureRig rig (deviceWith (48000, 256, 240, 480));
    const auto frames = std::make_shared<std::vector<juce::int64>> (1, never);
    rig.device->setInputSignal (impulsesAt (frames));
    juce::String error;

    // No song was ever loaded: 44100.
    ASSERT_TRUE (rig.engine->startMonitor (error)) << error;
    (*frames)[0] = rig.device->getFramePosition() + 4800;
    rig.run (9600);
    ASSERT_TRUE (pumpUntil ([&] { return rig.monitor.end() > 4600; }));
    EXPECT_NEAR ((double) peakIndex (layOut (rig.monitor.snapshot())), 4800.0 * 44100 / 48000, 3.0);
    rig.engine->stopMonitor();
    EXPECT_FALSE (rig.engine->isMonitoring());
}

TEST (PlayCaptureTest, PreviewPlaysStemsUntilTheSongEndsAndOperationsFailWithTheirTexts)
{
    CaptureRig rig (deviceWith (48000, 256, 0, 0));
    auto& engine = *rig.engine;
    juce::String error;

    struct Failure
    {
        std::function<bool()> call;
        const char* text;
    };
    std::vector<corvala::songloader::DecodedStem> none;
    const Failure failures[] = {
        { [&] { return engine.loadStems (songAt (48000), none, error); }, "No stems loaded." },
        { [&] { return engine.startJam (error); }, "No song loaded." },
    };
    for (const auto& f : failures)
    {
        error.clear();
        EXPECT_FALSE (f.call());
        EXPECT_EQ (error, f.text);
    }

    // A short stereo stem and a longer mono one; the short one goes silent after its end.
    std::vector<corvala::songloader::DecodedStem> list;
    list.push_back (makeStem ("Short", 2, 1000, [] (int, int) { return 0.5f; }));
    list.push_back (makeStem ("Long", 1, 3000, [] (int, int) { return 0.25f; }));
    ASSERT_TRUE (engine.loadStems (songAt (48000), list, error)) << error;
    EXPECT_DOUBLE_EQ (engine.getLengthSeconds(), 3000.0 / 48000);

    engine.startPreview();
    EXPECT_TRUE (engine.isPreviewPlaying());
    const auto out = rig.device->playBlocks (16);
    EXPECT_FLOAT_EQ (out.getSample (0, 999), 0.75f);
    EXPECT_FLOAT_EQ (out.getSample (1, 1000), 0.25f);
    EXPECT_FLOAT_EQ (out.getSample (1, 2999), 0.25f);
    EXPECT_FLOAT_EQ (out.getSample (0, 3000), 0.0f);
    EXPECT_FALSE (engine.isPreviewPlaying());
    EXPECT_EQ (engine.getMode(), PlayCaptureEngine::preview);
    EXPECT_DOUBLE_EQ (engine.getPositionSeconds(), 3000.0 / 48000);

    // Restarted at the end it plays nothing until the position moves.
    engine.startPreview();
    rig.device->clearRecordedOutput();
    rig.device->process (2);
    EXPECT_EQ (rig.device->getRecordedOutput().getMagnitude (0, 512), 0.0f);
    engine.seekPreview (0.0);
    engine.setStemMute (1, true);
    engine.startPreview();
    rig.device->clearRecordedOutput();
    rig.device->process (1);
    EXPECT_FLOAT_EQ (rig.device->getRecordedOutput().getSample (0, 10), 0.5f);
    engine.stopPreview();
    EXPECT_EQ (engine.getMode(), PlayCaptureEngine::idle);

    // Without a device nothing starts.
    PlayCaptureEngine::Options options;
    options.deviceTypes = [] (juce::OwnedArray<juce::AudioIODeviceType>&) {};
    PlayCaptureEngine deviceless (options);
    auto more = stems (makeStem ("A", 1, 10));
    EXPECT_FALSE (deviceless.loadStems (songAt (48000), more, error));
    EXPECT_EQ (error, "No audio device active.");
    EXPECT_FALSE (deviceless.startMonitor (error));
    EXPECT_EQ (error, "No audio device active.");
}

TEST (PlayCaptureTest, ADeviceChangeRewritesTheStateFileAndTellsTheOwner)
{
    CaptureRig rig (deviceWith (48000, 256, 0, 0));
    int changes = 0;
    rig.engine->onDeviceChanged = [&] { ++changes; };
    PlayCaptureEngine::getDeviceStateFile().deleteFile();

    auto setup = rig.engine->deviceManager.getAudioDeviceSetup();
    setup.bufferSize = 512;
    EXPECT_TRUE (rig.engine->deviceManager.setAudioDeviceSetup (setup, true).isEmpty());
    pumpUntil ([&] { return changes > 0; });
    EXPECT_GT (changes, 0);
    const auto text = PlayCaptureEngine::getDeviceStateFile().loadFileAsString();
    EXPECT_TRUE (text.contains ("DEVICESETUP")) << text;
    EXPECT_TRUE (text.contains ("\r\n"));
}
