/*
 * Converts a mono stream from one sample rate to another, block by block. push appends to a linear
 * buffer, and pull moves samples from its front through a five-sample circular history,
 * interpolates between them and then shifts the rest of the buffer down. The fractional read
 * position and the history survive between pulls, so consecutive blocks join without a seam. With
 * equal rates pull merely copies. prepare must come first, because the initial capacity of 0 makes
 * push drop everything.
 */
#include "dsp/StreamResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>

namespace corvala
{
namespace
{
bool ratesApproximatelyEqual (double a, double b) noexcept
{
    // Infinity minus infinity is NaN, so values that are not finite are compared directly.
    if (!std::isfinite (a) || !std::isfinite (b))
        return std::equal_to<double>() (a, b);

    const auto diff = std::abs (a - b);
    return diff <= std::numeric_limits<double>::min() ||
           diff <= std::max (std::abs (a), std::abs (b)) * std::numeric_limits<double>::epsilon();
}

bool isUsableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
}

// Weight of the k-th of five points for a read position 2 + offset, in JUCE's order of operations.
template <int k>
float lagrangeTerm (float input, float offset) noexcept
{
    // At offset 0 the third factor is zero, so every term but the one for k = 2 vanishes and the
    // output is exactly the middle point.
    const float positions[5] = { -2.0f - offset, -1.0f - offset, 0.0f - offset, 1.0f - offset, 2.0f - offset };

    for (int j = 0; j < 5; ++j)
        if (j != k)
            input *= positions[j] * (1.0f / (float) (j - k));

    return input;
}
} // namespace

int StreamResampler::lagFor (double inputRate, double outputRate) noexcept
{
    return isUsableRate (inputRate) && isUsableRate (outputRate) && !ratesApproximatelyEqual (inputRate, outputRate)
               ? interpolationLag
               : 0;
}

void StreamResampler::prepare (double inputRate, double outputRate, int maxBlock)
{
    std::fill (std::begin (history), std::end (history), 0.0f);
    historyIndex = 0;
    // Starting at 1 makes the first pull take in one input sample before it interpolates.
    phase = 1.0;
    filled = 0;

    if (!isUsableRate (inputRate) || !isUsableRate (outputRate))
    {
        // Unprepared: accept nothing, yield nothing. The storage is kept for a later prepare.
        capacity = 0;
        ratio = 1.0;
        passThrough = true;
        return;
    }

    // Input samples per output sample: 44100 to 48000 gives 0.91875.
    ratio = inputRate / outputRate;
    passThrough = ratesApproximatelyEqual (inputRate, outputRate);

    // A largest block of 512 gives 4 x 512 + 1024 = 3072 samples; a negative one counts as 0.
    const auto wanted = std::max (4 * std::max (maxBlock, 0) + 1024, 1024);

    // The stream output prepares from its audio callback when the source rate changes: only
    // allocate when the size actually changes.
    if (wanted != storageSize || buffer == nullptr)
    {
        buffer = std::make_unique<float[]> ((size_t) wanted);
        storageSize = wanted;
    }
    else
    {
        std::fill (buffer.get(), buffer.get() + storageSize, 0.0f);
    }

    capacity = wanted;
}

void StreamResampler::push (const float* samples, int count) noexcept
{
    // Negative or zero when the buffer is full, the object is unprepared or count is not positive.
    const auto k = std::min (capacity - filled, count);

    if (k <= 0 || samples == nullptr)
        return;

    std::memcpy (buffer.get() + filled, samples, (size_t) k * sizeof (float));
    filled += k;
}

int StreamResampler::available() const noexcept
{
    if (passThrough)
        return filled;

    // With 1032 samples buffered and a ratio of 2, (1032 - 8) / 2 = 512 outputs are ready. The
    // samples held back cover the extra input that a leftover phase may ask for.
    return (int) std::floor ((double) std::max (filled - holdBack, 0) / ratio);
}

void StreamResampler::reset() noexcept
{
    std::fill (std::begin (history), std::end (history), 0.0f);
    historyIndex = 0;
    phase = 1.0;
    filled = 0;
}

int StreamResampler::pull (float* out, int count) noexcept
{
    count = std::min (count, available());

    if (count <= 0 || out == nullptr)
        return 0;

    if (passThrough)
    {
        std::memcpy (out, buffer.get(), (size_t) count * sizeof (float));
        consume (count);
        return count;
    }

    int r = 0;
    auto p = phase;

    for (int i = 0; i < count; ++i)
    {
        // Moves whole steps of the position into the history, so p is below 1 when interpolating.
        // A ratio of 2 takes two inputs per output; a ratio of 0.5 takes one for every second
        // output.
        while (p >= 1.0)
        {
            history[historyIndex] = buffer[(size_t) r];
            ++r;
            historyIndex = (historyIndex + 1) % historySize;
            p -= 1.0;
        }

        out[i] = interpolate ((float) p);
        p += ratio;
    }

    // May be 1 or more here; the next pull takes those inputs in first.
    phase = p;
    consume (std::min (r, filled));
    return count;
}

float StreamResampler::interpolate (float offset) const noexcept
{
    // historyIndex is the slot to be overwritten next, hence the oldest sample, so the five terms
    // run from oldest to newest.
    auto index = historyIndex;
    auto next = [&index]() noexcept
    {
        const auto current = index;
        index = (index + 1) % historySize;
        return current;
    };

    float result = 0.0f;
    result += lagrangeTerm<0> (history[next()], offset);
    result += lagrangeTerm<1> (history[next()], offset);
    result += lagrangeTerm<2> (history[next()], offset);
    result += lagrangeTerm<3> (history[next()], offset);
    result += lagrangeTerm<4> (history[next()], offset);
    return result;
}

void StreamResampler::consume (int count) noexcept
{
    if (count <= 0)
        return;

    const auto rest = filled - count;

    // The regions can overlap, which memmove allows and memcpy does not.
    if (rest > 0)
        std::memmove (buffer.get(), buffer.get() + count, (size_t) rest * sizeof (float));

    filled = std::max (rest, 0);
}
} // namespace corvala
