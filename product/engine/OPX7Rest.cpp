#include "OPX7Rest.h"

#include "OPX7Circuit.h"
#include "OPX7Steps.h"

namespace QLM
{

namespace
{
/** A cathode's recurrence with its grid at 0 V, v ← v + ((275 − plate(−v))·r − v)·k, run
    from 0 V until a step leaves it where it is. The limit only guards against a recurrence
    that cycles in its last bits. */
double settledCathode (const StageTable& curve, double plateToCathode, double k) noexcept
{
    double v = 0.0;

    for (int step = 0; step < 10000000; ++step)
    {
        const double next = v + ((OPX7Circuit::supplyVoltage - lookup (curve, 0.0 - v)) * plateToCathode - v) * k;

        if (next == v)
            break;

        v = next;
    }

    return v;
}

/** Where a falling curve minus the diagonal changes sign: the largest input whose output is
    not below it, by bisection down to adjacent doubles. */
double diagonalCrossing (const StageTable& curve, double lo, double hi) noexcept
{
    for (;;)
    {
        const double mid = 0.5 * (lo + hi);

        if (mid <= lo || mid >= hi)
            return lo;

        (lookup (curve, mid) - mid < 0.0 ? hi : lo) = mid;
    }
}
} // namespace

OPX7Rest OPX7Rest::derive (const OPX7StageTables& tables,
                           const OPX7SidechainCoefficients& k,
                           const OPX7Filters::Coefficients& interstageHighPassA,
                           const OPX7Filters::Coefficients& interstageHighPassB,
                           const OPX7Filters::Coefficients& driverHighPass) noexcept
{
    using namespace OPX7Circuit;
    using namespace OPX7Steps;
    OPX7Rest rest;
    auto& sc = rest.sidechain;

    // The sidechain's input is silent, so the triode's grid sits at 0 V against its cathode.
    sc.sidechainCathodeVoltage = settledCathode (tables.OPX7SCTRIODE, sidechainPlateToCathode, k.sidechainCathodeCoefficient);
    const double triodePlate = lookup (tables.OPX7SCTRIODE, 0.0 - sc.sidechainCathodeVoltage);

    // The coupling network at rest passes no current (u = 0, its first section's states 0):
    // its integrator holds the triode's plate voltage.
    restBiquad (k.couplingFilterB, 0.0, triodePlate, sc.couplingFilterBState[0], sc.couplingFilterBState[1]);

    // With u = 0 the pentode's grid sits at 0 V against its cathode; the panel filter rests
    // behind its plate voltage.
    sc.pentodeCathodeVoltage = settledCathode (tables.OPX7SCPENTODE, pentodePlateToCathode, k.pentodeCathodeCoefficient);
    const double pentodePlate = lookup (tables.OPX7SCPENTODE, 0.0 - sc.pentodeCathodeVoltage);
    const auto& p = k.panelFilter;
    restBiquad (p, pentodePlate, (p.b0 + p.b1 + p.b2) / (1.0 + p.a1 + p.a2) * pentodePlate, sc.panelFilterState[0], sc.panelFilterState[1]);

    // The cell is dark: the attenuator as the sidechain's step forms it, with no light and
    // no limit resistor (the default mode).
    const double R = 1.0 / darkConductance;
    const double r1 = R * shuntResistance / (R + shuntResistance);
    const double r3 = r1 * shuntResistance / (r1 + shuntResistance);
    rest.attenuatorGain = r3 / (r3 + seriesResistance);
    sc.attenuatorRatio = rest.attenuatorGain;

    // Audio path: grid 0 V at the first triode; the driver's grid is coupled to its own
    // cathode, so it rests where its curve crosses the diagonal.
    auto& t = rest.tubes;
    t.driverVoltage = diagonalCrossing (tables.OPX7AUDIODRIVERWCF, 0.0, supplyVoltage);
    const double interstageA = restFirstOrder (interstageHighPassA, lookup (tables.OPX7AUDIOTRIODE1, 0.0), t.interstageHighPassAState);
    restFirstOrder (interstageHighPassB, lookup (tables.OPX7AUDIOTRIODE2, interstageA) - t.driverVoltage, t.interstageHighPassBState);
    restFirstOrder (driverHighPass, t.driverVoltage, t.driverHighPassState);
    return rest;
}

} // namespace QLM
