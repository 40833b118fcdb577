/*
 * Turns a host rate into the coefficients and resting state the engine runs on.
 * OPX7Design::design() fixes the oversampling factor and internal rate first, then passes the host
 * rate, the internal rate or both to each stage's own design(). The sidechain fold and the rest
 * come after the coefficients they read, so the order of these calls matters.
 */
#include "OPX7Design.h"

#include "OPX7Circuit.h"

#include <cmath>

namespace QLM
{

OPX7TransformerDesign OPX7TransformerDesign::design (double hostRate, double internalRate) noexcept
{
    using namespace OPX7Circuit;
    OPX7TransformerDesign d;
    auto& input = d.input;
    input.highPass = OPX7Filters::highPass (transformerDesignCorner, internalRate, cornerCeiling (internalRate));
    input.inverseSampleRate = 1.0 / hostRate;
    // One-pole step for a time constant in seconds: a constant lasting 100 samples gives 1 −
    // exp(−0.01), about 0.00995.
    input.leak = 1.0 - std::exp (-1.0 / (fluxLeakTime * hostRate));
    // input refers into d, so this copies the high-pass, rate and leak just set; only the flux
    // gain differs between the two transformers.
    d.output = input;
    input.fluxGain = inputFluxGain;
    d.output.fluxGain = outputFluxGain;
    return d;
}

void OPX7OversamplerDesign::design (int oversamplingFactor) noexcept
{
    using namespace OPX7Oversampling;
    factor = oversamplingFactor;
    OPX7Filters::designInterpolation (factor, interpolation);
    OPX7Filters::designDecimation (factor, decimation);

    // For example, interpolation[1][5] lands in interpolationByTap[5][1] and in
    // interpolationPairsByTap[5][2] and [5][3].
    for (int k = 0; k < interpolationTaps; ++k)
        for (int j = 0; j < maxFactor; ++j)
            interpolationByTap[k][j] = interpolationPairsByTap[k][2 * j] = interpolationPairsByTap[k][2 * j + 1] = interpolation[j][k];

    const int taps = decimationTaps (factor);
    // Runs over the whole array so that a smaller factor leaves no taps of an earlier design
    // behind. At factor 2, with 65 taps, entry 0 takes tap 64, entry 64 takes tap 0 and later
    // entries are zero.
    for (int k = 0; k < maxDecimationTaps; ++k)
        decimationReversed[k] = k < taps ? decimation[taps - 1 - k] : 0.0;
}

OPX7TubeDesign OPX7TubeDesign::design (double internalRate) noexcept
{
    using namespace OPX7Circuit;
    const double fmax = cornerCeiling (internalRate);
    return { OPX7Filters::highPass (interstageCornerA, internalRate, fmax),
             OPX7Filters::highPass (interstageCornerB, internalRate, fmax),
             OPX7Filters::highPass (driverCorner, internalRate, fmax) };
}

OPX7SidechainCoefficients OPX7SidechainCoefficients::design (double F) noexcept
{
    using namespace OPX7Circuit;
    const double fmax = cornerCeiling (F);
    OPX7SidechainCoefficients k;
    k.panelFilter = OPX7Filters::panelDrive (F, fmax);
    k.couplingFilterA = OPX7Filters::couplingA (F, fmax);
    k.couplingFilterB = OPX7Filters::couplingB (F, fmax);
    // Needs b0 of both coupling filters, so it follows them; with 0.5 each it is 1 / 1.25 = 0.8.
    k.couplingSolveScale = 1.0 / (1.0 + k.couplingFilterA.b0 * k.couplingFilterB.b0);
    k.attackRate = (1.0 / F) * cellAttackRate;
    k.releaseRate = (1.0 / F) * cellReleaseRate;
    k.sidechainCathodeCoefficient = 1.0 - std::exp (-1.0 / (sidechainCathodeTime * F));
    k.pentodeCathodeCoefficient = 1.0 - std::exp (-1.0 / (pentodeCathodeTime * F));
    return k;
}

OPX7MeterDesign OPX7MeterDesign::design (double hostRate) noexcept
{
    return { OPX7Filters::meterLowPass (hostRate) };
}

// The fold is allocated here so that design() can fill it in place.
OPX7Design::OPX7Design()
    : sidechainFold (std::make_unique<OPX7SidechainDesign>())
{
}

void OPX7Design::design (double newHostRate, const OPX7StageTables& tables) noexcept
{
    hostRate = newHostRate;
    oversampler.design (OPX7Oversampling::factorFor (hostRate));
    // Reads the factor that oversampler.design() has just stored: factor 4 at 48000 Hz gives
    // 192000 Hz.
    internalRate = oversampler.factor * hostRate;
    smoothingCoefficient = 1.0 - std::exp (-1.0 / (OPX7Circuit::controlSmoothingTime * hostRate));

    transformers = OPX7TransformerDesign::design (hostRate, internalRate);
    tubes = OPX7TubeDesign::design (internalRate);
    sidechain = OPX7SidechainCoefficients::design (internalRate);
    sidechainFold->design (tables, sidechain);
    meter = OPX7MeterDesign::design (hostRate);
    rest = OPX7Rest::derive (tables, sidechain, tubes.interstageHighPassA, tubes.interstageHighPassB, tubes.driverHighPass);
}

} // namespace QLM
