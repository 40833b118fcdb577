#include <OPX7Dsp.h>
#include <OPX7Needle.h>

#include "fixtures/EngineRun.h"
#include "fixtures/ProcessorFixtures.h"
#include "fixtures/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using QLM::OPX7Dsp;
namespace OPX7Idle = QLM::OPX7Idle;
namespace OPX7Needle = QLM::OPX7Needle;
namespace OPX7Oversampling = QLM::OPX7Oversampling;
namespace OPX7Parameters = QLM::OPX7Parameters;
using namespace QLM::Test;

namespace
{
/** Sends every parameter's default, as the processor holds it, to the engine: an engine that
    starts elsewhere would play wrong until the host moved that parameter, since the
    processor sends only changes. */
void expectEngineStartsAtTheParameterDefaults (OPX7Dsp& engine, const char* when)
{
    auto processor = makeProcessor();

    for (int i = 0; i < processor->numParameters; ++i)
    {
        double before[OPX7Dsp::kNumSmoothedSlots];
        std::copy (std::begin (engine.smoothing.targetValues), std::end (engine.smoothing.targetValues), before);
        const auto meterSourceBefore = engine.meterSource;
        const bool powerBefore = engine.powerOn.load();

        engine.parameterChanged (i, processor->parameterValues[i]->load());

        for (int slot = 0; slot < OPX7Dsp::kNumSmoothedSlots; ++slot)
            EXPECT_EQ (engine.smoothing.targetValues[slot], before[slot]) << when << ": " << processor->parameterIds[i] << ", slot " << slot;
        EXPECT_EQ (engine.meterSource, meterSourceBefore) << when << ": " << processor->parameterIds[i];
        EXPECT_EQ (engine.powerOn.load(), powerBefore) << when << ": " << processor->parameterIds[i];
    }
}
} // namespace

TEST (OPX7Dsp, ConstructedAtTheParameterDefaults)
{
    OPX7Dsp engine (nullptr);
    EXPECT_EQ (engine.latency, 32);
    EXPECT_EQ (engine.maximumBlockSize, 0);
    EXPECT_EQ (engine.sampleRate, 0.0);
    EXPECT_EQ (engine.numInputChannels, 0);
    EXPECT_EQ (engine.numOutputChannels, 0);
    EXPECT_TRUE (engine.powerOn.load());
    EXPECT_EQ (engine.meterSource, OPX7Dsp::MeterSource::gainReduction);

    expectEngineStartsAtTheParameterDefaults (engine, "constructed");
    auto prepared = preparedEngine (96000.0);
    expectEngineStartsAtTheParameterDefaults (*prepared, "prepared");

    for (auto* ring : { engine.interpolationHistory, engine.decimationHistory, engine.dryDelay })
    {
        ASSERT_NE (ring, nullptr);
        EXPECT_EQ (ring->data, nullptr);
    }

    // Before the first preparation nothing is processed and nothing breaks.
    float sample = 0.5f;
    float* channels[] = { &sample };
    engine.processFloat (1, channels, channels);
    engine.processBypassedFloat (1, channels, channels);
    EXPECT_EQ (sample, 0.5f);
}

TEST (OPX7Dsp, PreparationPicksTheOversamplingFactorAndSizesTheRings)
{
    struct Case
    {
        double rate;
        int factor;
    };

    const Case cases[] = { { 22050.0, 4 }, { 44100.0, 4 }, { 48000.0, 4 }, { 49999.0, 4 }, { 50000.0, 2 }, { 96000.0, 2 }, { 100000.0, 1 }, { 192000.0, 1 }, { 384000.0, 1 } };

    for (const auto& c : cases)
    {
        OPX7Dsp engine (nullptr);
        engine.prepareToPlay (c.rate, 256, 1, 1);
        EXPECT_EQ (engine.sampleRate, c.rate);
        EXPECT_EQ (engine.maximumBlockSize, 256);
        EXPECT_EQ (engine.numInputChannels, 1);
        EXPECT_EQ (engine.numOutputChannels, 1);
        EXPECT_EQ (engine.design.oversampler.factor, c.factor) << c.rate;
        EXPECT_EQ (OPX7Oversampling::factorFor (c.rate), c.factor) << c.rate;
        EXPECT_EQ (engine.interpolationHistory->size, OPX7Oversampling::interpolationTaps);
        EXPECT_EQ (engine.decimationHistory->size, OPX7Oversampling::decimationTaps (c.factor)) << c.rate;
        EXPECT_EQ (engine.dryDelay->size, 32);
        EXPECT_EQ (engine.dryDelay->numChannels, 1);
    }

    // A stereo pair's interpolation history is one ring, left and right side by side; the
    // other rings stay one per channel.
    OPX7Dsp stereo (nullptr);
    stereo.prepareToPlay (48000.0, 256, 2, 2);
    EXPECT_EQ (stereo.interpolationHistory->numChannels, OPX7Dsp::kInterleavedPair ? 1 : 2);
    EXPECT_EQ (stereo.interpolationHistory->size, (OPX7Dsp::kInterleavedPair ? 2 : 1) * OPX7Oversampling::interpolationTaps);
    EXPECT_EQ (stereo.decimationHistory->numChannels, 2);
    EXPECT_EQ (stereo.dryDelay->numChannels, 2);
}

TEST (OPX7Dsp, ParameterMapping)
{
    auto engine = preparedEngine (44100.0);

    // The pots run from −60 dB to 0 dB in equal steps of dB; Gain at 0 mutes, Peak Reduction
    // at 0 leaves the sidechain its −60 dB.
    struct Case
    {
        int index;
        float value;
        int slot;
        double expected;
    };

    const Case cases[] = {
        { 1, 0.0f, OPX7Dsp::gainLevel, 0.0 },
        { 1, 1.0f, OPX7Dsp::gainLevel, 1.0 },
        { 1, 0.25f, OPX7Dsp::gainLevel, std::pow (10.0, -45.0 / 20.0) },
        { 1, 0.5f, OPX7Dsp::gainLevel, std::pow (10.0, -30.0 / 20.0) },
        { 1, -0.5f, OPX7Dsp::gainLevel, 0.0 },
        { 2, 0.0f, OPX7Dsp::peakReductionLevel, std::pow (10.0, -60.0 / 20.0) },
        { 2, 0.75f, OPX7Dsp::peakReductionLevel, std::pow (10.0, -15.0 / 20.0) },
        { 2, 1.0f, OPX7Dsp::peakReductionLevel, 1.0 },
        { 0, 0.0f, OPX7Dsp::power, 0.0 },
        { 0, 0.5f, OPX7Dsp::power, 0.0 },
        { 0, 1.0f, OPX7Dsp::power, 1.0 },
        { 3, 1.0f, OPX7Dsp::limitResistance, 2700.0 },
        { 3, 0.5f, OPX7Dsp::limitResistance, 0.0 },
    };

    for (const auto& c : cases)
    {
        engine->parameterChanged (c.index, c.value);
        EXPECT_NEAR (engine->smoothing.targetValues[c.slot], c.expected, std::abs (c.expected) * 1e-12) << c.index << " " << c.value;
    }

    engine->parameterChanged (0, 0.0f);
    EXPECT_FALSE (engine->powerOn.load());

    struct Selector
    {
        float value;
        OPX7Dsp::MeterSource source;
    };

    using Source = OPX7Dsp::MeterSource;
    const Selector selectors[] = { { 0.0f, Source::input }, { 1.0f, Source::gainReduction }, { 2.0f, Source::output }, { 2.7f, Source::output }, { -1.0f, Source::input }, { 0.99f, Source::input }, { 1e9f, Source::output }, { std::nanf (""), Source::input } };

    for (const auto& s : selectors)
    {
        engine->parameterChanged (4, s.value);
        EXPECT_EQ (engine->meterSource, s.source) << s.value;
    }

    double before[OPX7Dsp::kNumSmoothedSlots];
    std::copy (std::begin (engine->smoothing.targetValues), std::end (engine->smoothing.targetValues), before);
    engine->parameterChanged (5, 1.0f);
    engine->parameterChanged (-1, 1.0f);
    EXPECT_TRUE (std::equal (std::begin (before), std::end (before), std::begin (engine->smoothing.targetValues)));
}

TEST (OPX7Dsp, PreparingAgainKeepsTargetsUnlessTheConfigurationChanged)
{
    auto engine = preparedEngine (44100.0);
    engine->parameterChanged (1, 0.8f);
    engine->parameterChanged (3, 1.0f);
    engine->parameterChanged (4, 2.0f);

    const auto input = std::vector<std::vector<double>>{ seededNoise (100, 1), seededNoise (100, 2) };
    run<double> (*engine, input, { 100 });

    // Same configuration: targets stay, smoothed values jump to them, history is cleared.
    engine->prepareToPlay (44100.0, 512, 2, 2);
    EXPECT_DOUBLE_EQ (engine->smoothing.targetValues[OPX7Dsp::gainLevel], OPX7Dsp::potLevel (0.8f));
    EXPECT_EQ (engine->smoothing.targetValues[OPX7Dsp::limitResistance], 2700.0);
    EXPECT_EQ (engine->meterSource, OPX7Dsp::MeterSource::output);
    for (int i = 0; i < OPX7Dsp::kNumSmoothedSlots; ++i)
        EXPECT_EQ (engine->smoothing.currentValues[i], engine->smoothing.targetValues[i]);
    EXPECT_EQ (engine->dryDelay->readDelayed (0), 0.0);
    EXPECT_EQ (engine->meterValue.load(), 0.0) << "the meter rests at zero outside gain-reduction mode";

    // A new rate: back to the defaults until the processor resends the parameters, the same
    // targets as an engine prepared only for that rate.
    engine->prepareToPlay (48000.0, 512, 2, 2);
    const auto fresh = preparedEngine (48000.0, 2, 512);
    for (int i = 0; i < OPX7Dsp::kNumSmoothedSlots; ++i)
        EXPECT_EQ (engine->smoothing.targetValues[i], fresh->smoothing.targetValues[i]) << "slot " << i;
    EXPECT_TRUE (engine->powerOn.load());
    EXPECT_EQ (engine->meterSource, fresh->meterSource);
    EXPECT_EQ (engine->meterValue.load(), OPX7Idle::meterRestValue);
}

// A step of any control glides to its new value over 50 ms, whatever the rate: after 50 ms
// it has gone 1 − 1/e of the way.
TEST (OPX7Dsp, ControlsGlideWithA50msTimeConstant)
{
    struct Step
    {
        int parameter;
        float value;
        int slot;
    };

    const Step steps[] = {
        { OPX7Parameters::gain, 1.0f, OPX7Dsp::gainLevel },
        { OPX7Parameters::gain, 0.0f, OPX7Dsp::gainLevel },
        { OPX7Parameters::peakReduction, 0.8f, OPX7Dsp::peakReductionLevel },
        { OPX7Parameters::mode, 1.0f, OPX7Dsp::limitResistance },
        { OPX7Parameters::power, 0.0f, OPX7Dsp::power },
    };

    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto& step : steps)
        {
            auto engine = preparedEngine (rate, 1);
            const double from = engine->smoothing.currentValues[step.slot];
            engine->parameterChanged (step.parameter, step.value);
            const double to = engine->smoothing.targetValues[step.slot];
            ASSERT_NE (from, to);

            const int timeConstant = (int) std::lround (0.05 * rate);
            run<double> (*engine, silence (1, timeConstant), { 512 });
            const double moved = (engine->smoothing.currentValues[step.slot] - from) / (to - from);

            EXPECT_NEAR (moved, 1.0 - std::exp (-1.0), 1e-9) << rate << " Hz, parameter " << step.parameter << " to " << step.value;
        }
}

// The transformers' cores forget their flux over 1 s at every rate: with nothing coming in,
// a flux s leaves s/e a second later.
TEST (OPX7Dsp, TransformerFluxLeaksOverOneSecond)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto engine = preparedEngine (rate, 1);
        engine->state.channels[0].input.flux = 0.6;
        run<double> (*engine, silence (1, (int) rate), { 512 });
        EXPECT_NEAR (engine->state.channels[0].input.flux, 0.6 / std::exp (1.0), 1e-10) << rate;
    }
}

// The pots' RC (99 × 0.05 pF against the pot's source resistance) is far above the audio
// band: it takes nothing audible off the top at any position, and a pot fully up has none.
TEST (OPX7Dsp, PotRCLeavesTheAudioBandAlone)
{
    for (double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        auto engine = preparedEngine (rate, 1);
        const double F = engine->design.oversampler.factor * rate;

        for (int parameter : { (int) OPX7Parameters::gain, (int) OPX7Parameters::peakReduction })
            for (float value : { 0.0f, 0.25f, 0.5f, 0.9f, 0.999f, 1.0f })
            {
                engine->parameterChanged (parameter, value);
                const int slot = parameter == OPX7Parameters::gain ? OPX7Dsp::gainFilterCoefficient : OPX7Dsp::peakReductionFilterCoefficient;
                const double k = engine->smoothing.targetValues[slot];

                // v ← v + (x − v)·k at F: H = k/(1 − (1 − k)·e^(−jω)), at 20 kHz or the host's
                // Nyquist frequency, whichever is lower.
                const double f = std::min (20000.0, rate / 2.0);
                const auto response = k / (1.0 - (1.0 - k) * std::polar (1.0, -2.0 * 3.141592653589793 * f / F));
                EXPECT_GT (20.0 * std::log10 (std::abs (response)), -0.01) << rate << " Hz, parameter " << parameter << " at " << value;
                EXPECT_LE (k, 1.0);

                if (value == 1.0f)
                {
                    EXPECT_EQ (k, 1.0) << "fully up, the pot has no source resistance";
                }
            }
    }
}

TEST (OPX7Dsp, BypassIsTheSameDelayLineInBothPrecisions)
{
    const auto input = std::vector<std::vector<double>>{ seededNoise (300, 21) };
    auto engine = preparedEngine (44100.0, 1);

    std::vector<double> output;
    auto append = [&] (const auto& part)
    { output.insert (output.end(), part[0].begin(), part[0].end()); };
    auto slice = [&] (size_t from, size_t to)
    { return std::vector<std::vector<double>>{ { input[0].begin() + (long) from, input[0].begin() + (long) to } }; };

    append (run<double> (*engine, slice (0, 100), { 64 }, true));
    append (run<float> (*engine, slice (100, 150), { 7 }, true));
    append (run<double> (*engine, slice (150, 300), { 1, 33 }, true));

    // The float block rounds what it outputs and what it writes into the line.
    auto roundedByFloatBlock = [] (size_t t)
    { return (t >= 100 && t < 150) || (t >= 132 && t < 182); };

    for (size_t t = 0; t < 300; ++t)
        ASSERT_NEAR (output[t], t < 32 ? 0.0 : input[0][t - 32], roundedByFloatBlock (t) ? 1e-7 : 0.0) << t;
}

TEST (OPX7Dsp, ChannelsBeyondTheEngineSlotsAreLeftUntouched)
{
    OPX7Dsp engine (nullptr);
    engine.prepareToPlay (44100.0, 64, 12, 12);
    EXPECT_EQ (engine.dryDelay->numChannels, 8);

    std::vector<std::vector<double>> input (12, std::vector<double> (64, 0.25));
    const auto output = run<double> (engine, input, { 64 });

    EXPECT_NEAR (output[7][0], 0.0, 1e-9) << "processed: delayed";
    EXPECT_EQ (output[8][0], 0.25) << "beyond the slots: untouched";
    EXPECT_EQ (output[11][63], 0.25);
}

TEST (OPX7Dsp, NeedleLaw)
{
    EXPECT_EQ (std::make_unique<OPX7Dsp> (nullptr)->getMeterValue (0), 0.7132459282875061) << "at rest before any preparation";

    auto engine = preparedEngine();
    EXPECT_EQ (engine->getMeterValue (0), 0.7132459282875061);
    EXPECT_EQ (engine->getHostMeterValue (0), 0.0);
    EXPECT_EQ (engine->getMeterValue (1), 0.0);
    EXPECT_EQ (engine->getHostMeterValue (1), 0.0);
    EXPECT_EQ (engine->getMeterValue (-1), 0.0);

    const double inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        double meterValue;
        double needle;
    };

    // The law's points are the scale's; the engine must land on them, hold its ends beyond
    // them and read NaN as rest.
    const auto& law = OPX7Needle::law;
    const Case cases[] = { { 0.0, law[0] }, { 0.5, law[7] }, { 1.0, law[14] }, { 1.5, law[14] }, { -0.2, law[0] }, { 1.0 / 14.0, law[1] }, { 0.5 / 14.0, 0.5 * (law[0] + law[1]) }, { std::nan (""), law[0] }, { inf, law[14] }, { -inf, law[0] } };

    for (const auto& c : cases)
    {
        engine->meterValue.store (c.meterValue);
        EXPECT_EQ (engine->getMeterValue (0), (double) (float) c.needle) << c.meterValue;
    }

    // A rising reading never moves the needle back, and the scale stays inside the window.
    EXPECT_GT (law[0], 0.0);
    EXPECT_LT (law[OPX7Needle::numSegments], 1.0);
    for (int i = 0; i < OPX7Needle::numSegments; ++i)
        EXPECT_LT (law[i], law[i + 1]) << "point " << i;

    // Power off rests the needle on its stop and the host meter at zero.
    engine->parameterChanged (0, 0.0f);
    EXPECT_EQ (engine->getMeterValue (0), 0.0);
    EXPECT_EQ (engine->getHostMeterValue (0), 0.0);
}

TEST (OPX7Dsp, MeterRestsByModeAfterPreparation)
{
    auto engine = preparedEngine();
    engine->parameterChanged (4, 0.0f);
    engine->prepareToPlay (44100.0, 512, 2, 2);
    EXPECT_EQ (engine->getMeterValue (0), (double) 0.052f);
    for (double s : engine->state.meterState)
        EXPECT_EQ (s, 0.0);
}
