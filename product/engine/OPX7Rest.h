#pragma once

#include "OPX7Filters.h"
#include "OPX7Sidechain.h"
#include "OPX7StageTables.h"
#include "OPX7TubeStages.h"

namespace QLM
{

/** The model at rest at one internal rate: silence in, and one more step of any stage
    leaves its state where it is, bit for bit.

    Each state comes from its closed form, through the stage tables and the filters
    designed for that rate: the sidechain triode's and pentode's cathodes are their own
    recurrences run until one more step leaves them alone (grid at 0 V, the coupling
    network passing no current), the coupling network's integrator holds the triode's
    plate, the panel filter and the interstage and driver high-passes rest behind the
    voltages they see, the driver sits where its curve crosses the diagonal, and the cell is
    dark. Everything else (the transformers, the pots' RCs, the coupling network's first
    section) rests at 0. */
struct OPX7Rest
{
    OPX7SidechainState sidechain;
    /** One channel's tube stages; every channel rests at the same point. */
    OPX7TubeStages<double> tubes;
    /** Attenuator gain, and the sidechain's node ratio, with the cell dark in Compress. */
    double attenuatorGain = 0.0;

    static OPX7Rest derive (const OPX7StageTables& tables,
                            const OPX7SidechainCoefficients& sidechain,
                            const OPX7Filters::Coefficients& interstageHighPassA,
                            const OPX7Filters::Coefficients& interstageHighPassB,
                            const OPX7Filters::Coefficients& driverHighPass) noexcept;
};

} // namespace QLM
