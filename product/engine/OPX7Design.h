#pragma once

#include "OPX7Filters.h"
#include "OPX7Oversampling.h"
#include "OPX7Rest.h"
#include "OPX7Sidechain.h"
#include "OPX7StageTables.h"
#include "OPX7Steps.h"

#include <memory>

namespace QLM
{

/** The transformers' coefficients: run at the host rate fs with a coupling high-pass
    designed at the internal rate F, so that its corner sits at 0.53/L Hz. */
struct OPX7TransformerDesign
{
    OPX7Steps::TransformerCoefficients input, output;

    static OPX7TransformerDesign design (double hostRate, double internalRate) noexcept;
};

/** The oversampler's filters at factor L, and the forms the kernels read them in: the
    interpolation phases side by side per tap (and with each phase twice, for a stereo pair
    interpolated side by side), and the decimation taps in reverse. */
struct OPX7OversamplerDesign
{
    int factor = 1;
    /** Polyphase interpolation filter: phases 0..L−1 of 33 taps. */
    double interpolation[OPX7Oversampling::maxFactor][OPX7Oversampling::interpolationTaps] = {};
    /** Decimation filter: taps 0..32·L. */
    double decimation[OPX7Oversampling::maxDecimationTaps] = {};

    alignas (64) double interpolationByTap[OPX7Oversampling::interpolationTaps][OPX7Oversampling::maxFactor] = {};
    /** [k][2j] and [k][2j + 1] both phase j's tap k. */
    alignas (64) double interpolationPairsByTap[OPX7Oversampling::interpolationTaps][2 * OPX7Oversampling::maxFactor] = {};
    alignas (64) double decimationReversed[OPX7Oversampling::maxDecimationTaps] = {};

    void design (int oversamplingFactor) noexcept;
};

/** The audio tube stages' couplings at the internal rate F. */
struct OPX7TubeDesign
{
    OPX7Filters::Coefficients interstageHighPassA; ///< after the first audio triode
    OPX7Filters::Coefficients interstageHighPassB; ///< after the second audio triode
    OPX7Filters::Coefficients driverHighPass; ///< after the driver

    static OPX7TubeDesign design (double internalRate) noexcept;
};

/** The panel meter's ballistics at the host rate. */
struct OPX7MeterDesign
{
    OPX7Filters::Coefficients filter;

    static OPX7MeterDesign design (double hostRate) noexcept;
};

/** Everything the engine designs for a host rate, fixed from prepareToPlay() on: each
    stage's coefficients, designed by its own design(), and the rest the model starts from.
    The kernels, the reference model and the tests read it; nothing in it moves while audio
    runs. */
struct OPX7Design
{
    OPX7Design();

    double hostRate = 0.0;
    /** F = L·fs. */
    double internalRate = 0.0;
    /** The controls' smoothing per host sample, 1 − exp(−1/(τ·fs)). */
    double smoothingCoefficient = 0.0;

    OPX7TransformerDesign transformers;
    OPX7OversamplerDesign oversampler;
    OPX7TubeDesign tubes;
    OPX7SidechainCoefficients sidechain;
    /** The sidechain's curves and folded constants (owned, 64 KB). */
    std::unique_ptr<OPX7SidechainDesign> sidechainFold;
    OPX7MeterDesign meter;
    /** The model at rest with these coefficients. */
    OPX7Rest rest;

    /** Every stage's design for host rate fs. Allocates nothing. */
    void design (double newHostRate, const OPX7StageTables& tables) noexcept;
};

} // namespace QLM
