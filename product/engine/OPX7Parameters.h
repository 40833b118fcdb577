#pragma once

namespace QLM::OPX7Parameters
{

/** Processor indices of OPX-7's controls: the order the processor creates them in, the
    engine and the panel address them by, and the factory programs list their values in.
    The host's "Gain Reduction" meter is not among them. */
enum Index : int
{
    power = 0,
    gain,
    peakReduction,
    mode,
    meterSelector,
    count
};

} // namespace QLM::OPX7Parameters
