/*
 * Runs the engine and a literal reference model over the same synthetic signals and requires
 * matching output, end state and meters. Each generator builds two channels for a given sample
 * rate, and the test trims them to mono or keeps stereo. For each kernel, three signals, three
 * settings and two channel counts give 18 comparisons, each with a new engine and reference so
 * that no state carries over.
 */
#include "fixtures/EngineRun.h"
#include "fixtures/Kernels.h"
#include "fixtures/Signals.h"
#include "reference/ReferenceOPX7Dsp.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include <cmath>

using QLM::OPX7Dsp;
namespace OPX7Parameters = QLM::OPX7Parameters;
using QLM::Test::ReferenceOPX7Dsp;
using namespace QLM::Test;

namespace
{
// Holds a generator rather than samples, because the length and content depend on the sample rate
// of the test instance.
struct Signal
{
    const char* name;
    Channels (*make) (double rate);
};

Channels musicLike (double rate)
{
    const auto length = (size_t) (rate * 1.5);
    const auto noise = seededNoise (length, 99, 1.0);
    Channels out (2, std::vector<double> (length));

    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / rate;
        // Loud for 0.3 s, then quiet for 0.3 s: over the 1.5 s the level falls at 0.3 and 0.9 s
        // and rises at 0.6 and 1.2 s.
        const double envelope = std::fmod (t, 0.6) < 0.3 ? 0.9 : 0.05;
        // The decay restarts every 0.25 s, which is exactly 15 cycles of 60 Hz, so each hit begins
        // at a zero crossing of the sine.
        const double drum = std::exp (-std::fmod (t, 0.25) * 30.0) * std::sin (2.0 * 3.141592653589793 * 60.0 * t);
        out[0][i] = envelope * (0.6 * drum + 0.3 * std::sin (2.0 * 3.141592653589793 * 330.0 * t) + 0.1 * noise[i]);
        // Related to channel 0 but not a scaled copy: inside the envelope the noise weighs 0.7 *
        // 0.1 - 0.2 = -0.13 here against +0.1 there.
        out[1][i] = 0.7 * out[0][i] - 0.2 * noise[i] * envelope;
    }

    return out;
}

Channels burstsAndSteps (double rate)
{
    const auto length = (size_t) (rate * 1.0);
    Channels out (2, std::vector<double> (length, 0.0));

    for (size_t i = 0; i < length; ++i)
    {
        // At 48 kHz a period is 9600 samples and the burst fills the first 2400. The square flips
        // every 40 samples whatever the rate, so its pitch rises with the rate.
        const size_t phase = i % (size_t) (rate * 0.2);
        out[0][i] = phase < (size_t) (rate * 0.05) ? ((i / 40) % 2 ? 1.0 : -1.0) : 0.0; // square bursts
        out[1][i] = phase < 10 ? 4.0 : 0.001; // clicks over DC
    }

    // Half a second in is 0.1 s into a period, so the NaN replaces a silent sample. Being in
    // channel 0, it is also present in the mono runs.
    out[0][length / 2] = std::numeric_limits<double>::quiet_NaN();
    return out;
}

Channels quietNoise (double rate)
{
    return { seededNoise ((size_t) rate, 5, 0.01), seededNoise ((size_t) rate, 6, 0.01) };
}

const Signal signals[] = { { "music-like", musicLike }, { "bursts and steps", burstsAndSteps }, { "quiet noise", quietNoise } };

struct Setting
{
    float gain, peakReduction, mode;
};

const Setting settings[] = { { 0.5f, 0.8f, 0.0f }, { 0.8f, 1.0f, 1.0f }, { 0.25f, 0.3f, 0.0f } };
} // namespace

// The engine is rearranged for speed; the literal model is the judge, of every kernel this
// processor can run (the baseline one always). One test per sample rate: these are the
// slowest tests under the sanitizers, and as four they can run side by side.
class OPX7Equivalence : public testing::TestWithParam<double>
{
};

TEST_P (OPX7Equivalence, TheOptimisedEngineFollowsTheLiteralModel)
{
    const double rate = GetParam();
    const auto kernels = runnableKernels();

    for (const auto kernel : kernels)
    {
        double worst = 0.0;

        for (const auto& signal : signals)
            for (const auto& setting : settings)
                for (int channels : { 1, 2 })
                {
                    SCOPED_TRACE (testing::Message() << OPX7Dsp::nameOf (kernel) << " kernel, " << rate << " Hz, " << signal.name << ", gain " << setting.gain << ", peak reduction "
                                                     << setting.peakReduction << ", mode " << setting.mode << ", " << channels << " channel(s)");
                    auto input = signal.make (rate);
                    // Mono keeps channel 0 only.
                    input.resize ((size_t) channels);

                    OPX7Dsp engine (nullptr);
                    engine.kernel = kernel;
                    ReferenceOPX7Dsp reference (nullptr);

                    // Both objects get the same calls in the same order; the cast gives the list
                    // one element type.
                    for (OPX7Dsp* e : { &engine, static_cast<OPX7Dsp*> (&reference) })
                    {
                        e->prepareToPlay (rate, 512, channels, channels);
                        e->parameterChanged (OPX7Parameters::gain, setting.gain);
                        e->parameterChanged (OPX7Parameters::peakReduction, setting.peakReduction);
                        e->parameterChanged (OPX7Parameters::mode, setting.mode);
                    }

                    // The block sizes differ on purpose: output that depended on how the host
                    // splits the audio would show up as a difference.
                    const auto fast = run<double> (engine, input, { 512, 100, 1 });
                    const auto literal = run<double> (reference, input, { 512 });

                    double largest = 0.0;
                    for (size_t c = 0; c < fast.size(); ++c)
                        for (size_t t = 0; t < fast[c].size(); ++t)
                            largest = std::max (largest, std::abs (fast[c][t] - literal[c][t]));

                    // Only for the printed summary; the limit is applied to each combination's own
                    // largest difference.
                    worst = std::max (worst, largest);
                    EXPECT_LT (largest, 1e-9);
                    // Compares what is left after the last sample, so internal state that has
                    // drifted is caught even where the output still agrees.
                    EXPECT_NEAR (engine.state.sidechain.cellConductance, reference.state.sidechain.cellConductance, 1e-12);
                    EXPECT_NEAR (engine.getHostMeterValue (0), reference.getHostMeterValue (0), 1e-6);
                    EXPECT_NEAR (engine.meterValue.load(), reference.meterValue.load(), 1e-9);
                }

        std::cout << "      " << OPX7Dsp::nameOf (kernel) << " kernel at " << rate << " Hz: at most " << worst << " of full scale from the literal model" << std::endl;
    }
}

// The cast to int gives "44100Hz"; the decimal point of a converted double is not allowed in a
// test name. Names must also be unique, so two rates may not share a whole part.
INSTANTIATE_TEST_SUITE_P (EveryRate, OPX7Equivalence, testing::Values (44100.0, 48000.0, 96000.0, 192000.0), [] (const testing::TestParamInfo<double>& sampleRate)
                          { return std::to_string ((int) sampleRate.param) + "Hz"; });
