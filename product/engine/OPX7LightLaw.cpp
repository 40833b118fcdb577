/*
 * Fits the polynomials that LightLaw::at() evaluates, one per table segment, when get() is first
 * called. Each fit solves a small linear system in long double and is rounded to double only when
 * stored. The segment order and the scaling to distance from the centre must match what at()
 * derives from the bits of drive.
 */
#include "OPX7LightLaw.h"

#include <algorithm>

namespace QLM
{

LightLaw::LightLaw()
{
    constexpr int n = kCoefficients;
    const long double pi = 3.141592653589793238462643383279502884L;

    for (int octave = kOctaveLow; octave < kOctaveHigh; ++octave)
    {
        const long double octaveStart = std::ldexp (1.0L, octave);
        // Segments are equal within an octave and double in width with the next: 1/64 V from 1 V,
        // 1/32 V from 2 V.
        const long double width = octaveStart / (1 << kSegmentBits);

        for (int k = 0; k < (1 << kSegmentBits); ++k)
        {
            const long double start = octaveStart + width * k;
            const long double half = width / 2;
            const long double centre = start + half;

            // Interpolate at the Chebyshev nodes of the segment in s = x/half ∈ [−1, 1]
            // (a well-conditioned system), then scale the coefficients to x.
            long double a[n][n + 1];

            for (int i = 0; i < n; ++i)
            {
                const long double s = std::cos (pi * (2 * i + 1) / (2 * n));
                const long double d = centre + half * s;
                long double power = 1.0L;

                for (int j = 0; j < n; ++j, power *= s)
                    a[i][j] = power;

                // No guard on the exponent is needed as in exact(), since d stays above 0.25.
                a[i][n] = (long double) kScale * std::exp (-(long double) kExponent / d);
            }

            // Gaussian elimination with partial pivoting.
            for (int col = 0; col < n; ++col)
            {
                int pivot = col;
                for (int row = col + 1; row < n; ++row)
                    if (std::fabs (a[row][col]) > std::fabs (a[pivot][col]))
                        pivot = row;

                std::swap (a[col], a[pivot]);

                // Rows above the pivot are cleared too, leaving a diagonal system that needs no
                // back substitution.
                for (int row = 0; row < n; ++row)
                {
                    if (row == col)
                        continue;

                    const long double factor = a[row][col] / a[col][col];
                    for (int j = col; j <= n; ++j)
                        a[row][j] -= factor * a[col][j];
                }
            }

            // For 1 V, octave 0 and k = 0 give (0 + 2) · 64 = 128, the index at() computes.
            const int segment = ((octave - kOctaveLow) << kSegmentBits) + k;
            long double scale = 1.0L;

            // As s = x/half, the coefficient of x^j is that of s^j divided by half^j.
            for (int j = 0; j < n; ++j, scale /= half)
                coefficients[j][segment] = (double) (a[j][n] / a[j][j] * scale);
        }
    }
}

const LightLaw& LightLaw::get()
{
    // Simultaneous first callers wait until the table is complete.
    static const LightLaw law;
    return law;
}

} // namespace QLM
