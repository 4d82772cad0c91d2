#include "platform/PulseLatencyMeter.h"

#include <algorithm>
#include <numeric>

namespace corvala::platform
{
void PulseLatencyMeter::reset (int outputFrames, int inputFrames) noexcept
{
    blocks = 0;
    measured.store (false, std::memory_order_release);
    publish (outputFrames, inputFrames);
}

void PulseLatencyMeter::addBlock (int outputFrames, int inputFrames) noexcept
{
    outputs[(size_t) blocks] = outputFrames;
    inputs[(size_t) blocks] = inputFrames;

    if (++blocks < blocksPerFigure)
        return;

    std::array<int, blocksPerFigure> order;
    std::iota (order.begin(), order.end(), 0);
    const auto middle = order.begin() + blocksPerFigure / 2;
    std::nth_element (order.begin(), middle, order.end(),
                      [this] (int a, int b)
                      { return outputs[(size_t) a] + inputs[(size_t) a] < outputs[(size_t) b] + inputs[(size_t) b]; });

    publish (outputs[(size_t) *middle], inputs[(size_t) *middle]);
    measured.store (true, std::memory_order_release);
    blocks = 0;
}

void PulseLatencyMeter::shiftInput (int frames) noexcept
{
    if (frames == 0)
        return;

    // The loop changed by exactly this much, so the blocks measured before the move still count
    // once moved with it: input inserted again and again (as while the streams start) must not
    // keep the window from ever filling.
    for (int b = 0; b < blocks; ++b)
        inputs[(size_t) b] += frames;

    publish (getOutputFrames(), getInputFrames() + frames);
}

void PulseLatencyMeter::publish (int outputFrames, int inputFrames) noexcept
{
    figures = ((juce::uint64) (juce::uint32) outputFrames << 32) | (juce::uint32) inputFrames;
}
} // namespace corvala::platform
