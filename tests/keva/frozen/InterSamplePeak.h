#pragma once

#include <vector>

namespace frozen
{

namespace keva
{

// Estimates the peak of the continuous signal that a stream of samples
// stands for, as true-peak meters do: each channel is interpolated at four
// times the sample rate with a windowed-sinc polyphase filter, and the
// largest magnitude among the sample and the three points after it is
// reported. The filter needs `getDelay` samples of look-ahead, so the
// estimate belongs to the sample that many frames before the newest one.
//
// Threading: not thread-safe; owned and run by one thread. Only prepare allocates.
class InterSamplePeak
{
public:
    static constexpr int phases = 4;
    static constexpr int maxHalfLength = 8;

    // halfLength: samples on each side of the interpolated interval (1..8).
    void prepare (int channels, int halfLength);
    void reset() noexcept;

    // Takes the newest sample of a channel; returns the largest magnitude of
    // the delayed sample and the interpolated points between it and the next.
    double push (int channel, double x) noexcept;
    // As push, but when no point of the window can exceed `floor` it only
    // returns some value at or below `floor` and skips the interpolation.
    // Callers that only compare the estimate against `floor` see no difference.
    double pushAbove (int channel, double x, double floor) noexcept;
    // The sample the last estimate of this channel belongs to.
    double delayedSample (int channel) const noexcept;

    int getDelay() const noexcept { return halfLength; }
    int getNumChannels() const noexcept { return channels; }

private:
    int channels = 0;
    int halfLength = maxHalfLength;
    int taps = 2 * maxHalfLength;
    // Coefficients of the three fractional phases, oldest tap first.
    std::vector<double> coefficients;
    // Per channel, the last `taps` samples twice over, so that a contiguous
    // window always ends at the newest sample.
    std::vector<double> history;
    std::vector<int> positions;
    // Largest magnitude in each channel's window and how many pushes ago it came in.
    std::vector<double> windowMax;
    std::vector<int> windowMaxAge;
    // No interpolated point exceeds this multiple of the window's largest magnitude.
    double bound = 1.0;

    double interpolate (const double* window) const noexcept;
    double* store (int channel, double x) noexcept;
};

} // namespace keva

} // namespace frozen
