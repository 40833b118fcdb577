#pragma once

namespace QLM::OPX7Idle
{

// The model's operating point with silence in, at an internal rate of 176.4 kHz
// (44.1 kHz host rate, 4× oversampling): fed silence, no state moves. The stage tables
// are built so that they hold this point exactly, with the interstage filters designed from
// the corners of OPX7Circuit.h.

constexpr double internalRate = 176400.0;

constexpr double panelFilterState0 = -25.533616199715926;
constexpr double panelFilterState1 = -25.533616200875137;
/** Attenuator gain and node ratio with the cell dark and no limit resistor. */
constexpr double attenuatorGain = 0.4214376590330789;
constexpr double sidechainCathodeVoltage = 0.7764993257808589; // V
constexpr double couplingFilterBState0 = 104.1701483276329;
constexpr double couplingFilterBState1 = -102.99573850687344;
constexpr double pentodeCathodeVoltage = 5.449111552911088; // V
constexpr double interstageHighPassAState = -102.60524771880743;
constexpr double interstageHighPassBState = 77.86349271577741;
constexpr double driverVoltage = 201.6684667897521; // V
constexpr double driverHighPassState = -201.65703498491013;

/** Gain-reduction meter reading with no reduction: attenuatorGain · 1.70595. */
constexpr double meterRestValue = 0.7189515744274809;

} // namespace QLM::OPX7Idle
