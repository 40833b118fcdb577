#pragma once

namespace QLM::OPX7Idle
{

// The model's rest with silence in, at an internal rate of 176.4 kHz (44.1 kHz host
// rate, 4× oversampling), as the engine derives it at every rate (OPX7Rest) and the
// literal model holds it: fed silence, no state moves. Written by the idle-point test
// with OPX7_REGENERATE_IDLE=1, one namespace per stage, its fields in its own order.

constexpr double internalRate = 176400.0;

/** Attenuator gain with the cell dark and no limit resistor. */
constexpr double attenuatorGain = 0.4214376590330789;
/** Gain-reduction meter reading with no reduction: attenuatorGain · 1.70595. */
constexpr double meterRestValue = 0.7189515744274809;

namespace sidechain
{
constexpr double peakReductionFilterState = 0.0;
constexpr double sidechainCathodeVoltage = 0.7764993257808587;
constexpr double couplingFilterAState0 = 0.0;
constexpr double couplingFilterAState1 = 0.0;
constexpr double couplingFilterBState0 = 104.17014832821104;
constexpr double couplingFilterBState1 = -102.99573850744179;
constexpr double pentodeCathodeVoltage = 5.449111552457468;
constexpr double panelFilterState0 = -25.533616201834338;
constexpr double panelFilterState1 = -25.533616201834338;
constexpr double cellConductance = 0.0;
constexpr double attenuatorRatio = 0.4214376590330789;
} // namespace sidechain

namespace inputTransformer
{
constexpr double flux = 0.0;
constexpr double highPassState = 0.0;
} // namespace inputTransformer

namespace outputTransformer
{
constexpr double flux = 0.0;
constexpr double highPassState = 0.0;
} // namespace outputTransformer

namespace tubes
{
constexpr double gainFilterState = 0.0;
constexpr double interstageHighPassAState = -102.60524771880743;
constexpr double interstageHighPassBState = 77.8634927157775;
constexpr double driverVoltage = 201.6684667897522;
constexpr double driverHighPassState = -201.65703498503555;
} // namespace tubes

} // namespace QLM::OPX7Idle
