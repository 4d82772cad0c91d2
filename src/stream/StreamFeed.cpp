#include "stream/StreamFeed.h"

#include <cmath>

namespace corvala
{
StreamFeed::StreamFeed (int capacityFrames) : fifo (capacityFrames)
{
    storage.calloc ((size_t) capacityFrames * 2);
    chunkLeft.calloc ((size_t) chunkSize);
    chunkRight.calloc ((size_t) chunkSize);
}

void StreamFeed::clear()
{
    fifo.reset();
    juce::FloatVectorOperations::clear (storage.get(), fifo.getTotalSize() * 2);
}

int StreamFeed::write (const float* leftIn, const float* rightIn, int numFrames) noexcept
{
    if (numFrames <= 0)
        return 0;

    const auto scope = fifo.write (juce::jmin (numFrames, fifo.getFreeSpace()));
    int i = 0;

    scope.forEach (
        [&] (int slot)
        {
            const auto l = leftIn != nullptr ? leftIn[i] : 0.0f;
            storage[(size_t) slot * 2] = l;
            storage[(size_t) slot * 2 + 1] = rightIn != nullptr ? rightIn[i] : l;
            ++i;
        });

    return i;
}

int StreamFeed::writeInterleaved (const float* frames, int numFrames) noexcept
{
    if (frames == nullptr || numFrames <= 0)
        return 0;

    int start1, size1, start2, size2;
    fifo.prepareToWrite (juce::jmin (numFrames, fifo.getFreeSpace()), start1, size1, start2, size2);

    if (size1 > 0)
        std::copy (frames, frames + size1 * 2, storage.get() + start1 * 2);

    if (size2 > 0)
        std::copy (frames + size1 * 2, frames + (size1 + size2) * 2, storage.get() + start2 * 2);

    fifo.finishedWrite (size1 + size2);
    return size1 + size2;
}

void StreamFeed::prepareForDevice (double newDeviceRate, int newWorkBlockSize)
{
    deviceRate = newDeviceRate > 0.0 ? newDeviceRate : 48000.0;
    workBlockSize = juce::jmax (1, newWorkBlockSize);

    // Room for a whole work block's input at the highest source rate: a large device block must
    // never make the converters drop input that was already taken from the FIFO.
    const auto maxRatio = juce::jmax (1.0, maxSourceRate / deviceRate);
    converterBlock = juce::jmax (chunkSize, (int) std::ceil (workBlockSize * maxRatio) + StreamResampler::holdBack);

    outLeft.calloc ((size_t) workBlockSize);
    outRight.calloc ((size_t) workBlockSize);

    // Allocates the converters' storage now; re-preparing with the same block size later does not.
    left.prepare (deviceRate, deviceRate, converterBlock);
    right.prepare (deviceRate, deviceRate, converterBlock);
    preparedSourceRate = 0.0;
    backlog.restart ((int) (trimWindowSeconds * deviceRate));
}

void StreamFeed::mixInto (float* leftOut, float* rightOut, int numFrames, double sourceRate) noexcept
{
    if (workBlockSize <= 0 || leftOut == nullptr || numFrames <= 0)
        return;

    followSourceRate (sourceRate);
    trimBacklog (sourceRate, numFrames);

    // A device block longer than the work buffers is handled in slices.
    for (int offset = 0; offset < numFrames;)
    {
        const auto slice = juce::jmin (workBlockSize, numFrames - offset);
        const auto got = mixSlice (leftOut + offset, rightOut != nullptr ? rightOut + offset : nullptr, slice);

        if (got < slice)
            break;

        offset += slice;
    }
}

void StreamFeed::followSourceRate (double sourceRate) noexcept
{
    // Small wobbles of a measured rate must not restart the converters and cost their contents.
    if (std::isfinite (sourceRate) && std::abs (sourceRate - preparedSourceRate) > 0.5)
    {
        preparedSourceRate = sourceRate;
        left.prepare (sourceRate, deviceRate, converterBlock);
        right.prepare (sourceRate, deviceRate, converterBlock);
    }
}

void StreamFeed::trimBacklog (double sourceRate, int numFrames) noexcept
{
    // Over half a second queued throughout a second of the device's time (the clocks drift apart,
    // or the device was stopped) falls back to a fifth. A stall's backlog stays: the device's
    // catch-up blocks take it within the second, and cutting it would lose those frames on top of
    // the ones the late device lost itself.
    if (!(sourceRate > 0.0))
        return;

    const auto cut =
        backlog.framesToCut (fifo.getNumReady(), numFrames, (int) (0.5 * sourceRate), (int) (0.2 * sourceRate));
    if (cut > 0)
        fifo.finishedRead (cut);
}

void StreamFeed::fill (int wantedOutput) noexcept
{
    while (left.available() < wantedOutput)
    {
        const auto room =
            juce::jmin (left.getCapacity() - left.getNumBuffered(), right.getCapacity() - right.getNumBuffered());
        const auto count = juce::jmin (fifo.getNumReady(), chunkSize, room);

        // Nothing queued, or converters that accept nothing (an unusable source rate): stop
        // rather than read frames only to lose them.
        if (count <= 0)
            break;

        const auto scope = fifo.read (count);
        int i = 0;

        scope.forEach (
            [&] (int slot)
            {
                chunkLeft[i] = storage[(size_t) slot * 2];
                chunkRight[i] = storage[(size_t) slot * 2 + 1];
                ++i;
            });

        left.push (chunkLeft.get(), count);
        right.push (chunkRight.get(), count);
    }
}

int StreamFeed::mixSlice (float* leftOut, float* rightOut, int numFrames) noexcept
{
    fill (numFrames);

    const auto gotLeft = left.pull (outLeft.get(), numFrames);
    const auto gotRight = right.pull (outRight.get(), numFrames);

    juce::FloatVectorOperations::add (leftOut, outLeft.get(), gotLeft);

    if (rightOut != nullptr)
        juce::FloatVectorOperations::add (rightOut, outRight.get(), gotRight);

    return gotLeft;
}
} // namespace corvala
