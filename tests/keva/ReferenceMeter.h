/*
 * Feeds interleaved double samples into a libebur128 state and reads loudness or true peak back
 * from it. A meter is created with the mode flags for the measurements wanted, given frames
 * through add, then queried; referenceTruePeakDb runs that whole sequence for one buffer.
 */
#pragma once

// The independent reference for loudness and true peak: libebur128.

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kevatest
{

class ReferenceMeter
{
public:
    ReferenceMeter (int channels, double sampleRate, int mode)
        : numChannels (channels),
          state (ebur128_init ((unsigned) channels, (unsigned long) sampleRate, mode))
    {
    }
    ~ReferenceMeter() { ebur128_destroy (&state); }
    // Not copyable: the meter owns its state, and two copies would both destroy it.
    ReferenceMeter (const ReferenceMeter&) = delete;
    ReferenceMeter& operator= (const ReferenceMeter&) = delete;

    bool valid() const { return state != nullptr; }

    void add (const double* interleaved, size_t frames) { ebur128_add_frames_double (state, interleaved, frames); }
    void add (const std::vector<double>& interleaved) { add (interleaved.data(), interleaved.size() / (size_t) numChannels); }

    double momentary() const { return query (ebur128_loudness_momentary); }
    double shortTerm() const { return query (ebur128_loudness_shortterm); }
    double integrated() const { return query (ebur128_loudness_global); }

    // Largest true peak over all channels, in dBTP.
    double truePeakDb() const
    {
        double peak = 0.0;
        for (int c = 0; c < numChannels; ++c)
        {
            double p = 0.0;
            ebur128_true_peak (state, (unsigned) c, &p);
            peak = std::max (peak, p);
        }
        // The floor of 1e-12 keeps the logarithm finite: silence reads -240 dB, a peak of 0.5
        // about -6.02 dB.
        return 20.0 * std::log10 (std::max (1e-12, peak));
    }

private:
    double query (int (*f) (ebur128_state*, double*)) const
    {
        // Starts at minus infinity, so a call that returns without writing a value reads as no
        // loudness.
        double v = -HUGE_VAL;
        f (state, &v);
        return v;
    }

    int numChannels;
    ebur128_state* state;
};

inline double referenceTruePeakDb (const std::vector<double>& interleaved, int channels, double sampleRate)
{
    ReferenceMeter meter (channels, sampleRate, EBUR128_MODE_TRUE_PEAK);
    meter.add (interleaved);
    return meter.truePeakDb();
}

} // namespace kevatest
