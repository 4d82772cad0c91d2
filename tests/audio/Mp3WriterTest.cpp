/*
 * Exercises Mp3Writer from refused opens through to finished files. The encoding tests run open,
 * write and finish in that order, then let outside programs judge the result: ffprobe reports the
 * stream's properties, and ffmpeg decodes the file back to float samples. Those samples go to the
 * helpers for frequency and level, so pitch, loudness, channel order and length are measured on
 * real decoder output. The refusal tests also check that a writer without an open file rejects
 * write and finish.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "audio/Mp3Writer.h"
#include "support/TestEnvironment.h"

using corvala::Mp3Writer;
namespace test = tambrel::test;

namespace
{
struct Decoded
{
    int channels = 0;
    std::vector<std::vector<float>> samples;
    juce::int64 frames() const { return samples.empty() ? 0 : (juce::int64) samples[0].size(); }
};

// Decodes to a raw file beside the MP3 and splits its interleaved floats into one vector per
// channel. The count passed in must be nonzero and match the file, because ffmpeg is not told to
// remix. If ffmpeg fails, channels stays 0, which callers can test.
Decoded decodeWithFfmpeg (const juce::File& mp3, int channels)
{
    Decoded result;
    const auto raw = mp3.withFileExtension ("f32");
    const auto status = test::runCommand ("ffmpeg -nostdin -v error -y -i " + mp3.getFullPathName().quoted() +
                                          " -f f32le -acodec pcm_f32le " + raw.getFullPathName().quoted());
    if (status != 0)
        return result;

    juce::MemoryBlock data;
    raw.loadFileAsData (data);
    const auto* floats = static_cast<const float*> (data.getData());
    // Four bytes per float: 3,840,000 bytes of stereo give 480,000 frames.
    const auto frames = data.getSize() / sizeof (float) / (size_t) channels;
    result.channels = channels;
    result.samples.assign ((size_t) channels, std::vector<float> (frames));
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            result.samples[(size_t) c][f] = floats[f * (size_t) channels + (size_t) c];
    return result;
}

/** Frequency of the strongest FFT bin over one second from the middle of the signal. */
double dominantFrequency (const std::vector<float>& signal, double rate)
{
    // 32768 points make a bin 1.46 Hz wide at 48 kHz, so the nearest bin is within 0.73 Hz of the
    // tone.
    constexpr int order = 15;
    constexpr int size = 1 << order;
    juce::dsp::FFT fft (order);
    // JUCE's frequency-only transform works in place and needs room for twice the FFT size.
    std::vector<float> work ((size_t) size * 2, 0.0f);
    // The signal must hold at least 32768 samples, or this unsigned subtraction wraps.
    const auto start = signal.size() / 2 - (size_t) size / 2;
    for (size_t i = 0; i < (size_t) size; ++i)
    {
        // A Hann window keeps a tone that falls between bins from leaking across the spectrum.
        const auto window = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) size);
        work[i] = signal[start + i] * window;
    }
    fft.performFrequencyOnlyForwardTransform (work.data());
    // Only bins below half the sample rate are searched.
    const auto peak = std::max_element (work.begin(), work.begin() + size / 2) - work.begin();
    return (double) peak * rate / size;
}

// Takes ten times the log of the mean square, which equals twenty times the log of the RMS. A sine
// of amplitude 0.5 has a mean square of 0.125, about -9.03 dB.
double rmsDb (const std::vector<float>& signal)
{
    // The middle 8 s, away from the encoder's start and end.
    const auto skip = signal.size() / 10;
    double sum = 0;
    for (size_t i = skip; i < signal.size() - skip; ++i)
        sum += (double) signal[i] * signal[i];
    return 10.0 * std::log10 (sum / (double) (signal.size() - 2 * skip));
}

juce::var probe (const juce::File& mp3)
{
    juce::String output;
    test::runCommand ("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bit_rate -of json " +
                          mp3.getFullPathName().quoted() + " 2>/dev/null",
                      &output);
    return juce::JSON::parse (output)["streams"][0];
}
} // namespace

TEST (Mp3WriterTest, ConvertsSamplesByClampingScalingAndRounding)
{
    const struct
    {
        float in;
        int out;
    } cases[] = { { 1.5f, 32767 },
                  { -1.5f, -32767 },
                  { -1.0f, -32767 },
                  { 0.5f, 16384 },
                  { 0.0f, 0 },
                  { std::nanf (""), 0 },
                  { 1.0f / 32767.0f * 0.49f, 0 },
                  { -0.25f, -8192 } };
    for (const auto& c : cases)
        EXPECT_EQ (Mp3Writer::toPcm16 (c.in), c.out) << "input " << c.in;
}

TEST (Mp3WriterTest, RefusesRatesAndBitratesTheEncoderCannotWriteAndLeavesNothingOpen)
{
    const auto folder = test::makeTempFolder ("mp3");
    Mp3Writer writer;
    juce::String error;

    EXPECT_FALSE (writer.open (folder.getChildFile ("a.mp3"), 22050.0, 2, 192, error));
    EXPECT_EQ (error, "MP3 encoding needs 32/44.1/48 kHz audio");
    EXPECT_FALSE (folder.getChildFile ("a.mp3").exists());

    error.clear();
    EXPECT_FALSE (writer.open (folder.getChildFile ("b.mp3"), 44100.0, 2, 100, error));
    EXPECT_EQ (error, "MP3 encoder setup (bitrate 100 kbps) failed (0xffffffff)");

    // Two stereo frames: write() counts frames, not single floats.
    const float block[4] = {};
    EXPECT_FALSE (writer.write (block, 2));
    EXPECT_FALSE (writer.finish());
}

TEST (Mp3WriterTest, ReportsAFolderItCannotWriteInto)
{
    // A regular file where the folder should be: no user, root included, can create a file in it.
    const auto notAFolder = test::makeTempFolder ("dest").getChildFile ("exports");
    ASSERT_TRUE (notAFolder.replaceWithText ("not a folder"));
    Mp3Writer writer;
    juce::String error;
    EXPECT_FALSE (writer.open (notAFolder.getChildFile ("x.mp3"), 48000.0, 2, 128, error));
    EXPECT_TRUE (error.startsWith ("Creating the MP3 file failed (0x")) << error;
    EXPECT_TRUE (error.endsWith (")"));

    const float block[4] = {};
    EXPECT_FALSE (writer.write (block, 2));
    EXPECT_FALSE (writer.finish());
}

TEST (Mp3WriterTest, FinishWithoutOpenFails)
{
    Mp3Writer writer;
    EXPECT_FALSE (writer.finish());
}

// The parameters are the sample rate in Hz and the bitrate in kbps.
class Mp3EncodeTest : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

TEST_P (Mp3EncodeTest, WritesConstantBitrateAtTheInputRateWithExactLength)
{
    if (!test::hasProgram ("ffmpeg") || !test::hasProgram ("ffprobe"))
        GTEST_SKIP() << "ffmpeg is not installed";

    const auto [rate, kbps] = GetParam();
    const auto file = test::makeTempFolder ("mp3").getChildFile ("tone.mp3");
    const int frames = rate * 10;
    const float amplitude = 0.5f;

    Mp3Writer writer;
    juce::String error;
    ASSERT_TRUE (writer.open (file, (double) rate, 2, kbps, error)) << error;

    // 1 kHz left, 2 kHz right, fed in uneven blocks.
    std::vector<float> block;
    int written = 0;
    // Alternating sizes that are not multiples of MP3's 1152-sample frame make the writer carry
    // samples over between calls. The last block is cut to fit: at 48 kHz it holds 882 frames.
    for (int blockSize = 1000; written < frames; blockSize = blockSize == 1000 ? 4097 : 1000)
    {
        const auto n = std::min (blockSize, frames - written);
        block.resize ((size_t) n * 2);
        for (int i = 0; i < n; ++i)
        {
            // Time counts from the start of the file, not the block, so the sines stay continuous
            // across block borders.
            const auto t = (double) (written + i) / rate;
            block[(size_t) i * 2] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * t);
            block[(size_t) i * 2 + 1] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 2000.0 * t);
        }
        ASSERT_TRUE (writer.write (block.data(), n));
        written += n;
    }
    ASSERT_TRUE (writer.finish());

    const auto info = probe (file);
    EXPECT_EQ (info["codec_name"].toString(), "mp3");
    EXPECT_EQ (info["sample_rate"].toString().getIntValue(), rate);
    EXPECT_EQ ((int) info["channels"], 2);
    EXPECT_EQ (info["bit_rate"].toString().getIntValue(), kbps * 1000);

    const auto decoded = decodeWithFfmpeg (file, 2);
    ASSERT_EQ (decoded.channels, 2);
    // None of the tested lengths is a multiple of 1152, so equality requires the encoder's delay
    // and padding to be trimmed on decoding.
    EXPECT_EQ (decoded.frames(), frames);

    const auto expectedDb = 20.0 * std::log10 (amplitude / std::sqrt (2.0));
    const double tones[] = { 1000.0, 2000.0 };
    for (int c = 0; c < 2; ++c)
    {
        // Each channel has its own tone, so swapped or mixed channels show up here.
        EXPECT_NEAR (dominantFrequency (decoded.samples[(size_t) c], rate), tones[c], 2.0) << "channel " << c;
        EXPECT_NEAR (rmsDb (decoded.samples[(size_t) c]), expectedDb, 0.5) << "channel " << c;
    }
}

// Three rates times three bitrates give nine runs.
INSTANTIATE_TEST_SUITE_P (RatesAndBitrates, Mp3EncodeTest,
                          ::testing::Combine (::testing::Values (32000, 44100, 48000),
                                              ::testing::Values (128, 192, 320)));

TEST (Mp3WriterTest, WritesMonoForOneOrNoChannelAndStereoForMore)
{
    if (!test::hasProgram ("ffprobe"))
        GTEST_SKIP() << "ffmpeg is not installed";

    const struct
    {
        int requested;
        int expected;
    } cases[] = { { 0, 1 }, { 1, 1 }, { 6, 2 } };

    for (const auto& c : cases)
    {
        const auto file = test::makeTempFolder ("mp3").getChildFile ("ch.mp3");
        Mp3Writer writer;
        juce::String error;
        ASSERT_TRUE (writer.open (file, 44100.0, c.requested, 128, error)) << error;
        // The input is interleaved by the channel count actually written, not the one requested: a
        // request for 6 still takes two floats per frame.
        std::vector<float> block ((size_t) 44100 * (size_t) c.expected);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = 0.3f * (float) std::sin ((double) (i / (size_t) c.expected) * 0.1);
        ASSERT_TRUE (writer.write (block.data(), 44100));
        ASSERT_TRUE (writer.finish());

        EXPECT_EQ ((int) probe (file)["channels"], c.expected) << "requested " << c.requested;
        const auto decoded = decodeWithFfmpeg (file, c.expected);
        EXPECT_EQ (decoded.frames(), 44100) << "requested " << c.requested;
    }
}
