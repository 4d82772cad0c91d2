#include "dsp/CaptureFifo.h"

namespace corvala
{
CaptureFifo::CaptureFifo (int size)
    : capacity (juce::jmax (size, 1)), fifo (capacity), buffer (std::make_unique<float[]> ((size_t) capacity))
{
    std::fill (buffer.get(), buffer.get() + capacity, 0.0f);
}

bool CaptureFifo::publishOpenGap() noexcept
{
    if (openGap.length == 0)
        return true;

    // Without a free record the gap stays open: later samples are dropped too, so nothing lands
    // after a gap the reader cannot see.
    if (gapFifo.getFreeSpace() == 0)
        return false;

    const auto scope = gapFifo.write (1);
    gaps[scope.startIndex1] = openGap;
    openGap = {};
    return true;
}

void CaptureFifo::write (const float* samples, int count) noexcept
{
    if (count <= 0)
        return;

    // A gap is published only once a sample follows it, so a long stall makes one record.
    auto fitting = juce::jmin (count, fifo.getFreeSpace());
    if (fitting > 0 && !publishOpenGap())
        fitting = 0;

    copyIn (samples, fitting);
    written += fitting;

    if (const auto lost = count - fitting; lost > 0)
    {
        if (openGap.length == 0)
            openGap.at = written;
        openGap.length += lost;
        dropped.fetch_add (lost);
    }
}

void CaptureFifo::copyIn (const float* samples, int count) noexcept
{
    if (count <= 0)
        return;

    const auto scope = fifo.write (count);
    int done = 0;
    const std::pair<int, int> parts[] = { { scope.startIndex1, scope.blockSize1 },
                                          { scope.startIndex2, scope.blockSize2 } };
    for (const auto& [start, size] : parts)
    {
        if (size <= 0)
            continue;
        if (samples != nullptr)
            juce::FloatVectorOperations::copy (buffer.get() + start, samples + done, size);
        else
            juce::FloatVectorOperations::clear (buffer.get() + start, size);
        done += size;
    }
}

CaptureFifo::ReadResult CaptureFifo::read (float* destination, int maxCount) noexcept
{
    ReadResult result;

    // The samples ready are counted before the gaps are looked at: a gap lying before any of
    // them was published before they were written.
    auto ready = fifo.getNumReady();

    if (gapFifo.getNumReady() > 0)
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        gapFifo.prepareToRead (1, start1, size1, start2, size2);
        const auto next = gaps[start1];
        if (next.at <= readTotal)
        {
            gapFifo.finishedRead (1);
            result.skipped = next.length;
            return result;
        }
        ready = (int) juce::jmin ((juce::int64) ready, next.at - readTotal);
    }

    const auto count = juce::jmin (ready, maxCount);
    if (count <= 0)
        return result;

    const auto scope = fifo.read (count);
    if (scope.blockSize1 > 0)
        juce::FloatVectorOperations::copy (destination, buffer.get() + scope.startIndex1, scope.blockSize1);
    if (scope.blockSize2 > 0)
        juce::FloatVectorOperations::copy (destination + scope.blockSize1, buffer.get() + scope.startIndex2,
                                           scope.blockSize2);
    readTotal += count;
    result.count = count;
    return result;
}
} // namespace corvala
