#include "platform/PulseLatencyMeter.h"

namespace corvala::platform
{
void PulseLatencyMeter::reset (int outputFrames, int inputFrames) noexcept
{
    bestOutput = bestInput = 0;
    blocks = 0;
    output = outputFrames;
    input = inputFrames;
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

    output = bestOutput;
    input = bestInput;
    blocks = 0;
}
} // namespace corvala::platform
