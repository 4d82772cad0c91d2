/*
 * Runs MP3 exports on the runner's worker and checks both the verdict and what ends up on disk.
 * tone() makes sine stems, makeJob() packs them into a job, and startOnWorker() or runOnWorker()
 * hands that job to the runner singleton and passes the verdict back through a future. The tests
 * of successful exports decode the MP3 and measure each tone at its own frequency, while the
 * failure tests look for files left in a fresh folder. The file name and rate tables call
 * RecordingExport directly and need no worker.
 */
#include <cmath>
#include <csignal>
#include <future>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "audio/RecordingExport.h"
#include "audio/RecordingExportRunner.h"
#include "dsp/FxSettings.h"
#include "support/Mp3Analysis.h"
#include "support/TestEnvironment.h"

using corvala::FxSettings;
using corvala::RecordingExport;
using corvala::RecordingExportRunner;
namespace test = tambrel::test;
namespace songloader = corvala::songloader;

namespace
{
/** A decoded track holding one sine tone. */
songloader::DecodedStem tone (double frequency, float amplitude, int channels, juce::int64 samples, double rate)
{
    // Every channel gets the same samples, so a tone should measure equally loud on both sides of
    // the mix. The phase is computed in double from the sample index, so no rounding error builds
    // up over a long tone.
    songloader::DecodedStem stem;
    stem.name = juce::String (frequency) + " Hz";
    stem.audio.setSize (channels, (int) samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < (int) samples; ++i)
            stem.audio.setSample (
                c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate));
    return stem;
}

// Leaves gains, mutes and effect chains unset; a test that needs them adds them to the returned
// job.
RecordingExport::Job makeJob (std::vector<songloader::DecodedStem> stems, double rate, const juce::File& target)
{
    auto decoded = std::make_shared<songloader::Result>();
    decoded->ok = true;
    decoded->sampleRate = rate;
    // The length is that of the longest stem. It has to be taken before the stems are moved into
    // the result below, as the vector is not usable for this afterwards.
    for (auto& stem : stems)
        decoded->lengthInSamples = juce::jmax (decoded->lengthInSamples, (juce::int64) stem.audio.getNumSamples());
    decoded->stems = std::move (stems);

    RecordingExport::Job job;
    job.decoded = std::move (decoded);
    job.sampleRate = rate;
    job.bitrateKbps = 192;
    job.target = target;
    return job;
}

/** Starts the export on a thread of its own, as the window does; the verdict arrives there. */
std::future<RecordingExport::Verdict> startOnWorker (RecordingExport::Job job)
{
    // The promise is shared because a std::function must be copyable and a promise is not. After
    // this function returns only the callback keeps it alive, so a callback dropped without being
    // called makes get() throw instead of waiting forever. A second call would throw in
    // set_value().
    auto done = std::make_shared<std::promise<RecordingExport::Verdict>>();
    auto verdict = done->get_future();
    RecordingExportRunner::getInstance()->start (std::move (job), [done] (RecordingExport::Verdict v)
                                                 { done->set_value (std::move (v)); });
    return verdict;
}

// Blocks the calling thread without pumping messages, which works because the verdict is set from
// the worker and does not pass through this thread's message loop.
RecordingExport::Verdict runOnWorker (RecordingExport::Job job)
{
    return startOnWorker (std::move (job)).get();
}

/** Every file in folder, hidden ones included. */
juce::StringArray filesIn (const juce::File& folder)
{
    // The hidden files matter here: the exporter's temporary file starts with a dot, and the tests
    // compare this list with an empty one to prove that it is gone too.
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        names.add (file.getFileName());
    return names;
}

/** Limits the size of every file the process writes, as a full disk would (the signal that
    would end the process is ignored, so writes past it simply fail). */
class FileSizeLimit
{
public:
    // The limit belongs to the whole process, so it also reaches the export's thread. Only the
    // soft limit is lowered; the hard one stays as it was, which lets the destructor raise the
    // soft limit again without special rights.
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        // Ignored before the limit drops, so that no write can meet the limit while the signal
        // still ends the process.
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        auto limit = previous;
        limit.rlim_cur = bytes;
        ok = setrlimit (RLIMIT_FSIZE, &limit) == 0;
    }

    ~FileSizeLimit()
    {
        // The reverse order of the constructor: the limit goes up first, then the signal gets its
        // old handler back.
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    // False when the system refused the limit; a test has to check it, or its export would run
    // unhindered.
    bool ok = false;

private:
    rlimit previous{};
    void (*previousHandler) (int) = nullptr;
};

// Asked in the test body because GTEST_SKIP returns from the function it stands in, and so would
// leave just a helper and not the test.
bool skipWithoutFfmpeg()
{
    return !test::hasProgram ("ffmpeg") || !test::hasProgram ("ffprobe");
}
} // namespace

TEST (RecordingExportTest, MixCarriesEachTracksGainMuteAndEffect)
{
    if (skipWithoutFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";

    constexpr double rate = 44100.0;
    constexpr juce::int64 second = 44100;
    const auto target = test::makeTempFolder ("export").getChildFile ("song mix.mp3");

    FxSettings highCut{ corvala::makeDefaultFxEffect ("highcut") };
    highCut[0].setParam ("freq", 1000.0f);

    // Each track has a frequency of its own, so its level can be read out of the finished mix. The
    // expected level is amplitude times 10^(gainDb / 20): -6.0206 dB is a factor of 0.5, so 0.4
    // becomes 0.2.
    const struct
    {
        double frequency;
        float amplitude;
        int channels;
        juce::int64 samples;
        float gainDb;
        bool mute;
        FxSettings fx;
        double expectedAmplitude; // in both channels, while the track sounds
    } tracks[] = {
        { 440.0, 0.4f, 2, second, 0.0f, false, {}, 0.4 },         // as recorded
        { 1000.0, 0.4f, 2, second, 12.0f, true, {}, 0.0 },        // muted, however loud
        { 2500.0, 0.4f, 1, second, -6.0206f, false, {}, 0.2 },    // mono, half the level
        { 5000.0, 0.4f, 2, second, -100.0f, false, {}, 0.0 },     // -100 dB is silence
        { 8000.0, 0.2f, 2, second, 0.0f, false, highCut, 0.0 },   // filtered away
        { 700.0, 0.1f, 2, 3 * second / 2, 0.0f, false, {}, 0.1 }, // longest; its settings are absent
    };

    std::vector<songloader::DecodedStem> stems;
    for (const auto& t : tracks)
        stems.push_back (tone (t.frequency, t.amplitude, t.channels, t.samples, rate));

    auto job = makeJob (std::move (stems), rate, target);
    // Stops one short of the last track, so the three lists hold five entries for six stems. The
    // sixth must then play at its own level, unmuted and without effects.
    for (size_t i = 0; i + 1 < std::size (tracks); ++i)
    {
        job.gainsDb.push_back (tracks[i].gainDb);
        job.mutes.push_back (tracks[i].mute ? 1 : 0);
        job.chains.push_back (tracks[i].fx);
    }

    const auto verdict = runOnWorker (job);
    ASSERT_TRUE (verdict.success) << verdict.text;
    EXPECT_EQ (verdict.text, "Exported: " + target.getFullPathName());

    const auto mp3 = test::decodeMp3 (target);
    ASSERT_TRUE (mp3.ok);
    EXPECT_EQ (mp3.channels, 2);
    EXPECT_EQ (mp3.sampleRate, rate);
    // MP3 stores audio in frames of 1152 samples, so the decoded length may differ from 66150 by
    // up to one frame.
    EXPECT_NEAR ((double) mp3.frames(), (double) (3 * second / 2), 1152.0); // as long as the longest stem

    for (size_t c = 0; c < 2; ++c)
    {
        const auto& channel = mp3.samples[c];
        for (const auto& t : tracks)
        {
            // Measures samples 4410 to 39690, a tenth of a second away from the start and from the
            // end of the shorter stems. These 0.8 s hold whole cycles of every tone (352 at 440
            // Hz, 560 at 700 Hz), which keeps the tones from leaking into each other's reading.
            const auto level = test::toneAmplitude (channel, rate, t.frequency, 4410, (size_t) second - 4410);
            // The tolerance is a tenth of the level plus 0.01: 0.05 for a level of 0.4, and 0.01
            // for a track that must be silent.
            EXPECT_NEAR (level, t.expectedAmplitude, 0.1 * t.expectedAmplitude + 0.01)
                << t.frequency << " Hz in channel " << c;
        }

        // After the shorter stems end, only the longest one sounds.
        const auto tailStart = (size_t) second + 4410, tailEnd = (size_t) (3 * second / 2) - 4410;
        EXPECT_LT (test::toneAmplitude (channel, rate, 440.0, tailStart, tailEnd), 0.01);
        EXPECT_NEAR (test::toneAmplitude (channel, rate, 700.0, tailStart, tailEnd), 0.1, 0.02);
    }
}

TEST (RecordingExportTest, ExportsAtTheRecordingsRateOnlyWhenTheEncoderTakesIt)
{
    const struct
    {
        double recordingRate, exportRate;
    } cases[] = { { 32000.0, 32000.0 }, { 44100.0, 44100.0 }, { 48000.0, 48000.0 },  { 96000.0, 44100.0 },
                  { 22050.0, 44100.0 }, { 0.0, 44100.0 },     { -48000.0, 44100.0 }, { 48000.5, 44100.0 } };
    for (const auto& c : cases)
        EXPECT_EQ (RecordingExport::exportRate (c.recordingRate), c.exportRate) << c.recordingRate;

    // Placed after the table so that the rate choice is checked even where ffmpeg is absent.
    if (skipWithoutFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";

    const auto target = test::makeTempFolder ("export").getChildFile ("fast mix.mp3");
    std::vector<songloader::DecodedStem> stems;
    stems.push_back (tone (440.0, 0.3f, 2, 24000, 48000.0));
    const auto verdict = runOnWorker (makeJob (std::move (stems), 48000.0, target));
    ASSERT_TRUE (verdict.success) << verdict.text;

    const auto mp3 = test::decodeMp3 (target);
    ASSERT_TRUE (mp3.ok);
    EXPECT_EQ (mp3.sampleRate, 48000.0);
    EXPECT_EQ (mp3.channels, 2);
    EXPECT_NEAR ((double) mp3.frames(), 24000.0, 1152.0);
}

TEST (RecordingExportTest, NamesTheFileAfterTheSongAndNeverOverwrites)
{
    const auto folder = test::makeTempFolder ("names");
    const struct
    {
        juce::var song;
        juce::String expected;
    } cases[] = { { juce::var(), "mix mix.mp3" },
                  { "", "unnamed mix.mp3" },
                  { "   ", "unnamed mix.mp3" },
                  { "  Blue Moon ", "Blue Moon mix.mp3" },
                  { "AC/DC: Live?", "ACDC Live mix.mp3" },
                  { "../../escape", "....escape mix.mp3" } };
    // Nothing is created in this loop, so two cases can expect the same "unnamed mix.mp3" without
    // a number being added. The parent check shows that separators in a title cannot lead out of
    // the folder.
    for (const auto& c : cases)
    {
        const auto target = RecordingExport::chooseTarget (folder, c.song);
        EXPECT_EQ (target.getParentDirectory(), folder) << c.song.toString();
        EXPECT_EQ (target.getFileName(), c.expected) << c.song.toString();
    }

    // The first free name wins and numbering starts at 2: with the plain name taken the result is
    // (2), and with both taken it is (3).
    ASSERT_TRUE (folder.getChildFile ("Jam mix.mp3").create().wasOk());
    EXPECT_EQ (RecordingExport::chooseTarget (folder, "Jam").getFileName(), "Jam mix (2).mp3");
    ASSERT_TRUE (folder.getChildFile ("Jam mix (2).mp3").create().wasOk());
    EXPECT_EQ (RecordingExport::chooseTarget (folder, "Jam").getFileName(), "Jam mix (3).mp3");
}

TEST (RecordingExportTest, FailuresAreReportedAndLeaveNoFileBehind)
{
    const auto folder = test::makeTempFolder ("fail");

    // The target's folder is gone: the writer cannot open the file.
    {
        std::vector<songloader::DecodedStem> stems;
        stems.push_back (tone (440.0, 0.3f, 2, 4410, 44100.0));
        const auto target = folder.getChildFile ("missing/song mix.mp3");
        const auto verdict = runOnWorker (makeJob (std::move (stems), 44100.0, target));
        EXPECT_FALSE (verdict.success);
        EXPECT_TRUE (verdict.text.startsWith ("Export failed: ")) << verdict.text;
        // A file that cannot be opened must give its own reason, not the general text that the
        // empty export below gets.
        EXPECT_NE (verdict.text, "Export failed while encoding.");
        EXPECT_FALSE (target.exists());
    }

    // Nothing to write: every track is empty.
    {
        std::vector<songloader::DecodedStem> stems;
        stems.push_back (tone (440.0, 0.3f, 2, 0, 44100.0));
        stems.push_back (tone (440.0, 0.3f, 1, 0, 44100.0));
        const auto target = folder.getChildFile ("empty mix.mp3");
        const auto verdict = runOnWorker (makeJob (std::move (stems), 44100.0, target));
        EXPECT_FALSE (verdict.success);
        EXPECT_EQ (verdict.text, "Export failed while encoding.");
        EXPECT_FALSE (target.exists());
    }
}

TEST (RecordingExportTest, AWriterFailingMidExportLeavesNoFile)
{
    const auto folder = test::makeTempFolder ("full");
    const auto target = folder.getChildFile ("song mix.mp3");
    std::vector<songloader::DecodedStem> stems;
    stems.push_back (tone (440.0, 0.3f, 2, 20 * 44100, 44100.0)); // about 480 KB of MP3

    RecordingExport::Verdict verdict;
    {
        // 64 KB at 192 kbit/s is reached after about 2.7 of the 20 seconds, so the writer fails
        // well after it has started. The limit ends with this block, before the checks, because it
        // would also hold for any other file the process writes.
        FileSizeLimit limit (64 * 1024);
        ASSERT_TRUE (limit.ok);
        verdict = runOnWorker (makeJob (std::move (stems), 44100.0, target));
    }

    EXPECT_FALSE (verdict.success);
    EXPECT_EQ (verdict.text, "Export failed while encoding.");
    EXPECT_EQ (filesIn (folder), juce::StringArray()) << "neither the mix nor its temporary file is left";
}

TEST (RecordingExportTest, QuittingDuringAnExportLeavesNoFileUnderTheFinalName)
{
    const auto folder = test::makeTempFolder ("quit");
    const auto target = folder.getChildFile ("song mix.mp3");
    const auto temporary = RecordingExport::temporaryFileFor (target);
    EXPECT_EQ (temporary.getParentDirectory(), folder);
    EXPECT_TRUE (temporary.getFileName().startsWith (".")) << "hidden";
    EXPECT_FALSE (temporary.hasFileExtension ("mp3"));

    // Five minutes of audio: the export is far from done when the program quits.
    std::vector<songloader::DecodedStem> stems;
    stems.push_back (tone (440.0, 0.3f, 1, 300 * 32000, 32000.0));
    auto verdict = startOnWorker (makeJob (std::move (stems), 32000.0, target));
    // Waits for bytes in the temporary file, so the runner is deleted in the middle of writing and
    // not before the export has begun.
    ASSERT_TRUE (test::pumpUntil ([&] { return temporary.getSize() > 0; }, 30000)) << "the export writes";

    // What JUCE does at shutdown before static destruction: returns once the export has stopped.
    RecordingExportRunner::deleteInstance();

    // Waits for zero seconds on purpose: the verdict must already be there when deleteInstance()
    // returns.
    ASSERT_EQ (verdict.wait_for (std::chrono::seconds (0)), std::future_status::ready);
    EXPECT_EQ (verdict.get().text, RecordingExport::cancelledText);
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (filesIn (folder), juce::StringArray());
}
