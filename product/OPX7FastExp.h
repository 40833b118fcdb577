#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace QLM
{

/** scale·2^(i/2048), i = 0..2047: the fraction table of expOfNonPositive(), with a constant
    factor of the result folded in. */
struct ExpFractionTable
{
    static constexpr int kSteps = 2048;

    explicit ExpFractionTable (double scale = 1.0) noexcept
    {
        for (int i = 0; i < kSteps; ++i)
            values[i] = scale * std::exp2 ((double) i / kSteps);
    }

    double values[kSteps];
};

/** scale·e^x for −700 ≤ x ≤ 0 (scale from the table), within 1e-13 relative of
    scale·std::exp (x) (the rounding of k·ln2/2048 grows with |x|), without the library call and its floating-point environment
    handling: the panel's light law sits on the audio thread's longest dependency chain.
    x = k·ln2/2048 + r with |r| ≤ ln2/4096: e^x = 2^(k/2048)·e^r, e^r by its Taylor series to
    r³ (remainder below 4e-17). Needs round-to-nearest, the default. */
inline double expOfNonPositive (double x, const ExpFractionTable& table) noexcept
{
    constexpr double shifter = 6755399441055744.0; // 1.5·2^52: adding it rounds to an integer
    constexpr double stepsPerUnit = 2954.639443740597; // 2048/ln2
    constexpr double step = 3.384507717577858e-04; // ln2/2048

    const double kd = (x * stepsPerUnit + shifter) - shifter;
    const double r = x - kd * step;
    const auto k = (std::int64_t) kd;

    const std::uint64_t bits = (std::uint64_t) ((k >> 11) + 1023) << 52;
    double twoToWhole;
    std::memcpy (&twoToWhole, &bits, sizeof twoToWhole);

    const double series = (1.0 + r) + (r * r) * (0.5 + r * (1.0 / 6.0));
    return twoToWhole * (table.values[k & (ExpFractionTable::kSteps - 1)] * series);
}

} // namespace QLM
