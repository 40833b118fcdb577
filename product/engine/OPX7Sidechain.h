#pragma once

#include "OPX7Dsp.h"
#include "OPX7LightLaw.h"
#include "OPX7Steps.h"

// The kernel's stages are written as functions and lambdas for reading; on the audio path
// each must become straight-line code with its state in registers, so inlining is not left
// to the compiler's judgement.
#if defined(__GNUC__) || defined(__clang__)
    #define OPX7_ALWAYS_INLINE inline __attribute__ ((always_inline))
    #define OPX7_LAMBDA_INLINE __attribute__ ((always_inline))
#else
    #define OPX7_ALWAYS_INLINE __forceinline
    #define OPX7_LAMBDA_INLINE
#endif

namespace QLM
{

/** The sidechain and the cell, one internal sub-sample per step(): the engine's longest
    dependency chain, since each sub-sample's attenuator ratio feeds the next one's input.

    With e the sidechain's input (the channels' mean at the attenuator node), k and P the
    peak-reduction pot's one-pole coefficient and level, and r the attenuator's last ratio:

        s   ← s·(1 − k) + e·P·k·r                        pot and its RC
        Vp1  = triode(s − Vk1)                            sidechain triode, cathode Vk1
        u    = (Vp1 − (B.b0·A0 + B0))/(1 + A.b0·B.b0)     coupling network, solved
        Vp2  = pentode(0.35·u − Vk2)                      pentode, cathode Vk2
        yP   = panel.b0·Vp2 + P0                          panel drive
        light = √3.5e-5 · e^(−20/|yP|)                     panel light (LightLaw)
        c   ← max(c + (light − c)²·(attack | release), 0) photoresistor, attack while rising
        g    = dark + c;  r = G = 1/(2.36 + 68 kΩ·g)      attenuator, Compress; in Limit,
             with q = 1 + 100 kΩ·g, N = Rl·q + 100 kΩ:     D = 168 kΩ·N + 6.8e9·q,
                                                          r = 100 kΩ·N/D, G = 1e10/D

    then the filter and cathode states advance. The state lives here, in registers, for a
    block; load with the constructor, write back with store(). */
struct OPX7Sidechain
{
    explicit OPX7Sidechain (const OPX7Dsp& engine) noexcept
        : filter (engine.sidechainFilterState)
        , triodeCathode (engine.sidechainCathodeVoltage)
        , couplingA0 (engine.couplingFilterAState[0])
        , couplingA1 (engine.couplingFilterAState[1])
        , couplingB0 (engine.couplingFilterBState[0])
        , couplingB1 (engine.couplingFilterBState[1])
        , pentodeCathode (engine.pentodeCathodeVoltage)
        , panel0 (engine.panelFilterState[0])
        , panel1 (engine.panelFilterState[1])
        , cell (engine.cellConductance)
        , ratio (engine.attenuatorRatio)
        , A (engine.couplingFilterA)
        , B (engine.couplingFilterB)
        , panel (engine.panelFilter)
        , solveScale (engine.couplingSolveScale)
        , compressDenominator (2.36 + 68000.0 * engine.darkConductance)
        , darkConductance (engine.darkConductance)
        , attackRate (engine.attackRate)
        , releaseRate (engine.releaseRate)
        , triodeCathodeCoefficient (engine.sidechainCathodeCoefficient)
        , triodePlateToCathode (engine.sidechainPlateToCathode)
        , pentodeCathodeCoefficient (engine.pentodeCathodeCoefficient)
        , pentodePlateToCathode (engine.pentodePlateToCathode)
        , triode (engine.tables.OPX7SCTRIODE)
        , pentode (engine.tables.OPX7SCPENTODE)
        , light (engine.lightLaw)
        // Pentode table position per volt of triode plate: 0.35·u with u = (Vp1 − state)·scale.
        , pentodePositionPerPlateVolt (engine.pentodeGridDivider * engine.couplingSolveScale * engine.tables.OPX7SCPENTODE.positionScale)
    {
    }

    void store (OPX7Dsp& engine) const noexcept
    {
        engine.sidechainFilterState = filter;
        engine.sidechainCathodeVoltage = triodeCathode;
        engine.couplingFilterAState[0] = couplingA0;
        engine.couplingFilterAState[1] = couplingA1;
        engine.couplingFilterBState[0] = couplingB0;
        engine.couplingFilterBState[1] = couplingB1;
        engine.pentodeCathodeVoltage = pentodeCathode;
        engine.panelFilterState[0] = panel0;
        engine.panelFilterState[1] = panel1;
        engine.cellConductance = cell;
        engine.attenuatorRatio = ratio;
    }

    /** One sub-sample; returns the attenuator's gain G at the audio path's tap. */
    OPX7_ALWAYS_INLINE double step (double input, double peakReduction, double peakReductionK, double limitR) noexcept
    {
        // s ← s + (e − s)·k written as s·(1 − k) + e·k, so that the ratio from the sub-sample
        // before waits on two operations instead of four.
        filter = filter * (1.0 - peakReductionK) + (input * peakReduction * peakReductionK) * ratio;

        // Both lookups take their table positions straight from the chain's last value: the
        // constant parts of the grid voltages are summed beside it.
        const double Vp1 = lookupSegmentAt (triode, filter * triode.positionScale - (triodeCathode * triode.positionScale - triode.positionOffset));
        const double couplingState = B.b0 * couplingA0 + couplingB0;
        const double u = (Vp1 - couplingState) * solveScale;
        const double Vp2 = lookupSegmentAt (pentode, Vp1 * pentodePositionPerPlateVolt - (couplingState * pentodePositionPerPlateVolt + pentodeCathode * pentode.positionScale - pentode.positionOffset));
        const double yP = panel.b0 * Vp2 + panel0;
        const double d = light (std::abs (yP)) - cell;
        cell = std::max (cell + d * d * (d > 0.0 ? attackRate : releaseRate), 0.0);

        double G;

        if (limitR == 0.0)
        {
            ratio = 1.0 / (compressDenominator + 68000.0 * cell);
            G = ratio;
        }
        else
        {
            const double q = 1.0 + 100000.0 * (darkConductance + cell);
            const double N = limitR * q + 100000.0;
            const double inverseD = 1.0 / (168000.0 * N + 6.8e9 * q);
            ratio = 100000.0 * N * inverseD;
            G = 1.0e10 * inverseD;
        }

        const double yA = A.b0 * u + couplingA0;
        const double yB = B.b0 * yA + couplingB0;

        panel0 = panel1 + panel.b1 * Vp2 - panel.a1 * yP;
        panel1 = panel.b2 * Vp2 - panel.a2 * yP;

        couplingB0 = couplingB1 + B.b1 * yA - B.a1 * yB;
        couplingB1 = B.b2 * yA - B.a2 * yB;

        pentodeCathode += ((275.0 - Vp2) * pentodePlateToCathode - pentodeCathode) * pentodeCathodeCoefficient;

        couplingA0 = couplingA1 + A.b1 * u - A.a1 * yA;
        couplingA1 = A.b2 * u - A.a2 * yA;

        triodeCathode += ((275.0 - Vp1) * triodePlateToCathode - triodeCathode) * triodeCathodeCoefficient;
        return G;
    }

    double filter, triodeCathode, couplingA0, couplingA1, couplingB0, couplingB1, pentodeCathode, panel0, panel1, cell, ratio;

    const OPX7Filters::Coefficients A, B, panel;
    const double solveScale, compressDenominator, darkConductance, attackRate, releaseRate;
    const double triodeCathodeCoefficient, triodePlateToCathode, pentodeCathodeCoefficient, pentodePlateToCathode;
    const StageTable& triode;
    const StageTable& pentode;
    const LightLaw& light;
    const double pentodePositionPerPlateVolt;
};

} // namespace QLM
