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

//==============================================================================
// Filters: the analog prototypes OPX7Filters turns into digital sections by the bilinear
// transform.

/** H(s) = (b1·s + b0)/(a1·s + a0). */
struct FirstOrderPrototype
{
    double b1, b0, a1, a0;
};

/** H(s) = (b2·s² + b1·s + b0)/(a2·s² + a1·s + a0). */
struct SecondOrderPrototype
{
    double b2, b1, b0, a2, a1, a0;
};

/** Sidechain coupling network, first-order part: (0.0105·s + 1)/(484.1·s + 10⁶). The factors
    of s are each one step below 0.0105 and 484.1, as double arithmetic left them when the
    network was derived: rounding them would move the golden sound's last bits. */
constexpr FirstOrderPrototype couplingA{ 0.010499999999999999, 1.0, 484.09999999999997, 1000000.0 };
/** Sidechain coupling network, second-order part: (1.41e-7·s² + 0.0104841·s + 1)/(1e-11·s² +
    2e-8·s), an integrator at DC. */
constexpr SecondOrderPrototype couplingB{ 1.41e-7, 0.0104841, 1.0, 1.0e-11, 2.0e-8, 0.0 };
/** Where the coupling network's bilinear transform is matched: 100 rad/s = 1/(2π·0.01), Hz. */
constexpr double couplingMatchFrequency = 15.915494309189533;

/** The electroluminescent panel's drive: a low-pass at 1/(2π·15 µs) and a high-pass at
    1/(2π·28 ms), Hz. */
constexpr double panelDriveLowPassCorner = 10610.32953945969;
constexpr double panelDriveHighPassCorner = 5.6841051104248335;

/** The panel meter's ballistics: a second-order low-pass at 2 Hz, Q 0.45 (well damped), at
    the host rate. */
constexpr double meterCorner = 2.0;
constexpr double meterQ = 0.45;

} // namespace QLM::OPX7Circuit
