#pragma once

namespace QLM::OPX7Circuit
{

// Corners the engine designs its filters with and the stage-table builder rests the idle
// operating point (OPX7Idle.h) on: the tables hold that point only while both use these.

/** Interstage high-pass after the first audio triode: 1/(2π·47 ms), Hz. */
constexpr double interstageCornerA = 3.3862753849339433;
/** Interstage high-pass after the second audio triode: 1/(2π·9.4 ms), Hz. */
constexpr double interstageCornerB = 16.931376924669717;

/** Highest corner a filter is designed with at internal rate F (Hz): every corner stays
    below the internal Nyquist. */
constexpr double cornerCeiling (double internalRate) noexcept { return 0.995 * internalRate / 2.0; }

} // namespace QLM::OPX7Circuit
