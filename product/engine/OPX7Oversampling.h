#pragma once

namespace QLM::OPX7Oversampling
{

/** The oversampling factor L for a host rate fs: 4 below 50 kHz, 2 below 100 kHz, else 1,
    so that the internal rate L·fs stays above 100 kHz wherever the host's allows. */
constexpr int factorFor (double sampleRate) noexcept
{
    return sampleRate < 50000.0 ? 4 : (sampleRate < 100000.0 ? 2 : 1);
}

/** The largest factor factorFor() gives: what the fixed-size filter arrays are sized for. */
inline constexpr int maxFactor = 4;

/** Order of both windowed-sinc filters per unit of L: N = 32·L, so each delays by N/2 = 16·L
    internal samples, 16 host samples whatever L. */
inline constexpr int orderPerFactor = 32;

constexpr int filterOrder (int factor) noexcept { return orderPerFactor * factor; }

/** Taps of each interpolation phase: the N + 1 taps of the prototype dealt out over L phases
    leave at most N/L + 1 to each. */
inline constexpr int interpolationTaps = orderPerFactor + 1;

/** Taps of the decimation filter at factor L: N + 1 = 32·L + 1. */
constexpr int decimationTaps (int factor) noexcept { return filterOrder (factor) + 1; }

inline constexpr int maxDecimationTaps = decimationTaps (maxFactor);

/** Host samples the two filters delay by together, N/2 internal samples each: the model's
    latency, the same at every factor. */
inline constexpr int latency = 2 * (orderPerFactor / 2);
static_assert (latency == 32);

} // namespace QLM::OPX7Oversampling
