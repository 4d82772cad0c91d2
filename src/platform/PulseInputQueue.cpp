#include "platform/PulseInputQueue.h"

namespace corvala::platform
{
namespace
{
// Frames kept at most: so many blocks, or the backlog of a stall this long if more.
constexpr int capacityBlocks = 8;
constexpr double capacitySeconds = 0.5;
// More than trimBlocks waiting throughout a window means the clocks drift apart: the queue then
// falls back to keepBlocks.
constexpr int trimBlocks = 4, keepBlocks = 2;
constexpr double trimWindowSeconds = 1.0;
} // namespace

void PulseInputQueue::prepare (int numChannels, int newBlockSize, double sampleRate)
{
    channels = juce::jmax (1, numChannels);
    blockSize = juce::jmax (1, newBlockSize);
    capacity = juce::jmax (capacityBlocks * blockSize, juce::roundToInt (capacitySeconds * sampleRate));
    frames.calloc ((size_t) capacity * (size_t) channels);
    start = count = shift = 0;
    backlog.restart (juce::jmax (1, juce::roundToInt (trimWindowSeconds * sampleRate / blockSize)) * blockSize);
    started = false;
}

void PulseInputQueue::store (const float* source, int numFrames) noexcept
{
    started = true;

    for (int i = 0; i < numFrames; ++i)
    {
        if (count == capacity)
            drop (1); // full: the oldest frame goes

        auto* dest = frames.get() + (size_t) ((start + count) % capacity) * (size_t) channels;

        for (int c = 0; c < channels; ++c)
            dest[c] = source != nullptr ? source[(size_t) i * (size_t) channels + (size_t) c] : 0.0f;

        ++count;
    }
}

bool PulseInputQueue::take (juce::AudioBuffer<float>& block, const juce::BigInteger& activeChannels) noexcept
{
    if (const auto cut = backlog.framesToCut (count, blockSize, trimBlocks * blockSize, keepBlocks * blockSize);
        cut > 0)
        drop (cut);

    if (count < blockSize)
    {
        block.clear();

        // Silence in place of input: every later frame comes a block later.
        if (started)
            shift += blockSize;

        return false;
    }

    for (int i = 0; i < blockSize; ++i)
    {
        const auto* frame = frames.get() + (size_t) ((start + i) % capacity) * (size_t) channels;

        for (int c = 0, k = 0; c < channels; ++c)
            if (activeChannels[c])
                block.setSample (k++, i, frame[c]);
    }

    start = (start + blockSize) % capacity;
    count -= blockSize;
    return true;
}

int PulseInputQueue::takeShift() noexcept
{
    const auto result = shift;
    shift = 0;
    return result;
}

void PulseInputQueue::drop (int numFrames) noexcept
{
    start = (start + numFrames) % capacity;
    count -= numFrames;
    shift -= numFrames;
}
} // namespace corvala::platform
