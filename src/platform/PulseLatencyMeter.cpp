#include "platform/PulseLatencyMeter.h"

namespace corvala::platform
{
void PulseLatencyMeter::reset (int outputFrames, int inputFrames) noexcept
{
    outputSum = inputSum = 0;
    blocks = 0;
    output = outputFrames;
    input = inputFrames;
}

void PulseLatencyMeter::addBlock (int outputFrames, int inputFrames) noexcept
{
    outputSum += outputFrames;
    inputSum += inputFrames;

    if (++blocks < blocksPerFigure)
        return;

    output = (int) ((outputSum + blocks / 2) / blocks);
    input = (int) ((inputSum + blocks / 2) / blocks);
    outputSum = inputSum = 0;
    blocks = 0;
}
} // namespace corvala::platform
