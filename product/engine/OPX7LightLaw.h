#pragma once

#include "OPX7Circuit.h"
#include "OPX7Steps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace QLM
{

/** The panel's light law, scale·e^(−k/drive) with k = 20 and scale = √(3.5e-5) S, as one
    table lookup: the light sits on the sidechain's longest dependency chain, where a
    division and an exponential cost about twice what this does.

    The table is indexed by the bits of drive itself (its exponent and the top six bits of
    its mantissa), so each octave from 2^−2 to 2^10 V falls in 64 segments of equal relative
    width, and each segment holds a degree-6 polynomial in the distance from its centre,
    fitted at Chebyshev nodes in long double. The result is within 2e-18 S of the exact law
    everywhere, and within 2e-13 relative from 1 V up, where the light passes 1e-11 S (the
    tests sweep it). Below 2^−2 V the
    law is under 1e-35 S and reads 0; from 2^10 V up, where nothing in the model reaches,
    the exact law is computed. Built once per process, then shared read-only. */
class LightLaw
{
public:
    static constexpr double kExponent = OPX7Circuit::panelExponent;
    static constexpr double kScale = OPX7Circuit::panelLightScale;

    static constexpr int kOctaveLow = -2, kOctaveHigh = 10;
    static constexpr int kSegmentBits = 6;
    static constexpr int kSegments = (kOctaveHigh - kOctaveLow) << kSegmentBits;

    static const LightLaw& get();

    /** The exact law, as the model states it (the argument limited at −700). */
    static double exact (double drive) noexcept
    {
        return kScale * std::exp (std::max (-700.0, -kExponent / (drive + 2.220446049250313e-16)));
    }

    /** scale·e^(−k/drive) for drive ≥ 0. */
    inline double operator() (double drive) const noexcept { return at<false> (drive); }

    /** The same, with the polynomial's steps fused where the caller is built for FMA. */
    template <bool Avx2Fma>
    OPX7_ALWAYS_INLINE double at (double drive) const noexcept
    {
        // The rare cases first, as branches that predict well: below the table (0 and NaN
        // included, which give 0 as the exact law's limit at −700 does) and from 2^10 V up.
        // What is left indexes the table without a clamp.
        if (__builtin_expect (! (drive >= kLow), 0))
            return 0.0;
        if (__builtin_expect (drive >= kHigh, 0))
            return exact (drive);

        std::uint64_t bits;
        std::memcpy (&bits, &drive, sizeof bits);
        // The segment's index is drive's bits from the exponent down, one shift: each of its
        // coefficients is one load at that index times eight, which the processor's
        // addressing forms (the first index folded into the displacement) with no arithmetic
        // between the shift and the loads.
        const auto i = (std::ptrdiff_t) (bits >> (52 - kSegmentBits)) - (std::ptrdiff_t) kFirstIndex;
        const auto c = [this, i] (int k) OPX7_LAMBDA_INLINE
        { return coefficients[k][i]; };

        // The segment's centre is drive with the mantissa below the segment's bits replaced by
        // one half: formed from the bits while the coefficients load, so the powers of x are
        // ready when they arrive.
        const std::uint64_t centreBits = (bits & ~kBelowSegment) | ((kBelowSegment + 1) / 2);
        double centre;
        std::memcpy (&centre, &centreBits, sizeof centre);
        const double x = drive - centre;

        // Estrin's scheme: the powers of x and the pairs of terms side by side.
        const double x2 = x * x;
        const double x4 = x2 * x2;
        using OPX7Steps::mulAdd;
        const double low = mulAdd<Avx2Fma> (x2, mulAdd<Avx2Fma> (c (3), x, c (2)), mulAdd<Avx2Fma> (c (1), x, c (0)));
        const double high = mulAdd<Avx2Fma> (x2, c (6), mulAdd<Avx2Fma> (c (5), x, c (4)));
        return mulAdd<Avx2Fma> (x4, high, low);
    }

private:
    LightLaw();

    static constexpr double kLow = 0.25; // 2^kOctaveLow
    static constexpr double kHigh = 1024.0; // 2^kOctaveHigh
    /** The index bits of 2^kOctaveLow. */
    static constexpr std::int64_t kFirstIndex = (std::int64_t) (1023 + kOctaveLow) << kSegmentBits;
    /** The mantissa bits below a segment's index. */
    static constexpr std::uint64_t kBelowSegment = (std::uint64_t (1) << (52 - kSegmentBits)) - 1;

    /** Each segment's polynomial in x = drive − centre, where the centre is the segment's
        middle (drive's bits down to the segment's, then a one): coefficient k of segment i
        at [k][i]. */
    static constexpr int kCoefficients = 7;
    alignas (64) double coefficients[kCoefficients][kSegments];
};

} // namespace QLM
