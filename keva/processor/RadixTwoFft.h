#pragma once

#include <vector>

namespace keva
{

// In-place iterative complex radix-2 FFT of a fixed power-of-two size.
// forward computes X_k = sum x_n e^(-2 pi i k n / N); inverse uses the
// conjugate twiddles and is not scaled.
//
// Threading: the tables are built by prepare; transforms only read them, so
// one instance may serve any number of buffers on its owner's thread.
class RadixTwoFft
{
public:
    void prepare (int size);

    void forward (double* re, double* im) const noexcept { transform (re, im, false); }
    void inverse (double* re, double* im) const noexcept { transform (re, im, true); }
    // The same from input buffers of the caller's, left as they are, into
    // re and im (which must not overlap them): the bit-reversal permutation
    // is taken while the first stages read, with no pass of its own.
    void forward (const double* inRe, const double* inIm, double* re, double* im) const noexcept
    {
        transform (inRe, inIm, re, im, false);
    }
    void inverse (const double* inRe, const double* inIm, double* re, double* im) const noexcept
    {
        transform (inRe, inIm, re, im, true);
    }

    int getSize() const noexcept { return size; }

private:
    void transform (double* re, double* im, bool inverseDirection) const noexcept;
    void transform (const double* inRe, const double* inIm, double* re, double* im, bool inverseDirection) const noexcept;
    // Lengths 2 and 4 from re[order[i]] (order null: from re[i]) into re,
    // then the stages from length 8 on.
    void stages (const double* fromRe, const double* fromIm, const int* order, double* re, double* im,
                 bool inverseDirection) const noexcept;

    int size = 0;
    std::vector<int> bitReversed;
    // The index pairs (i, j), i < j, that the bit-reversal permutation
    // swaps, one after the other.
    std::vector<int> swapPairs;
    std::vector<double> cosTable;
    std::vector<double> minusSinTable;
    // The same twiddles laid out stage by stage (for a stage of length L,
    // the L/2 entries from offset L/2 - 1), so the inner loop reads them in order.
    std::vector<double> stageCos;
    std::vector<double> stageMinusSin;
};

} // namespace keva
