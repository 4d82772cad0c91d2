#include "platform/PulseLatencyMeter.h"

namespace corvala::platform
{
void PulseLatencyMeter::reset (int outputFrames, int inputFrames) noexcept
{
    bestOutput = bestInput = 0;
    blocks = 0;
    measured.store (false, std::memory_order_release);
    publish (outputFrames, inputFrames);
}

void PulseLatencyMeter::addBlock (int outputFrames, int inputFrames) noexcept
{
    if (blocks == 0 || outputFrames + inputFrames > bestOutput + bestInput)
    {
        bestOutput = outputFrames;
        bestInput = inputFrames;
    }

    if (++blocks < blocksPerFigure)
        return;

    publish (bestOutput, bestInput);
    measured.store (true, std::memory_order_release);
    blocks = 0;
}

void PulseLatencyMeter::shiftInput (int frames) noexcept
{
    if (frames == 0)
        return;

    bestInput += frames;
    publish (getOutputFrames(), getInputFrames() + frames);
}

void PulseLatencyMeter::publish (int outputFrames, int inputFrames) noexcept
{
    figures = ((juce::uint64) (juce::uint32) outputFrames << 32) | (juce::uint32) inputFrames;
}
} // namespace corvala::platform
