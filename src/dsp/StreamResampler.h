#pragma once

#include <memory>

namespace corvala
{
/** Streaming rate converter for one mono channel: a producer pushes input as it arrives and a
    consumer pulls as much output as the buffered input allows. 5-point Lagrange interpolation;
    eight input samples are always held back so an output block never reads past the buffer.

    One instance belongs to one thread at a time. push, available and pull never allocate;
    prepare allocates only when the buffer's capacity changes.
*/
class StreamResampler
{
public:
    StreamResampler() = default;
    ~StreamResampler() = default;

    StreamResampler (const StreamResampler&) = delete;
    StreamResampler& operator= (const StreamResampler&) = delete;

    /** Sets the rate pair and the largest block expected; forgets buffered input and history.
        Rates that are not finite and positive leave the object unprepared (it accepts nothing). */
    void prepare (double inputRate, double outputRate, int maxBlock);

    /** Appends input; what does not fit (the newest samples) is dropped. */
    void push (const float* samples, int count) noexcept;

    /** Number of output samples pull could produce now. */
    int available() const noexcept;

    /** Forgets the buffered input and interpolation state; keeps rates and storage. */
    void reset() noexcept;

    /** Writes up to count output samples; returns how many were written. */
    int pull (float* out, int count) noexcept;

    int getCapacity() const noexcept { return capacity; }
    int getNumBuffered() const noexcept { return filled; }
    double getRatio() const noexcept { return ratio; }
    bool isPassThrough() const noexcept { return passThrough; }

    /** Input samples held back from the output when the rates differ. */
    static constexpr int holdBack = 8;

    /** Input samples by which the output lags the input when the rates differ: the interpolation
        reads two samples behind the newest one it holds. */
    static constexpr int interpolationLag = 2;

    /** The lag, in input samples, of a converter prepared with these rates (0 when it passes through). */
    static int lagFor (double inputRate, double outputRate) noexcept;

private:
    static constexpr int historySize = 5;

    float interpolate (float offset) const noexcept;
    void consume (int count) noexcept;

    float history[historySize]{};
    double phase = 1.0;
    int historyIndex = 0;
    std::unique_ptr<float[]> buffer;
    int capacity = 0;
    int filled = 0;
    double ratio = 1.0;
    bool passThrough = true;
    int storageSize = 0; // allocated elements; capacity is 0 while unprepared
};
} // namespace corvala
