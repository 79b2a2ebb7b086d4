#pragma once

#include <vector>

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
};

} // namespace keva
