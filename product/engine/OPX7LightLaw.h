#pragma once

#include "OPX7Circuit.h"

#include <algorithm>
#include <cmath>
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
    inline double operator() (double drive) const noexcept
    {
        if (__builtin_expect (drive >= kHigh, 0))
            return exact (drive);

        std::uint64_t bits;
        std::memcpy (&bits, &drive, sizeof bits);

        // Below the table (0 included) the index is pinned to the first segment and the
        // result masked to 0, without a branch; a NaN reads the last segment and gives 0,
        // as the exact law's limit at −700 does.
        const auto raw = (std::int64_t) (bits >> (52 - kSegmentBits)) - kFirstIndex;
        const auto index = raw < 0 ? 0 : (raw < kSegments ? raw : kSegments - 1);
        const auto& s = segments[index];
        const double x = drive - s.centre;

        // Estrin's scheme: the powers of x and the pairs of terms side by side.
        const double x2 = x * x;
        const double x4 = x2 * x2;
        const double low = (s.c[0] + s.c[1] * x) + x2 * (s.c[2] + s.c[3] * x);
        const double high = (s.c[4] + s.c[5] * x) + x2 * s.c[6];
        const double value = low + x4 * high;
        return drive >= kLow ? value : 0.0;
    }

private:
    LightLaw();

    static constexpr double kLow = 0.25; // 2^kOctaveLow
    static constexpr double kHigh = 1024.0; // 2^kOctaveHigh
    /** The index bits of 2^kOctaveLow. */
    static constexpr std::int64_t kFirstIndex = (std::int64_t) (1023 + kOctaveLow) << kSegmentBits;

    struct alignas (64) Segment
    {
        double centre;
        double c[7];
    };

    Segment segments[kSegments];
};

} // namespace QLM
