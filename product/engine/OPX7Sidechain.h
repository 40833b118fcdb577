#pragma once

#include "OPX7Circuit.h"
#include "OPX7Filters.h"
#include "OPX7LightLaw.h"
#include "OPX7StageTables.h"
#include "OPX7Steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace QLM
{

/** The sidechain's and the cell's state, one set for all channels. */
struct OPX7SidechainState
{
    double peakReductionFilterState = 0.0; ///< the Peak Reduction pot's RC
    double sidechainCathodeVoltage = 0.0; ///< V
    double couplingFilterAState[2] = {};
    double couplingFilterBState[2] = {};
    double pentodeCathodeVoltage = 0.0; ///< V
    double panelFilterState[2] = {};
    double cellConductance = 0.0; ///< S, light-induced conductance of the photoresistor
    double attenuatorRatio = 0.0; ///< voltage ratio at the attenuator node, fed back to the sidechain

    /** Each value with its name, in the order above: the one list of this stage's state. */
    template <typename Self, typename Visit>
    static void forEachField (Self& self, Visit&& visit)
    {
        visit ("peakReductionFilterState", self.peakReductionFilterState);
        visit ("sidechainCathodeVoltage", self.sidechainCathodeVoltage);
        visit ("couplingFilterAState0", self.couplingFilterAState[0]);
        visit ("couplingFilterAState1", self.couplingFilterAState[1]);
        visit ("couplingFilterBState0", self.couplingFilterBState[0]);
        visit ("couplingFilterBState1", self.couplingFilterBState[1]);
        visit ("pentodeCathodeVoltage", self.pentodeCathodeVoltage);
        visit ("panelFilterState0", self.panelFilterState[0]);
        visit ("panelFilterState1", self.panelFilterState[1]);
        visit ("cellConductance", self.cellConductance);
        visit ("attenuatorRatio", self.attenuatorRatio);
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

    static OPX7SidechainCoefficients design (double internalRate) noexcept;
};

/** What the sidechain's step runs with beyond its filters, designed per engine for its
    internal rate once its coefficients are known, so that no block folds them again.

    The two tube curves as the step reads them: the triode's plate voltages in units of the
    pentode table's position (its grid divider, the coupling loop's solve and the table's
    scale folded in), the pentode's times the panel drive's b0. Each lookup's result then goes
    into the next stage without a multiply, and the state that stage adds joins the looked-up
    value while the fraction is still being formed, off the chain. Beside them, the
    constants the step's lines take with those factors divided out again. */
struct OPX7SidechainDesign
{
    static constexpr int kNumValues = StageTable::kNumValues;

    double triodeValues[kNumValues] = {}, triodeSteps[kNumValues] = {};
    double pentodeValues[kNumValues] = {}, pentodeSteps[kNumValues] = {};
    double triodePositionScale = 0.0, triodePositionOffset = 0.0;
    double pentodePositionScale = 0.0, pentodePositionOffset = 0.0;
    /** Pentode table position per volt of triode plate, 0.35·solve·scale, and the panel's b0:
        the factors the two curves carry. */
    double triodeScale = 1.0, pentodeScale = 1.0;

    /** The coupling network's current per pentode table position, and the solve's inverse. */
    double couplingPerPentodePosition = 0.0, inverseCouplingSolveScale = 0.0;
    /** The panel filter's b1 and b2 over b0, which the pentode's curve carries. */
    double panelB1PerB0 = 0.0, panelB2PerB0 = 0.0;
    /** The pentode cathode's drive per b0·Vp2. */
    double pentodeCathodePerB0Vp2 = 0.0;
    /** Half the difference and half the sum of the cell's attack and release rates. */
    double rateHalfDifference = 0.0, rateHalfSum = 0.0;

    void design (const OPX7StageTables& tables, const OPX7SidechainCoefficients& coefficients) noexcept
    {
        using namespace OPX7Circuit;
        const StageTable& triode = tables.OPX7SCTRIODE;
        const StageTable& pentode = tables.OPX7SCPENTODE;
        triodePositionScale = triode.positionScale;
        triodePositionOffset = triode.positionOffset;
        pentodePositionScale = pentode.positionScale;
        pentodePositionOffset = pentode.positionOffset;
        triodeScale = pentodeGridDivider * coefficients.couplingSolveScale * pentode.positionScale;
        pentodeScale = coefficients.panelFilter.b0;

        for (int i = 0; i < kNumValues; ++i)
        {
            triodeValues[i] = triode.values[i] * triodeScale;
            triodeSteps[i] = triode.steps[i] * triodeScale;
            pentodeValues[i] = pentode.values[i] * pentodeScale;
            pentodeSteps[i] = pentode.steps[i] * pentodeScale;
        }

        couplingPerPentodePosition = coefficients.couplingSolveScale / triodeScale;
        inverseCouplingSolveScale = 1.0 / coefficients.couplingSolveScale;
        panelB1PerB0 = coefficients.panelFilter.b1 / pentodeScale;
        panelB2PerB0 = coefficients.panelFilter.b2 / pentodeScale;
        pentodeCathodePerB0Vp2 = -pentodePlateToCathode / pentodeScale;
        rateHalfDifference = (coefficients.attackRate - coefficients.releaseRate) / 2.0;
        rateHalfSum = (coefficients.attackRate + coefficients.releaseRate) / 2.0;
    }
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
    OPX7Sidechain (const OPX7SidechainState& state, const OPX7SidechainCoefficients& coefficients, const OPX7SidechainDesign& sidechainDesign, const LightLaw& lightLaw) noexcept
        : s (state)
        , k (coefficients)
        , curves (sidechainDesign)
        , light (lightLaw)
        , couplingPerPentodePosition (sidechainDesign.couplingPerPentodePosition)
        , inverseCouplingSolveScale (sidechainDesign.inverseCouplingSolveScale)
        , panelB1PerB0 (sidechainDesign.panelB1PerB0)
        , panelB2PerB0 (sidechainDesign.panelB2PerB0)
        , pentodeCathodePerB0Vp2 (sidechainDesign.pentodeCathodePerB0Vp2)
        , rateHalfDifference (sidechainDesign.rateHalfDifference)
        , rateHalfSum (sidechainDesign.rateHalfSum)
    {
    }

    /** A position in a table's entries, clamped to it (a NaN reads the first entry), as
        the index and the fraction past it. */
    struct Position
    {
        std::int64_t index;
        double fraction;
    };

    template <bool Avx2Fma>
    static OPX7_ALWAYS_INLINE Position positionIn (double position) noexcept
    {
        // A position from +0 to the last entry has bits no larger than the last entry's as an
        // unsigned integer; a negative one (−0 too) has the sign bit set, and infinities and
        // NaNs lie above. So one integer compare, which predicts well, replaces the two
        // floating compares of the clamp; the clamp itself runs only for those.
        std::uint64_t bits;
        std::memcpy (&bits, &position, sizeof bits);
        if (__builtin_expect (bits > StageTable::kLastPositionBits, 0))
            position = std::min (StageTable::kLastPosition, std::max (0.0, position));

        const auto i = (std::int64_t) position;
        // The fraction from the position truncated as a double (the same integer, exactly), so
        // the chain does not wait for the index's trip to an integer register and back: the
        // table loads wait on the index beside it.
        if constexpr (Avx2Fma)
            return { i, position - OPX7Steps::truncated (position) };
        return { i, position - (double) i };
    }

    /** One sub-sample; returns the attenuator's gain G at the audio path's tap.

        The chain from one sub-sample's ratio to the next runs: pot and triode position (one
        multiply-add), the triode's curve giving the pentode's position, the pentode's giving
        the panel's drive (OPX7SidechainDesign), light, the cell's increment, the attenuator's
        denominator, its division. Everything else is formed beside it from the state the
        sub-sample starts with. */
    template <bool Avx2Fma = false>
    OPX7_ALWAYS_INLINE double step (double input, double peakReduction, double peakReductionK, double limitR) noexcept
    {
        using namespace OPX7Circuit;
        using OPX7Steps::mulAdd;
        const auto& A = k.couplingFilterA;
        const auto& B = k.couplingFilterB;
        const auto& panel = k.panelFilter;
        double& filter = s.peakReductionFilterState;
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
        const double triodePosition = mulAdd<Avx2Fma> (drive * curves.triodePositionScale, ratio, held * curves.triodePositionScale - (triodeCathode * curves.triodePositionScale - curves.triodePositionOffset));
        filter = mulAdd<Avx2Fma> (drive, ratio, held);

        // The triode's curve gives the pentode table's position straight away: the part the
        // coupling state and the pentode's cathode take off joins the looked-up value while
        // the fraction is formed. The plate voltage itself, for the states, comes after.
        const Position t = positionIn<Avx2Fma> (triodePosition);
        const double couplingState = mulAdd<Avx2Fma> (B.b0, stateA[0], stateB[0]);
        const double pentodeBias = pentodeCathode * curves.pentodePositionScale - curves.pentodePositionOffset;
        const double pentodePosition = mulAdd<Avx2Fma> (curves.triodeSteps[t.index], t.fraction, curves.triodeValues[t.index] - mulAdd<Avx2Fma> (couplingState, curves.triodeScale, pentodeBias));
        const double u = (pentodePosition + pentodeBias) * couplingPerPentodePosition;
        const double Vp1 = mulAdd<Avx2Fma> (u, inverseCouplingSolveScale, couplingState);

        // Likewise the pentode's curve gives b0·Vp2, to which the panel's state is added.
        const Position p = positionIn<Avx2Fma> (pentodePosition);
        const double yP = mulAdd<Avx2Fma> (curves.pentodeSteps[p.index], p.fraction, curves.pentodeValues[p.index] + panelState[0]);
        const double b0Vp2 = mulAdd<Avx2Fma> (curves.pentodeSteps[p.index], p.fraction, curves.pentodeValues[p.index]);
        const double d = light.template at<Avx2Fma> (std::abs (yP)) - cell;

        // The cell moves by d²·rate, the rate the attack's while the light rises (d > 0) and
        // the release's while it falls. The light crosses the cell at audio rate, so the
        // choice is made without a branch, which would mispredict there. In the kernels built
        // for FMA it is one blend on d's sign bit, done while d² is formed, so the chain waits
        // only for d² and a multiply-add; elsewhere it is arithmetic, without a select on the
        // chain: d²·rate = d·(|d|·(a − r)/2 + d·(a + r)/2).
        [[maybe_unused]] const double d2 = d * d;
        const auto increment = [&]() OPX7_LAMBDA_INLINE
        {
            if constexpr (Avx2Fma)
                return d2 * OPX7Steps::bySign (d, k.attackRate, k.releaseRate);
            return d * mulAdd<Avx2Fma> (std::abs (d), rateHalfDifference, d * rateHalfSum);
        };

        // The attenuator's denominator is linear in the cell, D = D₀ + slope·c, so the new one
        // is the old one plus the cell's increment times the slope: the division waits on the
        // increment and one multiply-add, not on the cell's update, its clamp and the
        // denominator's own multiply-add. A clamped cell (0) is the smallest denominator, D₀.
        const auto denominator = [&] (double slope, double before) OPX7_LAMBDA_INLINE
        {
            if constexpr (Avx2Fma)
                return mulAdd<Avx2Fma> (d2, OPX7Steps::bySign (d, slope * k.attackRate, slope * k.releaseRate), before);
            return mulAdd<Avx2Fma> (d, mulAdd<Avx2Fma> (std::abs (d), slope * rateHalfDifference, d * (slope * rateHalfSum)), before);
        };
        double G;

        if (limitR == 0.0)
        {
            const double before = seriesResistance * cell + darkCompressDenominator;
            const double D = std::max (denominator (seriesResistance, before), darkCompressDenominator);
            cell = OPX7Steps::atLeastZero<Avx2Fma> (cell + increment());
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
            cell = OPX7Steps::atLeastZero<Avx2Fma> (cell + increment());
            const double inverseD = 1.0 / D;
            ratio = shuntResistance * (NSlope * cell + N0) * inverseD;
            G = limitTapNumerator * inverseD;
        }

        const double yA = mulAdd<Avx2Fma> (A.b0, u, stateA[0]);
        const double yB = mulAdd<Avx2Fma> (B.b0, yA, stateB[0]);

        panelState[0] = mulAdd<Avx2Fma> (-panel.a1, yP, mulAdd<Avx2Fma> (panelB1PerB0, b0Vp2, panelState[1]));
        panelState[1] = mulAdd<Avx2Fma> (-panel.a2, yP, panelB2PerB0 * b0Vp2);

        stateB[0] = mulAdd<Avx2Fma> (-B.a1, yB, mulAdd<Avx2Fma> (B.b1, yA, stateB[1]));
        stateB[1] = mulAdd<Avx2Fma> (-B.a2, yB, B.b2 * yA);

        // (275 V − Vp2)·pentodePlateToCathode, with Vp2 = b0Vp2/b0.
        pentodeCathode = mulAdd<Avx2Fma> (mulAdd<Avx2Fma> (b0Vp2, pentodeCathodePerB0Vp2, pentodeCathodeAtZeroPlate - pentodeCathode), k.pentodeCathodeCoefficient, pentodeCathode);

        stateA[0] = mulAdd<Avx2Fma> (-A.a1, yA, mulAdd<Avx2Fma> (A.b1, u, stateA[1]));
        stateA[1] = mulAdd<Avx2Fma> (-A.a2, yA, A.b2 * u);

        triodeCathode = mulAdd<Avx2Fma> (mulAdd<Avx2Fma> (supplyVoltage - Vp1, sidechainPlateToCathode, -triodeCathode), k.sidechainCathodeCoefficient, triodeCathode);
        return G;
    }

    /** The state, in registers for a block: copied in by the constructor, out by the engine. */
    OPX7SidechainState s;

    const OPX7SidechainCoefficients k;
    const OPX7SidechainDesign& curves;
    const LightLaw& light;
    /** The Compress denominator at a dark cell, 2.36 + Rs·dark; the factors that take the
        curves' scaled results back to volts and into the panel's filter; the cell's rates
        as half their difference and half their sum. */
    const double couplingPerPentodePosition, inverseCouplingSolveScale, panelB1PerB0, panelB2PerB0, pentodeCathodePerB0Vp2, rateHalfDifference, rateHalfSum;
};

} // namespace QLM
