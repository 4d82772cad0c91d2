/*
 * Tests the background decoding of a song's stems into buffers at a requested sample rate.
 * decodeAsync takes a list of requests and a rate, returns at once and delivers one result through
 * a callback on the message thread, so a test has to pump messages before it can see an answer.
 * The helper decode turns this into one blocking call; the tests of timing, concurrency and
 * shutdown call decodeAsync directly. Resampled audio is compared with the output of sox and with
 * JUCE's own interpolator run in a single pass.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "storage/SongImport.h"
#include "storage/SongLoader.h"
#include "support/SongFixtures.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
// Two minutes, as an upper bound for a slow machine; the waits look for a condition and need not
// last that long.
constexpr int decodeTimeoutMs = 120000;

class SongLoaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Registered once for the suite and not per test. A test may have shut the loader down
        // already, so this relies on a repeated shutdown doing nothing.
        addShutdownHook ([] { songloader::shutdown(); });
    }

    void SetUp() override { folder = makeTempFolder ("stems"); }

    juce::File folder;
};

songloader::StemRequest request (const juce::File& file, const juce::String& name = {}, float gainDb = 0.0f,
                                 bool mute = false)
{
    // Without a name the stem is called after its file: "mono.wav" becomes "mono".
    return { file, name.isEmpty() ? file.getFileNameWithoutExtension() : name, gainDb, mute };
}

/** Runs one call and waits for its result on the message thread. */
std::shared_ptr<songloader::Result> decode (std::vector<songloader::StemRequest> requests, double rate)
{
    std::shared_ptr<songloader::Result> result;
    int calls = 0;
    // The callback refers to local variables, so this function must not return before it has run;
    // the wait below sees to that.
    songloader::decodeAsync (std::move (requests), rate,
                             [&] (std::shared_ptr<songloader::Result> r)
                             {
                                 ++calls;
                                 result = std::move (r);
                             });
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. After a
    // timeout the result is null, which callers can test for.
    EXPECT_TRUE (pumpUntil ([&] { return calls > 0; }, decodeTimeoutMs));
    // Leaves time for a wrong second callback to arrive before the calls are counted.
    pumpFor (20);
    EXPECT_EQ (calls, 1);
    return result;
}

// The largest absolute sample from start to the end of the buffer. A later start leaves out the
// resampler's reaction to the sudden beginning of a sound.
float peak (const juce::AudioBuffer<float>& buffer, int channel, int start = 0)
{
    return buffer.getMagnitude (channel, start, buffer.getNumSamples() - start);
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The stream's ownership passes to the reader; true has the stream deleted as well when the
    // file cannot be opened as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> buffer;
    if (reader != nullptr)
    {
        buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    }
    // Empty when the file could not be read, so a caller's check of the sample count fails and no
    // stale data is compared.
    return buffer;
}
} // namespace

TEST_F (SongLoaderTest, StemsAreDecodedToTheTargetRateWithTheirChannelsAndRequestOrder)
{
    const auto cd = makeSoxFile (folder, { "cd.wav", 44100.0, 2, 441000 });
    const auto mono = makeSoxFile (folder, { "mono.wav", 44100.0, 1, 4410 });
    // The remix gives channel n a level of n / 10, so the peaks measured below tell which source
    // channels were taken and in which order.
    const auto six = makeSoxFile (
        folder, { "six.wav", 44100.0, 6, 4410, "sine 1000", {}, "remix 1v0.1 2v0.2 3v0.3 4v0.4 5v0.5 6v0.6" });
    const auto flac = makeSoxFile (folder, { "flac.flac", 44100.0, 2, 44100 });
    const auto ogg = makeSoxFile (folder, { "ogg.ogg", 44100.0, 2, 44100 });
    const auto mp3 = makeSoxFile (folder, { "mp3.mp3", 44100.0, 1, 44100 });
    const auto studio = makeSoxFile (folder, { "studio.wav", 48000.0, 2, 480000 });

    // The first and the last request carry a name and gain of their own, so results stored in
    // order of completion would show up as swapped.
    const auto result = decode ({ request (cd, "CD", -3.0f, true), request (mono), request (six), request (flac),
                                  request (ogg), request (mp3), request (studio, "Studio", 2.5f) },
                                48000.0);
    ASSERT_NE (result, nullptr);
    ASSERT_TRUE (result->ok) << result->error;
    EXPECT_TRUE (result->error.isEmpty());
    EXPECT_EQ (result->sampleRate, 48000.0);
    ASSERT_EQ (result->stems.size(), 7u);

    const auto& stems = result->stems;
    EXPECT_EQ (stems[0].name, "CD");
    EXPECT_EQ (stems[0].gainDb, -3.0f);
    EXPECT_TRUE (stems[0].mute);
    EXPECT_EQ (stems[6].name, "Studio");
    EXPECT_EQ (stems[6].gainDb, 2.5f);
    EXPECT_FALSE (stems[6].mute);

    // floor(441000 / (44100 / 48000)) = 480000; a stem at the target rate is taken as it is.
    EXPECT_EQ (stems[0].audio.getNumChannels(), 2);
    EXPECT_EQ (stems[0].audio.getNumSamples(), 480000);
    EXPECT_EQ (stems[6].audio.getNumSamples(), 480000);
    EXPECT_EQ (result->lengthInSamples, 480000);
    EXPECT_EQ (stems[1].audio.getNumChannels(), 1);
    // 4410 samples at 44100 Hz are a tenth of a second, which is 4800 at 48000 Hz.
    EXPECT_EQ (stems[1].audio.getNumSamples(), 4800);
    EXPECT_EQ (stems[3].audio.getNumSamples(), 48000);
    EXPECT_EQ (stems[4].audio.getNumChannels(), 2);
    EXPECT_EQ (stems[5].audio.getNumChannels(), 1);
    // MP3 encoding works in whole frames and adds padding, so the decoded length is not exact and
    // only a lower bound is checked.
    EXPECT_GT (stems[5].audio.getNumSamples(), 47000);

    // Six channels give the first two.
    ASSERT_EQ (stems[2].audio.getNumChannels(), 2);
    EXPECT_NEAR (peak (stems[2].audio, 0, 100), 0.1f, 0.01f);
    EXPECT_NEAR (peak (stems[2].audio, 1, 100), 0.2f, 0.01f);

    // Every decoder produced sound, not silence.
    for (const auto& stem : stems)
        EXPECT_GT (peak (stem.audio, 0, stem.audio.getNumSamples() / 2), 0.05f) << stem.name;
}

TEST_F (SongLoaderTest, DownsamplingFlooringGivesOneSampleLessThanTheLibrarysRounding)
{
    const auto studio = makeSoxFile (folder, { "studio.wav", 48000.0, 1, 480000 });
    const auto result = decode ({ request (studio) }, 44100.0);
    ASSERT_TRUE (result->ok) << result->error;
    // In exact arithmetic 480000 / (48000 / 44100) is 441000. The ratio has no exact double, the
    // quotient ends up just below the whole number, and floor takes it to 440999.
    EXPECT_EQ (result->stems[0].audio.getNumSamples(), 440999);
    EXPECT_EQ (result->lengthInSamples, 440999);
}

TEST_F (SongLoaderTest, FailuresAreReportedWithTheFirstBadStemsName)
{
    const auto good = makeSoxFile (folder, { "good.wav", 44100.0, 2, 44100 });
    const auto longer = makeSoxFile (folder, { "longer.wav", 44100.0, 1, 88200 });
    const auto text = makeTextFile (folder, "text.wav", "RIFF? no, just text");
    const auto eightBit = makeSoxFile (folder, { "eight.wav", 44100.0, 1, 1000, "sine 440", "-b 8" });
    // 8-bit mono has one byte per sample, so the announced data size is also the number of
    // samples: 0xfffffff0 is over 4 billion, about 27 hours at 44100 Hz and more than an int can
    // hold.
    const auto huge = withAnnouncedDataSize (eightBit, 0xfffffff0u, "huge.wav");
    const auto empty = withAnnouncedDataSize (eightBit, 0, "empty.wav");
    // 20 bytes hold the RIFF header and the start of the format chunk, but none of its fields, so
    // rate and channel count are missing.
    const auto cutHeader = truncatedCopy (good, 20, "cut-header.wav");
    const auto missing = folder.getChildFile ("missing.flac");

    struct Case
    {
        const char* label;
        std::vector<songloader::StemRequest> requests;
        double rate;
        juce::String error;
        juce::int64 longest;
    };
    // In the "no device" case the file is missing too, yet the error is about the device: the rate
    // is checked before files are opened. In the last case the stem at fault stands third, between
    // good ones, and it is its name that must be reported.
    const Case cases[] = {
        { "no stems", {}, 48000.0, "The song has no stems.", 0 },
        { "no device", { request (missing, "Gone") }, 0.0, "No audio device active.", 0 },
        { "negative rate", { request (good) }, -1.0, "No audio device active.", 0 },
        { "missing file", { request (missing, "Gone") }, 48000.0, "Can't read stem: Gone", 0 },
        { "text named .wav", { request (text, "Notes") }, 48000.0, "Can't read stem: Notes", 0 },
        { "no samples", { request (empty, "Empty") }, 48000.0, "Can't read stem: Empty", 0 },
        { "header cut off", { request (cutHeader, "Cut") }, 48000.0, "Can't read stem: Cut", 0 },
        { "announced length beyond any song", { request (huge, "Huge") }, 44100.0, "Can't read stem: Huge", 0 },
        { "one bad among five",
          { request (good, "A"), request (longer, "B"), request (text, "Bad"), request (good, "C"),
            request (good, "D") },
          44100.0,
          "Can't read stem: Bad",
          88200 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto result = decode (c.requests, c.rate);
        ASSERT_NE (result, nullptr);
        EXPECT_FALSE (result->ok);
        EXPECT_EQ (result->error, c.error);
        // All or nothing: in the last case four stems are readable, but none is handed over.
        EXPECT_TRUE (result->stems.empty());
        // A failed result still tells the longest length found: 88200 from "B", which is already
        // at the target rate. With no readable stem it is 0.
        EXPECT_EQ (result->lengthInSamples, c.longest);
        // The requested rate comes back unchanged, even when it is 0 or -1.
        EXPECT_EQ (result->sampleRate, c.rate);
    }
}

TEST_F (SongLoaderTest, TruncatedDataDecodesToTheAnnouncedLengthWithASilentTail)
{
    const auto good = makeSoxFile (folder, { "good.wav", 44100.0, 1, 44100 });
    // The header still announces 44100 samples, but the data ends near sample 22050.
    const auto cut = truncatedCopy (good, good.getSize() / 2, "cut.wav");
    const auto result = decode ({ request (cut) }, 44100.0);
    ASSERT_TRUE (result->ok) << result->error;
    const auto& audio = result->stems[0].audio;
    ASSERT_EQ (audio.getNumSamples(), 44100);
    // The two ranges keep clear of the cut on both sides, so the size of the header does not
    // matter for the checks.
    EXPECT_GT (audio.getMagnitude (0, 0, 20000), 0.5f);
    // Exactly zero can be demanded because the file is already at the target rate: no resampling
    // filter spreads sound into the tail.
    EXPECT_EQ (audio.getMagnitude (0, 23000, 44100 - 23000), 0.0f);
}

TEST_F (SongLoaderTest, TheCallbackRunsOnceOnTheMessageThreadAndNeverSynchronously)
{
    const auto good = makeSoxFile (folder, { "good.wav", 44100.0, 2, 4410 });
    struct Case
    {
        const char* label;
        std::vector<songloader::StemRequest> requests;
        double rate;
    };
    // The last two cases have nothing to decode and fail straight away. They must use the same
    // delayed path, so that a caller never gets its callback inside the call.
    const Case cases[] = {
        { "decoded", { request (good), request (good) }, 48000.0 },
        { "failed stem", { request (folder.getChildFile ("none.wav")) }, 48000.0 },
        { "no stems", {}, 48000.0 },
        { "no device", { request (good) }, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Atomic, because a callback on a wrong thread would otherwise race with the checks here.
        std::atomic<int> calls{ 0 };
        std::atomic<bool> onMessageThread{ false };
        songloader::decodeAsync (c.requests, c.rate,
                                 [&] (std::shared_ptr<songloader::Result> r)
                                 {
                                     onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                                     EXPECT_NE (r, nullptr);
                                     ++calls;
                                 });
        // No messages have been pumped since the call, so a count above 0 would mean that the
        // callback ran on another thread or inside decodeAsync.
        EXPECT_EQ (calls.load(), 0);
        EXPECT_TRUE (pumpUntil ([&] { return calls.load() > 0; }, decodeTimeoutMs));
        pumpFor (100);
        EXPECT_EQ (calls.load(), 1);
        EXPECT_TRUE (onMessageThread.load());
    }
}

TEST_F (SongLoaderTest, FiftyConcurrentRequestsEachGetTheirOwnResult)
{
    const auto stereo = makeSoxFile (folder, { "stereo.wav", 44100.0, 2, 44100 });
    const auto mono = makeSoxFile (folder, { "mono.flac", 48000.0, 1, 24000 });
    constexpr int numCalls = 50;
    const double rates[] = { 44100.0, 48000.0, 96000.0, 22050.0 };

    // Sized before the first call and not resized later, so each callback can write to its own
    // slot. Plain ints are enough, because callbacks and checks run on the same thread.
    std::vector<std::shared_ptr<songloader::Result>> results (numCalls);
    std::vector<int> calls (numCalls, 0);
    for (int i = 0; i < numCalls; ++i)
    {
        std::vector<songloader::StemRequest> requests{ request (stereo, "S" + juce::String (i)), request (mono) };
        // Calls 9, 19, 29, 39 and 49 get a stem that cannot be read. The call number in its name
        // ties the error to the request, so a result delivered to the wrong caller shows up.
        if (i % 10 == 9)
            requests.push_back (request (folder.getChildFile ("missing.wav"), "Missing" + juce::String (i)));
        songloader::decodeAsync (std::move (requests), rates[i % 4],
                                 [&, i] (std::shared_ptr<songloader::Result> r)
                                 {
                                     // i is captured by value, since the loop variable has moved
                                     // on by the time this runs; the vectors are captured by
                                     // reference.
                                     ++calls[(size_t) i];
                                     results[(size_t) i] = std::move (r);
                                 });
    }
    EXPECT_TRUE (pumpUntil ([&] { return std::all_of (calls.begin(), calls.end(), [] (int n) { return n > 0; }); },
                            decodeTimeoutMs));
    pumpFor (100);

    for (int i = 0; i < numCalls; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (calls[(size_t) i], 1);
        const auto& result = results[(size_t) i];
        ASSERT_NE (result, nullptr);
        const auto rate = rates[i % 4];
        EXPECT_EQ (result->sampleRate, rate);
        if (i % 10 == 9)
        {
            EXPECT_FALSE (result->ok);
            EXPECT_EQ (result->error, "Can't read stem: Missing" + juce::String (i));
            continue;
        }
        ASSERT_TRUE (result->ok) << result->error;
        EXPECT_EQ (result->stems[0].name, "S" + juce::String (i));
        // The expression repeats the order of the divisions, because a rearranged one could round
        // differently and be off by one sample. At 22050 Hz it gives 22050 here and 11025 for the
        // mono file.
        EXPECT_EQ (result->stems[0].audio.getNumSamples(), (int) std::floor (44100.0 / (44100.0 / rate)));
        EXPECT_EQ (result->stems[1].audio.getNumSamples(), (int) std::floor (24000.0 / (48000.0 / rate)));
        // The stereo file lasts one second and the mono file half of one, so stem 0 is the longest
        // at each of the rates.
        EXPECT_EQ (result->lengthInSamples, result->stems[0].audio.getNumSamples());
    }
}

TEST_F (SongLoaderTest, ResampledSineMatchesSoxAfterTheInterpolatorsDelay)
{
    ASSERT_TRUE (hasProgram ("sox"));
    // A gain of -6 dB brings the sine to a peak of about 0.5, which the last check of this test
    // relies on.
    const auto sine = makeSoxFile (folder, { "sine.wav", 44100.0, 1, 44100, "sine 1000", "-b 24", "gain -6" });
    const auto reference = folder.getChildFile ("reference.wav");
    juce::String output;
    // -D turns off dither, whose noise would add to the measured difference, and rate -v asks for
    // sox's very high quality. The output is 32-bit float, so it is not rounded to a coarser
    // format.
    ASSERT_EQ (runCommand ("sox -D " + sine.getFullPathName().quoted ('\'') + " -e floating-point -b 32 " +
                               reference.getFullPathName().quoted ('\'') + " rate -v 48000",
                           &output),
               0)
        << output;
    const auto expected = readWav (reference);
    ASSERT_EQ (expected.getNumSamples(), 48000);

    const auto result = decode ({ request (sine) }, 48000.0);
    ASSERT_TRUE (result->ok) << result->error;
    const auto& ours = result->stems[0].audio;
    ASSERT_EQ (ours.getNumSamples(), 48000);

    // Our output lags the input by the interpolator's latency (in input samples); read the reference
    // that much earlier, interpolating it with a 4-point Lagrange polynomial (exact enough at 1 kHz).
    const auto delay = (double) juce::LagrangeInterpolator::getBaseLatency() * 48000.0 / 44100.0;
    const auto* ref = expected.getReadPointer (0);
    // Reads from ref[i - 1] to ref[i + 2], so t must stay away from both ends of the reference;
    // the margin below takes care of that.
    const auto referenceAt = [&] (double t)
    {
        const auto i = (int) std::floor (t);
        const auto x = t - i;
        const double y0 = ref[i - 1], y1 = ref[i], y2 = ref[i + 1], y3 = ref[i + 2];
        // At x = 0 the weight of y1 is 1 and the others vanish, so whole positions give the sample
        // itself.
        return -x * (x - 1) * (x - 2) / 6 * y0 + (x + 1) * (x - 1) * (x - 2) / 2 * y1 - (x + 1) * x * (x - 2) / 2 * y2 +
               (x + 1) * x * (x - 1) / 6 * y3;
    };

    double worst = 0.0;
    const int margin = 2000; // sox's filter rings at the abrupt start and end
    for (int n = margin; n < 48000 - margin; ++n)
        worst = std::max (worst, std::abs ((double) ours.getSample (0, n) - referenceAt (n - delay)));
    // Measured against the peak of about 0.5, this allows a difference of 0.2 percent.
    EXPECT_LT (worst, 1.0e-3);
    // Rules out that two nearly silent signals merely agree with each other.
    EXPECT_GT (ours.getMagnitude (0, margin, 48000 - 2 * margin), 0.45f);
}

TEST_F (SongLoaderTest, SlicedResamplingGivesTheSameSamplesAsOnePassOverTheWholeFile)
{
    // Long enough to cross several read slices; rates up, down and far apart.
    struct Case
    {
        double fileRate, deviceRate;
        int channels;
    };
    const Case cases[] = { { 44100.0, 48000.0, 2 },
                           { 48000.0, 44100.0, 2 },
                           { 96000.0, 44100.0, 1 },
                           { 8000.0, 48000.0, 2 },
                           { 192000.0, 8000.0, 1 } };

    for (const auto& c : cases)
    {
        const juce::String label = juce::String (c.fileRate) + " -> " + juce::String (c.deviceRate);
        // In noise neighbouring samples are unrelated, so one lost, repeated or shifted at a slice
        // border shows, where a sine could hide it. The odd length cannot be a multiple of an even
        // slice size. The file rates all differ, so no case overwrites another's file.
        const auto file = makeSoxFile (folder, { "noise" + juce::String ((int) c.fileRate) + ".wav", c.fileRate,
                                                 c.channels, 300001, "whitenoise", "-b 24", "gain -3" });
        ASSERT_TRUE (file.existsAsFile()) << label;

        const auto source = readWav (file);
        const auto ratio = c.fileRate / c.deviceRate;
        // For 192000 to 8000 the ratio is 24, and 300001 / 24 = 12500.04 gives 12500 samples.
        const auto length = (int) std::floor (source.getNumSamples() / ratio);

        const auto result = decode ({ request (file) }, c.deviceRate);
        ASSERT_TRUE (result->ok) << label << ": " << result->error;
        const auto& ours = result->stems[0].audio;
        ASSERT_EQ (ours.getNumChannels(), c.channels) << label;
        ASSERT_EQ (ours.getNumSamples(), length) << label;

        for (int channel = 0; channel < c.channels; ++channel)
        {
            std::vector<float> expected ((size_t) length);
            // A new interpolator for each channel, because it remembers the last samples it was
            // fed and would carry them over into the next channel.
            juce::LagrangeInterpolator interpolator;
            interpolator.process (ratio, source.getReadPointer (channel), expected.data(), length);
            // Compared without a tolerance: the same arithmetic on the same input must give
            // identical floats, so a position or filter state lost between slices would show.
            EXPECT_TRUE (std::equal (expected.begin(), expected.end(), ours.getReadPointer (channel)))
                << label << ", channel " << channel;
        }
    }
}

TEST_F (SongLoaderTest, ShutdownInterruptsDecodesAndDropsTheirResults)
{
    // Two minutes of stereo, requested eight times, to give the decoder far more work than the 50
    // ms before the shutdown should allow.
    const auto longFile = makeSoxFile (folder, { "long.flac", 44100.0, 2, 44100 * 120 });
    int calls = 0;
    for (int i = 0; i < 8; ++i)
        songloader::decodeAsync ({ request (longFile) }, 48000.0, [&] (auto) { ++calls; });
    pumpFor (50);
    songloader::shutdown();
    // Requests made after the shutdown get no callback either, not even the empty list, which
    // would otherwise be answered with an error.
    songloader::decodeAsync ({ request (longFile) }, 48000.0, [&] (auto) { ++calls; });
    songloader::decodeAsync ({}, 48000.0, [&] (auto) { ++calls; });
    // Callbacks need pumped messages to arrive, so without this wait a count of 0 would prove
    // nothing.
    pumpFor (300);
    EXPECT_EQ (calls, 0);
    songloader::shutdown(); // a second call does nothing
}

TEST_F (SongLoaderTest, ImportAndLoadAcceptTheSameFiles)
{
    const auto stereo = makeSoxFile (folder, { "stereo.wav", 44100.0, 2, 4410 });
    // 8-bit mono again, so the data size announced below equals the number of samples.
    const auto mono = makeSoxFile (folder, { "mono.wav", 8000.0, 1, 100, "sine 440", "-b 8" });
    const auto nine = makeSoxFile (folder, { "nine.wav", 48000.0, 9, 4800 });

    struct Case
    {
        const char* label;
        juce::File file;
        bool accepted;
    };
    // Import and loader must draw the same line, or a song could enter the library and then fail
    // to play. At 1 Hz each sample lasts a second: 100 of them are accepted, while 10800 announced
    // samples, three hours, are refused although the file is tiny.
    const Case cases[] = {
        { "stereo", stereo, true },
        { "nine channels", nine, true },
        { "100 samples at 1 Hz", withAnnouncedSampleRate (mono, 1, "slow.wav"), true },
        { "a rate 2000 times any device's", withAnnouncedSampleRate (mono, 96000000, "fast.wav"), false },
        { "a length beyond any song", withAnnouncedDataSize (mono, 0xfffffff0u, "huge.wav"), false },
        { "three hours at 1 Hz",
          withAnnouncedDataSize (withAnnouncedSampleRate (mono, 1, "slow2.wav"), 10800, "long.wav"), false },
    };

    const auto library = makeTempFolder ("library");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        juce::String error;
        SongImport import (library);
        const auto song = import.run ("Song", { c.file }, error);
        EXPECT_EQ (song.has_value(), c.accepted) << error;
        if (!c.accepted)
            EXPECT_EQ (error, "Not a readable audio file: " + c.file.getFileName());

        // Low, usual and high device rates: whether a file is accepted must depend on the file and
        // not on the device in use.
        for (const auto rate : { 8000.0, 48000.0, 192000.0 })
        {
            const auto result = decode ({ request (c.file) }, rate);
            ASSERT_NE (result, nullptr);
            EXPECT_EQ (result->ok, c.accepted) << rate;
        }
    }
}
