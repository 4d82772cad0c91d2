// Filter nodes against outside references: scipy's Butterworth design and sox's equalizer.
#include <gtest/gtest.h>

#include "dsp/ChannelFx.h"
#include "support/TestEnvironment.h"

#include <vector>

using namespace corvala;

namespace
{
// The check in CutFiltersMatchScipyButterworth covers only this interpreter: without it the test
// skips itself, but a script that ends with an error fails the test.
const juce::String python = "/usr/bin/python3";

// Returns three sines of 0.05 at 60, 1000 and 9000 Hz plus noise of at most 0.05, so the sum stays
// within 0.2 while low, middle and high frequencies are all present. The fixed seed makes calls
// with the same arguments return the same samples.
std::vector<float> testSignal (double rate, int count)
{
    juce::Random random (42);
    std::vector<float> samples ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        const auto t = i / rate;
        samples[(size_t) i] = (float) (0.05 * std::sin (2 * juce::MathConstants<double>::pi * 60.0 * t) +
                                       0.05 * std::sin (2 * juce::MathConstants<double>::pi * 1000.0 * t) +
                                       0.05 * std::sin (2 * juce::MathConstants<double>::pi * 9000.0 * t)) +
                              0.05f * (random.nextFloat() * 2.0f - 1.0f);
    }

    return samples;
}

// Writes headerless 32-bit floats in the machine's byte order, the layout that the sox arguments
// further down describe.
void writeRaw (const juce::File& file, const std::vector<float>& samples)
{
    file.replaceWithData (samples.data(), samples.size() * sizeof (float));
}

// A missing file leaves the block empty, so the result has no samples and the size check in
// expectClose reports it.
std::vector<float> readRaw (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    std::vector<float> samples (block.getSize() / sizeof (float));
    block.copyTo (samples.data(), 0, samples.size() * sizeof (float));
    return samples;
}

// Takes the samples by value and filters that copy in place, so the caller can hand the same input
// to the outside program. The filter state must carry over from block to block, because the
// reference is computed over the whole signal: 44100 samples go through as 86 blocks of 512 and
// one of 68.
std::vector<float> runChain (double rate, const FxEffect& effect, std::vector<float> data)
{
    ChannelFx fx;
    fx.prepare (rate, 512, 1);
    fx.setSettings ({ effect });

    for (int start = 0; start < (int) data.size(); start += 512)
        fx.processMono (data.data() + start, juce::jmin (512, (int) data.size() - start));

    return data;
}

// A failed assertion here leaves only this helper, so the caller goes on with its next case. The
// sizes are compared first because the loop indexes both vectors by the length of ours.
void expectClose (const std::vector<float>& ours, const std::vector<float>& reference, const juce::String& what)
{
    ASSERT_EQ (ours.size(), reference.size()) << what;

    for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_NEAR (ours[i], reference[i], 1e-4f) << what << " at sample " << i;
}
} // namespace

TEST (ChannelFxReference, CutFiltersMatchScipyButterworth)
{
    if (!juce::File (python).existsAsFile())
        GTEST_SKIP() << "no " << python;

    struct Case
    {
        const char* type;
        double rate;
        float freq;
        double expectedCorner; // after the node's limits
    };

    // The node is given freq while the script is given expectedCorner. They differ in the last
    // row: 12000 Hz lies above half of 22050, so the reference is designed for 0.45 * 22050 =
    // 9922.5 Hz.
    const Case cases[] = {
        { "lowcut", 44100.0, 20.0f, 20.0 },
        { "lowcut", 48000.0, 80.0f, 80.0 },
        { "lowcut", 48000.0, 1000.0f, 1000.0 },
        { "highcut", 48000.0, 1000.0f, 1000.0 },
        { "highcut", 44100.0, 12000.0f, 12000.0 },
        { "highcut", 48000.0, 20000.0f, 20000.0 },
        { "highcut", 22050.0, 12000.0f, 0.45 * 22050.0 }, // capped below half the rate
    };

    const auto folder = tambrel::test::makeTempFolder ("fxref");
    const auto script = juce::File (TAMBREL_SOURCE_DIR).getChildFile ("tests/dsp/fx_reference.py");

    for (const auto& c : cases)
    {
        const auto input = testSignal (c.rate, (int) c.rate);
        const auto in = folder.getChildFile ("in.f32"), out = folder.getChildFile ("out.f32");
        writeRaw (in, input);
        // The cases share their file names, so a result left by the preceding case must not be
        // taken for this one.
        out.deleteFile();

        // The names are turned round: a low cut lets the highs pass, which scipy calls highpass.
        const auto btype = juce::String (c.type) == "lowcut" ? "highpass" : "lowpass";
        juce::String log;
        const auto status =
            tambrel::test::runCommand (python + " " + script.getFullPathName().quoted() + " butter " + btype + " " +
                                           juce::String (c.rate) + " " + juce::String (c.expectedCorner, 6) + " " +
                                           in.getFullPathName().quoted() + " " + out.getFullPathName().quoted(),
                                       &log);
        ASSERT_EQ (status, 0) << log;

        FxEffect e{ c.type, { { "freq", c.freq } } };
        expectClose (runChain (c.rate, e, input), readRaw (out),
                     juce::String (c.type) + " " + juce::String (c.freq) + " @ " + juce::String (c.rate));
    }
}

TEST (ChannelFxReference, EqPeakBandMatchesSoxEqualizer)
{
    if (!tambrel::test::hasProgram ("sox"))
        GTEST_SKIP() << "no sox";

    const auto folder = tambrel::test::makeTempFolder ("fxeq");

    for (auto rate : { 44100.0, 48000.0 })
    {
        for (auto gainDb : { -12.0f, 6.0f, 12.0f })
        {
            const auto input = testSignal (rate, (int) rate);
            const auto in = folder.getChildFile ("in.f32"), out = folder.getChildFile ("out.f32");
            writeRaw (in, input);
            out.deleteFile();

            // Raw files carry no header, so sox needs the full format twice, once before the input
            // and once before the output.
            const auto raw = " -t raw -e floating-point -b 32 -c 1 -r " + juce::String ((int) rate) + " ";
            juce::String log;
            // The -D option turns off sox's automatic dither, so no random noise can enter the
            // reference.
            const auto status = tambrel::test::runCommand ("sox -D" + raw + in.getFullPathName().quoted() + raw +
                                                               out.getFullPathName().quoted() +
                                                               " equalizer 1000 0.707q " + juce::String (gainDb),
                                                           &log);
            ASSERT_EQ (status, 0) << log;

            // With both outer bands at 0 dB the whole chain has to equal the single sox band, so
            // an outer band that coloured the sound at 0 dB would fail here too.
            FxEffect e{ "eq", { { "low", 0.0f }, { "mid", gainDb }, { "high", 0.0f } } };
            expectClose (runChain (rate, e, input), readRaw (out),
                         "eq mid " + juce::String (gainDb) + " @ " + juce::String (rate));
        }
    }
}
