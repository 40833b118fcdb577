#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace QLM
{

/** scale·2^(i/64), i = 0..63: the fraction table of expOfNonPositive(), with a constant
    factor of the result folded in. */
struct ExpFractionTable
{
    explicit ExpFractionTable (double scale = 1.0) noexcept
    {
        for (int i = 0; i < 64; ++i)
            values[i] = scale * std::exp2 (i / 64.0);
    }

    double values[64];
};

/** scale·e^x for −700 ≤ x ≤ 0 (scale from the table), within 2 ulp of scale·std::exp (x), without the library call and its
    floating-point environment handling (the panel's light law runs on the audio thread's
    critical path). x = k·ln2/64 + r with |r| ≤ ln2/128: e^x = 2^(k/64)·e^r, e^r by its
    Taylor series to r⁵ (remainder below 4e-17). Needs round-to-nearest, the default. */
inline double expOfNonPositive (double x, const ExpFractionTable& table) noexcept
{
    constexpr double shifter = 6755399441055744.0; // 1.5·2^52: adding it rounds to an integer
    constexpr double stepsPerUnit = 92.33248261689366; // 64/ln2
    constexpr double stepHigh = 6.93147180369123816490e-01 / 64.0; // ln2/64 in two parts, so that
    constexpr double stepLow = 1.90821492927058770002e-10 / 64.0; // k·stepHigh is exact

    const double kd = (x * stepsPerUnit + shifter) - shifter;
    const double r = (x - kd * stepHigh) - kd * stepLow;
    const auto k = (std::int64_t) kd;

    const std::uint64_t bits = (std::uint64_t) ((k >> 6) + 1023) << 52;
    double twoToWhole;
    std::memcpy (&twoToWhole, &bits, sizeof twoToWhole);

    const double r2 = r * r;
    const double series = 1.0 + r + r2 * (0.5 + r * (1.0 / 6.0) + r2 * (1.0 / 24.0 + r * (1.0 / 120.0)));
    return twoToWhole * (table.values[k & 63] * series);
}

} // namespace QLM
