/*
 * Takes a host engine on a virtual device through the phases of a jam, from prepareJam
 * (soundcheck) through startJam (buffering) to running, and checks what is heard, counted and
 * recorded. The tests push 16-bit blocks tagged with their song position and then step the device
 * in blocks of 256 frames, so a test without extra threads knows exactly when a phase may change.
 * The buffering time-out follows rig.now, which stands still until a test moves it. Recordings are
 * read back after stopAndClose and waitForRecordings, or after the engine has been destroyed.
 */
#include <cmath>
#include <thread>

#include "EngineTestRig.h"
#include "RecordingTestSupport.h"

using namespace tambrel::test;
using corvala::HostMixEngine;
using corvala::JamPhase;

namespace
{
/** A musician that plays along from startJam: by device time t it has delivered
   everything it played up to t - delay, in blocks of 256 song samples. */
struct SimulatedMusician
{
    // The engine matches ids without regard to case: the first test sends as "ann" and "BOB" for
    // musicians prepared as "Ann" and "Bob".
    juce::String id;
    // Counted in song samples. It can be subtracted from device time because the test that uses it
    // runs song and device at the same rate.
    juce::int64 delaySamples = 0;
    std::function<juce::int16 (juce::int64 index)> part;
    // The song index of the next block to send, kept between calls so that a part arrives without
    // gaps or repeats.
    juce::int64 sent = 0;

    // Sends whole blocks and leaves the rest for a later call. With a delay of 8820 and a device
    // time of 9216, 396 samples are due: one block goes out and 140 samples wait. Before the delay
    // has passed the difference is negative and nothing is sent.
    void deliverUpTo (HostMixEngine& engine, juce::int64 deviceTime)
    {
        std::vector<juce::int16> block (256);
        while (sent + 256 <= deviceTime - delaySamples)
        {
            for (int k = 0; k < 256; ++k)
                block[(size_t) k] = part (sent + k);
            engine.pushMusicianAudio (id, sent, block.data(), 256);
            sent += 256;
        }
    }
};

// A single non-zero sample makes a shift by even one sample visible in the mix or in a file.
juce::int16 markerAt (juce::int64 index, juce::int64 where, juce::int16 value)
{
    return index == where ? value : (juce::int16) 0;
}

// The threshold lies below one 16-bit step (1/32768, about 0.00003), so even the smallest pushed
// value counts. Returns -1 when nothing is found, also when from lies past the end.
int firstNonZero (const juce::AudioBuffer<float>& b, int channel, int from = 0)
{
    for (int i = from; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (channel, i)) > 1e-6f)
            return i;
    return -1;
}
} // namespace

TEST (HostJamTest, PartsArrivingLateAreAlignedWithTheBackingOnceEveryoneHoldsTheLead)
{
    constexpr double rate = 44100.0;
    // The same song index carries the marker in the backing and in both parts, so correct
    // alignment adds the three up in one output sample.
    constexpr juce::int64 marker = 10000;
    // The device runs at the song's rate, so no conversion smears the markers and song samples can
    // be compared with device frames.
    EngineRig rig (fixedDevice (rate, 256));
    auto& engine = *rig.engine;
    juce::String error;
    auto backing = stems (makeStem ("Click", 2, 44100 * 10, [] (int, int i) { return i == marker ? 0.1f : 0.0f; }));
    ASSERT_TRUE (engine.prepareJam (songAt (rate), backing, { "Ann", "Bob" }, 3.0, error)) << error;
    engine.startJam (true);
    ASSERT_EQ (engine.getPhase(), JamPhase::buffering);

    // 6554 / 32768 is about 0.2 and 13107 / 32768 about 0.4. With the click's 0.1 the sum is 0.7,
    // and a missing part can be told from the level that remains.
    SimulatedMusician ann{ "ann", (juce::int64) (0.2 * rate),
                           [] (juce::int64 k) { return markerAt (k, marker, 6554); } };
    SimulatedMusician bob{ "BOB", (juce::int64) (2.0 * rate),
                           [] (juce::int64 k) { return markerAt (k, marker, 13107); } };

    // Device time runs; the clock follows it, far from the time-out.
    juce::int64 deviceTime = 0;
    // Device time at the first frame of the block in which the jam began to run; -1 until then.
    juce::int64 startedAt = -1;
    bool sawOnlyBobBuffering = false;
    rig.device->clearRecordedOutput();
    while (deviceTime < (juce::int64) (8 * rate))
    {
        // Deliveries come before process, so a block can already use what has arrived by its
        // start.
        ann.deliverUpTo (engine, deviceTime);
        bob.deliverUpTo (engine, deviceTime);
        // Ann holds the 3 s lead after about 3.2 s and Bob after about 5 s, so for some time Bob
        // alone is listed, in the spelling given to prepareJam and not as the "BOB" he sends
        // under.
        if (engine.getBufferingMusicians() == juce::StringArray{ "Bob" })
            sawOnlyBobBuffering = true;
        // Converts frames to milliseconds. When the jam starts, near 5 s, the clock has moved by
        // about 5000, while the time-out needs more than the 3 s lead plus 8 s.
        rig.now = 1000 + (juce::uint32) (deviceTime * 1000 / (juce::int64) rate);
        rig.device->process (1);
        if (startedAt < 0 && engine.getPhase() == JamPhase::running)
            startedAt = deviceTime;
        deviceTime += 256;
    }

    EXPECT_TRUE (sawOnlyBobBuffering);
    // Bob holds the lead once 3 s + 2 s of device time have passed.
    EXPECT_GE (startedAt, engine.getLeadSamples() + (juce::int64) (2.0 * rate) - 512);
    EXPECT_LE (startedAt, engine.getLeadSamples() + (juce::int64) (2.0 * rate) + 512);

    // The recording was cleared at device time 0, so an index into it is a device time, and the
    // marker must sound startedAt + 10000 frames in.
    const auto out = rig.device->getRecordedOutput();
    const auto at = (int) (startedAt + marker);
    EXPECT_EQ (firstNonZero (out, 0), at);
    EXPECT_NEAR (out.getSample (0, at), 0.1f + 0.2f + 0.4f, 1e-4f);
    // A second non-zero sample would mean that a part was played twice or out of line with the
    // others.
    EXPECT_EQ (firstNonZero (out, 0, at + 1), -1);

    const auto folder = engine.getJamRecordingFolder();
    engine.stopAndClose();
    ASSERT_TRUE (engine.waitForRecordings (30000));
    const auto annTake = readWav (folder.getChildFile ("take_Ann.wav"));
    const auto bobTake = readWav (folder.getChildFile ("take_Bob.wav"));
    // Files count from the start of the song, not from the start of buffering, so the marker is at
    // 10000 however long the musicians took to arrive.
    EXPECT_EQ (firstNonZero (annTake, 0), (int) marker);
    EXPECT_EQ (firstNonZero (bobTake, 0), (int) marker);
    EXPECT_EQ (firstNonZero (readWav (folder.getChildFile ("stem_01_Click.wav")), 0), (int) marker);
}

TEST (HostJamTest, TheTimeoutStartsTheJamWithASilentMusicianMixedAsSilence)
{
    EngineRig rig (fixedDevice (48000, 256));
    auto& engine = *rig.engine;
    juce::String error;
    auto backing = stems (makeStem ("Backing", 2, 48000 * 20));
    ASSERT_TRUE (engine.prepareJam (songAt (48000), backing, { "ann", "bob" }, 3.0, error));
    engine.startJam (false);

    std::vector<juce::int16> dc (256, 3277);
    // Ann gets the lead plus 200 blocks, far more than the 10 blocks played below, so Bob alone
    // holds the jam back and her part cannot run dry.
    for (juce::int64 k = 0; k < engine.getLeadSamples() + 256 * 200; k += 256)
        engine.pushMusicianAudio ("ann", k, dc.data(), 256);

    // Playing device blocks does not bring the time-out nearer while the clock stands still, and
    // the song position stays at 0 during buffering.
    rig.device->process (50);
    EXPECT_EQ (engine.getPhase(), JamPhase::buffering);
    EXPECT_EQ (engine.getBufferingMusicians(), juce::StringArray{ "bob" });
    EXPECT_EQ (engine.getJamPositionSeconds(), 0.0);

    rig.now += 11000; // the lead plus 8 s, exactly: not yet
    rig.device->process (1);
    EXPECT_EQ (engine.getPhase(), JamPhase::buffering);
    rig.now += 1;
    rig.device->clearRecordedOutput();
    rig.device->process (10);
    EXPECT_EQ (engine.getPhase(), JamPhase::running);
    const auto out = rig.device->getRecordedOutput();
    // 3277 / 32768 is about 0.1. The tolerance leaves no room for a fade-in, a late first block or
    // anything added by the silent musician.
    EXPECT_NEAR (meanOf (out, 0, 0, out.getNumSamples()), 3277.0f / 32768.0f, 1e-6f);
    // 10 blocks of 256 frames, counted from the block in which the time-out passed.
    EXPECT_EQ (engine.getJamPositionSamples(), 2560);
}

// With nobody to wait for, "everyone holds the lead" would be true at once, yet the engine must go
// on buffering.
TEST (HostJamTest, WithoutMusiciansTheJamStartsOnlyThroughTheTimeout)
{
    EngineRig rig;
    auto& engine = *rig.engine;
    juce::String error;
    auto backing = stems (makeStem ("Backing", 2, 48000));
    ASSERT_TRUE (engine.prepareJam (songAt (48000), backing, {}, 0.5, error));
    engine.startJam (false);
    rig.device->process (10);
    EXPECT_EQ (engine.getPhase(), JamPhase::buffering);
    // The 500 ms lead plus 8000 ms, and one more because the limit itself does not count as
    // passed.
    rig.now += 8501;
    rig.device->process (1);
    EXPECT_EQ (engine.getPhase(), JamPhase::running);

    // startJam outside the soundcheck does nothing.
    engine.startJam (true);
    EXPECT_EQ (engine.getPhase(), JamPhase::running);
    // The jam was started with false, and the ignored second call must not switch recording on.
    EXPECT_FALSE (engine.isJamRecording());
}

TEST (HostJamTest, ASongAtAnotherRateIsConvertedAndAdvancesInSongSamples)
{
    EngineRig rig (fixedDevice (48000, 256)); // refuses 44.1 kHz
    auto& engine = *rig.engine;
    juce::String error;
    auto backing = stems (makeStem ("Silence", 2, 44100 * 20));
    ASSERT_TRUE (engine.prepareJam (songAt (44100), backing, { "ann" }, 0.5, error)) << error;
    EXPECT_EQ (engine.getDeviceSampleRate(), 48000.0);
    engine.startJam (true);

    // The phase comes from the absolute song index, so the tone runs on without a jump from one
    // pushed block to the next.
    auto tone = [] (juce::int64 k)
    { return (juce::int16) std::lrint (16000.0 * std::sin (2.0 * M_PI * 1000.0 * (double) k / 44100.0)); };
    std::vector<juce::int16> block (256);
    juce::int64 sent = 0;
    auto feed = [&] (juce::int64 upTo)
    {
        // Rounds up to a whole block: at least upTo samples have been sent, at most 255 more.
        for (; sent < upTo; sent += 256)
        {
            for (int k = 0; k < 256; ++k)
                block[(size_t) k] = tone (sent + k);
            engine.pushMusicianAudio ("ann", sent, block.data(), 256);
        }
    };
    // Fills the lead before the first block, so the jam can start there without the time-out.
    feed (engine.getLeadSamples());
    rig.device->clearRecordedOutput();
    const int blocks = 400;
    for (int b = 0; b < blocks; ++b)
    {
        // Tops the part up to a full lead ahead of the current position before each block, so a
        // gap cannot add zero crossings.
        feed (engine.getJamPositionSamples() + engine.getLeadSamples());
        rig.device->process (1);
    }

    // The position counts song samples: what the device played, converted, plus
    // the render's lead.
    const auto played = (double) blocks * 256 * 44100.0 / 48000.0;
    // 400 blocks of 256 frames are 102400 at 48 kHz, or 94080 song samples. The position may run
    // up to 600 ahead, since converting needs input beyond what has been played.
    EXPECT_GE ((double) engine.getJamPositionSamples(), played);
    EXPECT_LE ((double) engine.getJamPositionSamples(), played + 600);

    // 1 kHz at the device rate: count zero crossings over one second in the
    // middle.
    const auto out = rig.device->getRecordedOutput();
    // A 1 kHz tone crosses zero 2000 times a second. Played at 48 kHz without conversion it would
    // be about 1088 Hz and give some 2177 crossings.
    int crossings = 0;
    for (int i = 20000; i < 20000 + 48000; ++i)
        if ((out.getSample (0, i - 1) < 0.0f) != (out.getSample (0, i) < 0.0f))
            ++crossings;
    EXPECT_NEAR (crossings, 2000, 2);

    const auto folder = engine.getJamRecordingFolder();
    // Read before closing. The device moves only when the test calls process, so this is also the
    // final length, and takes and stem must match it in song samples.
    const auto length = engine.getJamPositionSamples();
    engine.stopAndClose();
    ASSERT_TRUE (engine.waitForRecordings (30000));
    const auto summary = inspectRecording (folder);
    EXPECT_EQ ((int) summary["wavs"]["take_ann.wav"]["frames"], (int) length);
    EXPECT_EQ ((int) summary["wavs"]["take_My Instrument.wav"]["frames"], (int) length);
    EXPECT_EQ ((int) summary["wavs"]["stem_01_Silence.wav"]["frames"], (int) length);
    EXPECT_EQ ((int) summary["wavs"]["take_ann.wav"]["rate"], 44100);
    EXPECT_EQ ((int) summary["meta"]["lengthSamples"], (int) length);
}

TEST (HostJamTest, SoundcheckPlaysAMusicianOnlyWith150MsBufferedAndReprimesAfterRunningDry)
{
    EngineRig rig (fixedDevice (48000, 256));
    auto& engine = *rig.engine;
    juce::String error;
    auto backing = stems (makeStem ("Backing", 2, 48000));
    ASSERT_TRUE (engine.prepareJam (songAt (48000), backing, { "ann" }, 3.0, error));
    ASSERT_EQ (engine.getPhase(), JamPhase::soundcheck);

    std::vector<juce::int16> dc (240, 3277);
    juce::int64 sent = 0;
    auto push = [&] (int blocks)
    {
        // 240 samples are 5 ms at 48 kHz. The position carries on from call to call, so the pushed
        // blocks join up.
        for (int b = 0; b < blocks; ++b, sent += 240)
            engine.pushMusicianSoundcheckAudio ("ANN", sent, dc.data(), 240);
    };
    // Each call plays one block and so uses up buffered audio once the musician is audible. While
    // the musician is held back nothing is taken, which is why 145 ms are still there after the
    // first call.
    auto heard = [&]
    {
        rig.device->clearRecordedOutput();
        rig.device->process (1);
        return rig.device->getRecordedOutput().getMagnitude (0, 0, 256) > 0.0f;
    };

    push (29); // 145 ms
    EXPECT_FALSE (heard());
    EXPECT_NEAR (engine.getMusicianBufferSeconds ("ann"), 0.145, 1e-9);
    push (1); // 150 ms
    EXPECT_TRUE (heard());

    // Play it dry; then 100 ms buffered is not enough to be heard again, 150 ms
    // is.
    for (int i = 0; i < 40 && engine.getMusicianBufferSeconds ("ann") > 0.0; ++i)
        heard();
    while (engine.getMusicianBufferSeconds ("ann") < 0.1)
        push (1);
    EXPECT_FALSE (heard());
    while (engine.getMusicianBufferSeconds ("ann") < 0.15)
        push (1);
    EXPECT_TRUE (heard());

    // Jam blocks are not accepted in the soundcheck.
    const auto before = engine.getMusicianBufferSeconds ("ann");
    // This block would follow on exactly from the last one, so its position is no reason to refuse
    // it; the phase is.
    engine.pushMusicianAudio ("ann", sent, dc.data(), 240);
    EXPECT_EQ (engine.getMusicianBufferSeconds ("ann"), before);
}

TEST (HostJamTest, AJamStoppedWhileBufferingLeavesEmptyTakesAndStems)
{
    EngineRig rig;
    auto& engine = *rig.engine;
    juce::String error;
    auto backing = stems (makeStem ("Backing", 2, 48000));
    ASSERT_TRUE (engine.prepareJam (songAt (48000, "Blue/Night"), backing, { "ann" }, 3.0, error));
    engine.startJam (true);
    // Ann sends nothing and the clock stands still, so the jam is still buffering when it is
    // closed.
    rig.device->process (10);
    const auto folder = engine.getJamRecordingFolder();
    EXPECT_EQ (folder.getParentDirectory(), corvala::getRecordingsFolder());
    // The slash must go from the name, or the recording would land in a folder inside another one.
    EXPECT_TRUE (folder.getFileName().startsWith ("BlueNight_"));
    engine.stopAndClose();
    ASSERT_TRUE (engine.waitForRecordings (30000));

    const auto summary = inspectRecording (folder);
    EXPECT_EQ ((int) summary["meta"]["lengthSamples"], 0);
    EXPECT_EQ ((int) summary["wavs"]["stem_01_Backing.wav"]["frames"], 0);
    EXPECT_EQ ((int) summary["wavs"]["take_ann.wav"]["frames"], 0);
    EXPECT_EQ ((int) summary["wavs"]["take_My Instrument.wav"]["frames"], 0);
}

TEST (HostJamTest, TakesOfCollidingNamesStayDistinctAndUnwritableStemsAreLeftOut)
{
    // The host shares a name with the first musician, and the fallback "Ann_host" belongs to the
    // second, so the host's take becomes "Ann_host_2".
    corvala::writeSetting ("hostName", "Ann");
    EngineRig rig;
    auto& engine = *rig.engine;
    juce::String error;
    std::vector<corvala::songloader::DecodedStem> backing;
    backing.push_back (makeStem ("Drums", 2, 4800, [] (int, int) { return 0.1f; }));
    backing.push_back (makeStem ("Bass", 1, 4800, [] (int, int) { return 0.1f; }));
    backing.push_back (makeStem ("Keys", 1, 4800));
    ASSERT_TRUE (engine.prepareJam (songAt (48000), backing, { "Ann", "Ann_host" }, 0.5, error));
    // Far below the lowest gain: the recording's metadata shows it held at -40 dB.
    engine.setMusicianGainDb ("ann_HOST", -200.0f);
    engine.setMusicianMute ("Ann_host", true);
    engine.setJamStemGainDb (0, -6.0f);
    engine.backingGain = 0.5f;
    engine.setMusicianFx ("ann", { corvala::makeDefaultFxEffect ("reverb") });
    engine.startJam (true);
    const auto folder = engine.getJamRecordingFolder();
    // A folder with a file in it takes the stem's path, so the stem cannot be written there. This
    // has to follow startJam, which settles the recording folder.
    folder.getChildFile ("stem_02_Bass.wav").getChildFile ("keep").create();
    // Neither musician sends anything, so the jam can start only through the time-out. The 8
    // blocks after it give the 2048 frames expected below.
    rig.passBufferingTimeout();
    rig.device->process (8);
    engine.stopAndClose();
    ASSERT_TRUE (engine.waitForRecordings (30000));

    const auto summary = inspectRecording (folder);
    const auto wavs = summary["wavs"];
    for (auto* name :
         { "take_Ann.wav", "take_Ann_host.wav", "take_Ann_host_2.wav", "stem_01_Drums.wav", "stem_03_Keys.wav" })
        EXPECT_EQ ((int) wavs[name]["frames"], 2048) << name;
    EXPECT_EQ ((int) wavs["take_Ann_host_2.wav"]["channels"], 2);

    const auto tracks = summary["meta"]["tracks"];
    ASSERT_EQ (tracks.size(), 5);
    // Stems keep their number from the backing list: Keys stays 03 although 02 is left out, and
    // the track list closes the gap.
    const char* files[] = { "stem_01_Drums.wav", "stem_03_Keys.wav", "take_Ann.wav", "take_Ann_host.wav",
                            "take_Ann_host_2.wav" };
    const char* kinds[] = { "stem", "stem", "musician", "musician", "host" };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (tracks[i]["file"].toString(), files[i]);
        EXPECT_EQ (tracks[i]["kind"].toString(), kinds[i]);
    }
    // The stem's gain and the backing gain are combined: a factor of 0.5 is -6.0206 dB, which
    // makes -12.0206 dB together.
    EXPECT_NEAR ((double) tracks[0]["gainDb"], -6.0 - 6.0206, 1e-3);
    EXPECT_EQ ((double) tracks[3]["gainDb"], -40.0);
    EXPECT_TRUE ((bool) tracks[3]["mute"]);
    EXPECT_EQ (tracks[2]["fx"][0]["type"].toString(), "reverb");
    EXPECT_EQ (tracks[4]["name"].toString(), "Ann");
    EXPECT_EQ (summary["trackKeys"][4].size(), 5);
    EXPECT_EQ (summary["trackKeys"][2].size(), 6);
}

TEST (HostJamTest, QuittingRightAfterAJamStillLeavesACompleteRecording)
{
    // Declared outside the inner scope because the files are read after the engine has gone.
    juce::File folder;
    {
        EngineRig rig;
        auto& engine = *rig.engine;
        juce::String error;
        auto backing = stems (makeStem ("Long", 2, 48000 * 30, [] (int, int) { return 0.05f; }));
        ASSERT_TRUE (engine.prepareJam (songAt (48000), backing, { "ann" }, 0.5, error));
        engine.startJam (true);
        folder = engine.getJamRecordingFolder();
        rig.passBufferingTimeout();
        rig.device->process (200);
        // There is no waitForRecordings here, so destroying the engine has to finish the writing.
        // The 30 s stem must be cut to the 200 blocks played, 51200 frames.
        engine.stopAndClose();
        // The engine goes at once, as when the program quits.
    }
    const auto summary = inspectRecording (folder);
    EXPECT_EQ ((int) summary["meta"]["lengthSamples"], 51200);
    EXPECT_EQ ((int) summary["wavs"]["stem_01_Long.wav"]["frames"], 51200);
}

TEST (HostJamTest, PushersOnConnectionThreadsRaceTheCallbackSafely)
{
    EngineRig rig (fixedDevice (48000, 256));
    auto& engine = *rig.engine;
    juce::String error;
    auto backing = stems (makeStem ("Backing", 2, 48000 * 30));
    ASSERT_TRUE (engine.prepareJam (songAt (48000), backing, { "a", "b", "c" }, 0.5, error));

    std::atomic<bool> stop{ false };
    std::vector<std::thread> pushers;
    // The threads hold references to engine and stop, so they must be joined before either goes.
    // The id is copied because the loop variable changes.
    for (const auto* id : { "a", "b", "c" })
        pushers.emplace_back (
            [&engine, &stop, id]
            {
                std::vector<juce::int16> block (256, 1000);
                juce::int64 position = 0;
                while (!stop.load())
                {
                    // Both kinds are pushed in each round, whatever the phase, so the switch from
                    // soundcheck to jam happens in the middle of the traffic.
                    engine.pushMusicianSoundcheckAudio (id, position, block.data(), 256);
                    engine.pushMusicianAudio (id, position, block.data(), 256);
                    position += 256;
                    // After 4 s of audio the position returns to where the jam is playing, so the
                    // pushers keep writing close to where the callback reads.
                    if (position > 48000 * 4)
                        position = juce::jmax ((juce::int64) 0, engine.getJamPositionSamples());
                    std::this_thread::yield();
                }
            });

    rig.device->process (50);
    engine.startJam (true);
    for (int i = 0; i < 50; ++i)
    {
        rig.device->process (4);
        engine.getBufferingMusicians();
        engine.getMusicianLevel ("b");
        engine.setMusicianGainDb ("c", -3.0f);
    }
    rig.passBufferingTimeout();
    rig.device->process (200);
    // From the start of the threads on, checks must not return early: destroying a std::thread
    // that has not been joined ends the program.
    EXPECT_EQ (engine.getPhase(), JamPhase::running);
    engine.stopAndClose();
    // Set after stopAndClose, so closing the jam also has to cope with blocks that are still
    // coming in.
    stop = true;
    for (auto& t : pushers)
        t.join();
    EXPECT_TRUE (engine.waitForRecordings (30000));
}

TEST (HostJamTest, AJamStartedWhileTheSoundcheckPlaysKeepsTheStartOfEveryPart)
{
    // The soundcheck reads each musician's ring at its own position, seconds into the part. A read
    // still under way when startJam clears the rings must not count as a read of the jam: the
    // jam's first blocks would be dropped as already played, and every take would lose its start.
    EngineRig rig (fixedDevice (48000, 256));
    auto& engine = *rig.engine;
    std::vector<juce::int16> block (256, 1000);

    // Whether a read is under way when the rings are cleared depends on timing, so one pass could
    // miss the case.
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        SCOPED_TRACE ("attempt " + std::to_string (attempt + 1));
        juce::String error;
        auto backing = stems (makeStem ("Backing", 2, 48000 * 30));
        ASSERT_TRUE (engine.prepareJam (songAt (48000), backing, { "ann" }, 1.0, error));

        // Two seconds of soundcheck, played as they come.
        for (juce::int64 position = 0; position < 96000; position += 256)
        {
            engine.pushMusicianSoundcheckAudio ("ann", position, block.data(), 256);
            rig.device->process (1);
        }

        std::atomic<bool> playing{ true };
        std::thread device (
            [&]
            {
                while (playing.load())
                    rig.device->process (1);
            });
        engine.startJam (false);
        // The device thread is stopped and joined before the jam's blocks are pushed, so nothing
        // uses up audio while the buffer is measured.
        playing = false;
        device.join();

        for (juce::int64 position = 0; position < 48000; position += 256)
            engine.pushMusicianAudio ("ann", position, block.data(), 256);
        // 188 blocks of 256 are 48128 samples, about 1.003 s. Had the soundcheck's position near
        // 96000 survived, these blocks would count as played and the buffer would be almost empty.
        EXPECT_NEAR (engine.getMusicianBufferSeconds ("ann"), 1.0, 0.01);
        EXPECT_TRUE (engine.getBufferingMusicians().isEmpty());
        engine.stopAndClose();
    }
}

TEST (HostJamTest, JamsPreparedWhileTheCallbackRunsReachItWhole)
{
    // Between jams the host's callback stays attached (it feeds the input meter) and walks the jam
    // stems in every block: a jam's stems and channels must reach it all at once, never half added.
    EngineRig rig (fixedDevice (48000, 256));
    auto& engine = *rig.engine;
    // Declared after the rig and so destroyed before it: the playing thread is joined while the
    // device and the engine still exist.
    const KeepPlaying playing (*rig.device);

    constexpr int stemCount = 12; // more than an empty array first makes room for
    for (int round = 0; round < 10; ++round)
    {
        std::vector<corvala::songloader::DecodedStem> list;
        for (int s = 0; s < stemCount; ++s)
            list.push_back (makeStem ("Stem " + juce::String (s), 2, 4800));
        juce::String error;
        EXPECT_TRUE (engine.prepareJam (songAt (48000), list, { "ann" }, 0.5, error)) << error;
        // Each round prepares a new jam without closing the last one, so the count must stay at 12
        // and not grow to 24.
        EXPECT_EQ (engine.getNumJamStems(), stemCount);
        EXPECT_EQ (engine.getMusicianIds(), juce::StringArray ("ann"));
    }
    engine.stopAndClose();
}
