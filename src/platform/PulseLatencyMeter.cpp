#include "platform/PulseLatencyMeter.h"

namespace corvala::platform
{
void PulseLatencyMeter::reset (int outputFrames, int inputFrames) noexcept
{
    bestOutput = bestInput = 0;
    blocks = 0;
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
    blocks = 0;
}

void PulseLatencyMeter::publish (int outputFrames, int inputFrames) noexcept
{
    figures = ((juce::uint64) (juce::uint32) outputFrames << 32) | (juce::uint32) inputFrames;
}
} // namespace corvala::platform
