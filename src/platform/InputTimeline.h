#pragma once

namespace corvala::platform
{
/**
    What a device that queues its input tells its callback about that input's timeline.

    Such a device may hand over silence in place of input that has not arrived, or drop input it
    cannot keep; either moves every later input frame against the device's output. A callback that
    stamps its input with positions counts these frames to keep each sample at its position.
    Devices without this interface are taken to hand over their input without such moves.
*/
class InputTimeline
{
public:
    virtual ~InputTimeline() = default;

    /** Audio thread, inside the callback: input frames inserted minus input frames dropped since
        the previous callback. Inserted frames are the first ones of this block, dropped ones lay
        before it. Positive: the input now comes that many frames later; negative: earlier. */
    virtual int getInputShift() const noexcept = 0;

    /** Any thread: true once the reported latencies are measured from the running streams rather
        than estimated from their set-up. */
    virtual bool isLatencyMeasured() const noexcept = 0;
};
} // namespace corvala::platform
