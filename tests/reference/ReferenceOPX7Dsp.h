#pragma once

#include <OPX7Dsp.h>

namespace QLM::Test
{

/** The leveling amplifier exactly as the model's order of operations reads, one step per
    line, with no regard for speed. The optimised engine is held to it: same preparation
    and state (it is an OPX7Dsp), only the per-sample loop is the literal one. */
class ReferenceOPX7Dsp : public OPX7Dsp
{
public:
    using OPX7Dsp::OPX7Dsp;

    void processFloat (int numSamples, const float* const* inputs, float* const* outputs) override { processLiterally (numSamples, inputs, outputs); }
    void processDouble (int numSamples, const double* const* inputs, double* const* outputs) override { processLiterally (numSamples, inputs, outputs); }

private:
    template <typename Sample>
    void processLiterally (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept;
};

} // namespace QLM::Test
