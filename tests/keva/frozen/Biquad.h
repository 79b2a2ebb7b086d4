/*
 * Computes second-order filter coefficients for three shapes and runs the section one sample at a
 * time. The set methods write only the five coefficients and leave s1 and s2 as they are, so a
 * running filter can be retuned without losing its past. The states belong to one stream, so each
 * channel needs its own section, and clearState starts a new stream from silence.
 */
#pragma once

#include <cmath>
#include <numbers>

namespace frozen
{

namespace keva
{

// One second-order section in transposed direct form II. Coefficients are
// already divided by a0. A default section passes its input through.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    double process (double x) noexcept
    {
        const double y = b0 * x + s1;
        // s1 takes in the old s2, so it has to be updated first.
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void clearState() noexcept { s1 = s2 = 0.0; }

    void setPassThrough() noexcept
    {
        b0 = 1.0;
        b1 = b2 = a1 = a2 = 0.0;
    }

    // Band-pass with 0 dB peak gain.
    void setBandPass (double sampleRate, double frequency, double q) noexcept
    {
        const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
        const double alpha = std::sin (w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b1 = 0.0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos (w) / a0;
        a2 = (1.0 - alpha) / a0;
    }

    void setLowPass (double sampleRate, double frequency, double q) noexcept
    {
        const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
        const double alpha = std::sin (w) / (2.0 * q);
        const double cw = std::cos (w);
        const double a0 = 1.0 + alpha;
        // At DC the numerator and 1 + a1 + a2 both come to 2 (1 - cw) / a0, giving a gain of 1.
        b0 = b2 = (1.0 - cw) / 2.0 / a0;
        b1 = (1.0 - cw) / a0;
        a1 = -2.0 * cw / a0;
        a2 = (1.0 - alpha) / a0;
    }

    void setHighPass (double sampleRate, double frequency, double q) noexcept
    {
        const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
        const double alpha = std::sin (w) / (2.0 * q);
        const double cw = std::cos (w);
        const double a0 = 1.0 + alpha;
        b0 = b2 = (1.0 + cw) / 2.0 / a0;
        b1 = -(1.0 + cw) / a0;
        a1 = -2.0 * cw / a0;
        a2 = (1.0 - alpha) / a0;
    }
};

} // namespace keva

} // namespace frozen
