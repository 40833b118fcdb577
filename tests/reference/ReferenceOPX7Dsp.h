#pragma once

#include <OPX7Dsp.h>

#include <vector>

namespace QLM::Test
{

/** The leveling amplifier exactly as the model's order of operations reads, one step per
    line, with no regard for speed. The optimised engine is held to it: same preparation
    and state (it is an OPX7Dsp), only the per-sample loop is the literal one. */
class ReferenceOPX7Dsp : public OPX7Dsp
{
public:
    using OPX7Dsp::OPX7Dsp;

    /** The engine's preparation, and a cleared interpolation history of the reference's own. */
    void prepareToPlay (double newSampleRate, int newMaximumBlockSize, int newNumInputChannels, int newNumOutputChannels) override;
    void processFloat (int numSamples, const float* const* inputs, float* const* outputs) override { processLiterally (numSamples, inputs, outputs); }
    void processDouble (int numSamples, const double* const* inputs, double* const* outputs) override { processLiterally (numSamples, inputs, outputs); }

private:
    template <typename Sample>
    void processLiterally (int numSamples, const Sample* const* inputs, Sample* const* outputs) noexcept;

    /** Each channel's last 33 input-stage samples, in a plain ring: the engine lays its own
        history out for speed (a stereo pair's interleaved), which the literal model ignores. */
    std::vector<double> history[kMaxChannels];
    int historyWrite = 0;
};

} // namespace QLM::Test
