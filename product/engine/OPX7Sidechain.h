#pragma once

#include "OPX7Circuit.h"
#include "OPX7Filters.h"
#include "OPX7LightLaw.h"
#include "OPX7StageTables.h"
#include "OPX7Steps.h"

#include <array>
#include <cmath>

namespace QLM
{

/** The sidechain's and the cell's state, one set for all channels. */
struct OPX7SidechainState
{
    double sidechainFilterState = 0.0; ///< the Peak Reduction pot's RC
    double sidechainCathodeVoltage = 0.0; ///< V
    double couplingFilterAState[2] = {};
    double couplingFilterBState[2] = {};
    double pentodeCathodeVoltage = 0.0; ///< V
    double panelFilterState[2] = {};
    double cellConductance = 0.0; ///< S, light-induced conductance of the photoresistor
    double attenuatorRatio = 0.0; ///< voltage ratio at the attenuator node, fed back to the sidechain

    /** Every value, in the order above. */
    std::array<double, 11> toArray() const noexcept
    {
        return { sidechainFilterState, sidechainCathodeVoltage, couplingFilterAState[0], couplingFilterAState[1], couplingFilterBState[0], couplingFilterBState[1], pentodeCathodeVoltage, panelFilterState[0], panelFilterState[1], cellConductance, attenuatorRatio };
    }
};

/** What the sidechain's step runs with at internal rate F, designed by the engine's
    prepareToPlay(). */
struct OPX7SidechainCoefficients
{
    OPX7Filters::Coefficients couplingFilterA, couplingFilterB, panelFilter;
    double couplingSolveScale = 1.0; ///< 1/(1 + A.b0·B.b0), the coupling loop solved without delay
    double sidechainCathodeCoefficient = 0.0; ///< 1 − exp(−1/(sidechainCathodeTime·F))
    double pentodeCathodeCoefficient = 0.0; ///< 1 − exp(−1/(pentodeCathodeTime·F))
    double attackRate = 0.0; ///< the cell's rate while the light rises, per sub-sample
    double releaseRate = 0.0; ///< while it falls
};

/** The sidechain and the cell, one internal sub-sample per step(): the engine's longest
    dependency chain, since each sub-sample's attenuator ratio feeds the next one's input.

    With e the sidechain's input (the channels' mean at the attenuator node), k and P the
    peak-reduction pot's one-pole coefficient and level, and r the attenuator's last ratio:

        s   ← s·(1 − k) + e·P·k·r                        pot and its RC
        Vp1  = triode(s − Vk1)                            sidechain triode, cathode Vk1
        u    = (Vp1 − (B.b0·A0 + B0))/(1 + A.b0·B.b0)     coupling network, solved
        Vp2  = pentode(divider·u − Vk2)                   pentode, cathode Vk2
        yP   = panel.b0·Vp2 + P0                          panel drive
        light = LightLaw(|yP|)                            panel light
        c   ← max(c + (light − c)²·(attack | release), 0) photoresistor, attack while rising
        g    = dark + c;  r = G = 1/(2.36 + Rs·g)          attenuator, Compress; in Limit,
             with q = 1 + Rp·g, N = Rl·q + Rp:             D = (Rs + Rp)·N + Rs·Rp·q,
                                                          r = Rp·N/D, G = Rp²/D

    (Rs the series and Rp the shunt resistors), then the filter and cathode states advance.
    The values are OPX7Circuit's; docs/model.md derives each line. */
struct OPX7Sidechain
{
    OPX7Sidechain (const OPX7SidechainState& state, const OPX7SidechainCoefficients& coefficients, const OPX7StageTables& tables, const LightLaw& lightLaw) noexcept
        : s (state)
        , k (coefficients)
        , triode (tables.OPX7SCTRIODE)
        , pentode (tables.OPX7SCPENTODE)
        , light (lightLaw)
        , compressDenominator (OPX7Circuit::compressDenominator + OPX7Circuit::seriesResistance * OPX7Circuit::darkConductance)
        // Pentode table position per volt of triode plate: 0.35·u with u = (Vp1 − state)·scale.
        , pentodePositionPerPlateVolt (OPX7Circuit::pentodeGridDivider * coefficients.couplingSolveScale * tables.OPX7SCPENTODE.positionScale)
        , rateHalfDifference ((coefficients.attackRate - coefficients.releaseRate) / 2.0)
        , rateHalfSum ((coefficients.attackRate + coefficients.releaseRate) / 2.0)
    {
    }

    /** One sub-sample; returns the attenuator's gain G at the audio path's tap.

        The chain from one sub-sample's ratio to the next runs: pot and triode position (one
        multiply-add), triode, pentode, panel, light, the cell's increment, the attenuator's
        denominator, its division. Everything else is formed beside it from the state the
        sub-sample starts with. */
    template <bool Fused = false>
    OPX7_ALWAYS_INLINE double step (double input, double peakReduction, double peakReductionK, double limitR) noexcept
    {
        using namespace OPX7Circuit;
        using OPX7Steps::mulAdd;
        const auto& A = k.couplingFilterA;
        const auto& B = k.couplingFilterB;
        const auto& panel = k.panelFilter;
        double& filter = s.sidechainFilterState;
        double& triodeCathode = s.sidechainCathodeVoltage;
        double& pentodeCathode = s.pentodeCathodeVoltage;
        double* const stateA = s.couplingFilterAState;
        double* const stateB = s.couplingFilterBState;
        double* const panelState = s.panelFilterState;
        double& cell = s.cellConductance;
        double& ratio = s.attenuatorRatio;

        // The pot, s ← s·(1 − k) + e·P·k·r, and the triode's table position, s·scale minus
        // the cathode's part, folded into one multiply-add on the ratio from the sub-sample
        // before; the pot's own state is kept beside it.
        const double drive = input * peakReduction * peakReductionK;
        const double held = filter * (1.0 - peakReductionK);
        const double triodePosition = mulAdd<Fused> (drive * triode.positionScale, ratio, held * triode.positionScale - (triodeCathode * triode.positionScale - triode.positionOffset));
        filter = mulAdd<Fused> (drive, ratio, held);

        const double Vp1 = lookupSegmentAt<Fused> (triode, triodePosition);
        const double couplingState = mulAdd<Fused> (B.b0, stateA[0], stateB[0]);
        const double u = (Vp1 - couplingState) * k.couplingSolveScale;
        const double Vp2 = lookupSegmentAt<Fused> (pentode, mulAdd<Fused> (Vp1, pentodePositionPerPlateVolt, -(couplingState * pentodePositionPerPlateVolt + pentodeCathode * pentode.positionScale - pentode.positionOffset)));
        const double yP = mulAdd<Fused> (panel.b0, Vp2, panelState[0]);
        const double d = light.template at<Fused> (std::abs (yP)) - cell;

        // The cell moves by d²·rate, the rate the attack's while the light rises (d > 0) and
        // the release's while it falls. The light crosses the cell at audio rate, so the
        // choice is made without a branch, which would mispredict there, and without a
        // select on the chain: d²·rate = d·(|d|·(a − r)/2 + d·(a + r)/2).
        const auto increment = [&] (double halfDifference, double halfSum) OPX7_LAMBDA_INLINE
        { return d * mulAdd<Fused> (std::abs (d), halfDifference, d * halfSum); };

        // The attenuator's denominator is linear in the cell, D = D₀ + slope·c, so the new one
        // is the old one plus the cell's increment times the slope: the division waits on the
        // increment and one multiply-add, not on the cell's update, its clamp and the
        // denominator's own multiply-add. A clamped cell (0) is the smallest denominator, D₀.
        const auto denominator = [&] (double slope, double before) OPX7_LAMBDA_INLINE
        { return mulAdd<Fused> (d, mulAdd<Fused> (std::abs (d), slope * rateHalfDifference, d * (slope * rateHalfSum)), before); };
        double G;

        if (limitR == 0.0)
        {
            const double before = seriesResistance * cell + compressDenominator;
            const double D = std::max (denominator (seriesResistance, before), compressDenominator);
            cell = std::max (cell + increment (rateHalfDifference, rateHalfSum), 0.0);
            ratio = 1.0 / D;
            G = ratio;
        }
        else
        {
            // q = 1 + Rp·(dark + c), N = Rl·q + Rp and D = (Rs + Rp)·N + Rs·Rp·q, each
            // written as its value at c = 0 plus its slope times c.
            const double q0 = 1.0 + shuntResistance * darkConductance;
            const double N0 = limitR * q0 + shuntResistance;
            const double NSlope = limitR * shuntResistance;
            const double D0 = limitNodeSum * N0 + limitNodeProduct * q0;
            const double DSlope = limitNodeSum * NSlope + limitNodeProduct * shuntResistance;
            const double before = DSlope * cell + D0;
            const double D = std::max (denominator (DSlope, before), D0);
            cell = std::max (cell + increment (rateHalfDifference, rateHalfSum), 0.0);
            const double inverseD = 1.0 / D;
            ratio = shuntResistance * (NSlope * cell + N0) * inverseD;
            G = limitTapNumerator * inverseD;
        }

        const double yA = mulAdd<Fused> (A.b0, u, stateA[0]);
        const double yB = mulAdd<Fused> (B.b0, yA, stateB[0]);

        panelState[0] = mulAdd<Fused> (-panel.a1, yP, mulAdd<Fused> (panel.b1, Vp2, panelState[1]));
        panelState[1] = mulAdd<Fused> (-panel.a2, yP, panel.b2 * Vp2);

        stateB[0] = mulAdd<Fused> (-B.a1, yB, mulAdd<Fused> (B.b1, yA, stateB[1]));
        stateB[1] = mulAdd<Fused> (-B.a2, yB, B.b2 * yA);

        pentodeCathode = mulAdd<Fused> (mulAdd<Fused> (supplyVoltage - Vp2, pentodePlateToCathode, -pentodeCathode), k.pentodeCathodeCoefficient, pentodeCathode);

        stateA[0] = mulAdd<Fused> (-A.a1, yA, mulAdd<Fused> (A.b1, u, stateA[1]));
        stateA[1] = mulAdd<Fused> (-A.a2, yA, A.b2 * u);

        triodeCathode = mulAdd<Fused> (mulAdd<Fused> (supplyVoltage - Vp1, sidechainPlateToCathode, -triodeCathode), k.sidechainCathodeCoefficient, triodeCathode);
        return G;
    }

    /** The state, in registers for a block: copied in by the constructor, out by the engine. */
    OPX7SidechainState s;

    const OPX7SidechainCoefficients k;
    const StageTable& triode;
    const StageTable& pentode;
    const LightLaw& light;
    /** The Compress denominator at a dark cell, 2.36 + Rs·dark; the cell's rates as half
        their difference and half their sum. */
    const double compressDenominator, pentodePositionPerPlateVolt, rateHalfDifference, rateHalfSum;
};

} // namespace QLM
