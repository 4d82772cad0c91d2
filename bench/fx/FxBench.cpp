// Cost of one typical channel chain: low cut, compressor, chorus, delay and reverb on a
// stereo 48 kHz stream in 256-sample blocks. Prints the fraction of real time one channel
// takes and how many such channels fit in 10% of one core.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <juce_core/juce_core.h>

#include "dsp/ChannelFx.h"

int main()
{
    using namespace corvala;

    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int seconds = 30;

    ChannelFx fx;
    fx.prepare (rate, blockSize, 2);
    fx.setSettings ({ makeDefaultFxEffect ("lowcut"), makeDefaultFxEffect ("comp"), makeDefaultFxEffect ("chorus"),
                      makeDefaultFxEffect ("delay"), makeDefaultFxEffect ("reverb") });

    // One second of noise, made before the clock starts so only the chain is timed.
    juce::Random random (1);
    const int noiseLength = (int) rate;
    std::vector<float> noiseLeft ((size_t) noiseLength), noiseRight ((size_t) noiseLength);
    for (int i = 0; i < noiseLength; ++i)
    {
        noiseLeft[(size_t) i] = random.nextFloat() - 0.5f;
        noiseRight[(size_t) i] = random.nextFloat() - 0.5f;
    }

    std::vector<float> left (blockSize), right (blockSize);
    const int numBlocks = (int) (seconds * rate / blockSize);

    const auto start = std::chrono::steady_clock::now();

    for (int b = 0; b < numBlocks; ++b)
    {
        const auto offset = (size_t) ((b * blockSize) % (noiseLength - blockSize));
        std::copy_n (noiseLeft.begin() + (long) offset, blockSize, left.begin());
        std::copy_n (noiseRight.begin() + (long) offset, blockSize, right.begin());
        fx.processStereo (left.data(), right.data(), blockSize);
    }

    const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const auto audioSeconds = numBlocks * blockSize / rate;
    const auto fraction = elapsed / audioSeconds;

    std::printf ("fx chain (lowcut, comp, chorus, delay, reverb), stereo 48 kHz, 256-sample blocks\n");
    std::printf ("processed %.1f s of audio in %.3f s\n", audioSeconds, elapsed);
    std::printf ("one channel: %.5f of real time (%.3f%% of one core)\n", fraction, fraction * 100.0);
    std::printf ("channels in 10%% of one core: %d (goal: at least 24)\n", (int) (0.1 / fraction));
    return 0;
}
