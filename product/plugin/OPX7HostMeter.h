#pragma once

#include <algorithm>
#include <cmath>

namespace QLM::OPX7HostMeter
{

/** Gain reduction in dB shown by the host meter value v (0..1): the meter is 1 − G/G₀,
    the attenuator's gain G against its resting gain G₀, so the reduction is
    −20·log10(1 − v). v at or above 1 (attenuator closed) reads as 120 dB. */
inline double gainReductionDb (double hostMeterValue)
{
    constexpr double closed = 1.0e-6; // 120 dB
    // 0.0 − x rather than −x, so an open attenuator reads 0 dB, not −0 dB.
    return 0.0 - 20.0 * std::log10 (std::max (1.0 - hostMeterValue, closed));
}

/** The most a host's meter shows, in dB: beyond it the cell is as good as closed. */
inline constexpr float shownMaximumDb = 40.0f;

} // namespace QLM::OPX7HostMeter
