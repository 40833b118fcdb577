#include <OPX7Dsp.h>

#include "fixtures/EngineRun.h"
#include "fixtures/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using QLM::OPX7Dsp;
using namespace QLM::Test;

namespace
{
double potCoefficient (double g, double internalRate)
{
    return 1.0 - std::exp (-1.0 / ((1.0 - g) * 100000.0 * 5.0e-14 * 99.0 * internalRate));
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
    EXPECT_EQ (engine.meterMode, 1);

    const double targets[] = { 1.0, 0.005623413251903491, 1.0, 0.001, 1.0, 0.0 };
    for (int i = 0; i < OPX7Dsp::kNumSmoothedSlots; ++i)
        EXPECT_EQ (engine.targetValues[i], targets[i]) << i;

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
        EXPECT_EQ (engine.oversamplingFactor, c.factor) << c.rate;
        EXPECT_EQ (engine.interpolationHistory->size, 33);
        EXPECT_EQ (engine.decimationHistory->size, 32 * c.factor + 1) << c.rate;
        EXPECT_EQ (engine.dryDelay->size, 32);
        EXPECT_EQ (engine.dryDelay->numChannels, 1);
        EXPECT_DOUBLE_EQ (engine.smoothingCoefficient, 1.0 - std::exp (-1.0 / (0.05 * c.rate)));
        EXPECT_DOUBLE_EQ (engine.inverseSampleRate, 1.0 / c.rate);
        EXPECT_DOUBLE_EQ (engine.fluxLeakCoefficient, 1.0 - std::exp (-1.0 / c.rate));
    }
}

TEST (OPX7Dsp, ParameterMapping)
{
    auto engine = preparedEngine (44100.0);
    const double F = 176400.0;

    struct Case
    {
        int index;
        float value;
        int slot;
        double expected;
    };

    const Case cases[] = {
        { 1, 0.0f, OPX7Dsp::gainLevel, 0.0 },
        { 1, 0.0f, OPX7Dsp::gainFilterCoefficient, 1.0 - std::exp (-1.0 / (4.95e-7 * F)) },
        { 1, 1.0f, OPX7Dsp::gainLevel, 1.0 },
        { 1, 1.0f, OPX7Dsp::gainFilterCoefficient, 1.0 },
        { 1, 0.25f, OPX7Dsp::gainLevel, 0.005623413251903491 },
        { 1, 0.5f, OPX7Dsp::gainLevel, 0.03162277660168379 },
        { 1, 0.5f, OPX7Dsp::gainFilterCoefficient, potCoefficient (0.03162277660168379, F) },
        { 1, -0.5f, OPX7Dsp::gainLevel, 0.0 },
        { 2, 0.0f, OPX7Dsp::peakReductionLevel, 0.001 },
        { 2, 0.0f, OPX7Dsp::peakReductionFilterCoefficient, 1.0 - std::exp (-1.0 / (4.94505e-07 * F)) },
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
        EXPECT_NEAR (engine->targetValues[c.slot], c.expected, std::abs (c.expected) * 1e-12) << c.index << " " << c.value;
    }

    engine->parameterChanged (0, 0.0f);
    EXPECT_FALSE (engine->powerOn.load());

    struct Selector
    {
        float value;
        int mode;
    };

    const Selector selectors[] = { { 0.0f, 0 }, { 1.0f, 1 }, { 2.0f, 2 }, { 2.7f, 2 }, { -1.0f, 0 }, { 0.99f, 0 }, { 1e9f, 2 }, { std::nanf (""), 0 } };

    for (const auto& s : selectors)
    {
        engine->parameterChanged (4, s.value);
        EXPECT_EQ (engine->meterMode, s.mode) << s.value;
    }

    double before[OPX7Dsp::kNumSmoothedSlots];
    std::copy (std::begin (engine->targetValues), std::end (engine->targetValues), before);
    engine->parameterChanged (5, 1.0f);
    engine->parameterChanged (-1, 1.0f);
    EXPECT_TRUE (std::equal (std::begin (before), std::end (before), std::begin (engine->targetValues)));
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
    EXPECT_DOUBLE_EQ (engine->targetValues[OPX7Dsp::gainLevel], OPX7Dsp::potLevel (0.8f));
    EXPECT_EQ (engine->targetValues[OPX7Dsp::limitResistance], 2700.0);
    EXPECT_EQ (engine->meterMode, 2);
    for (int i = 0; i < OPX7Dsp::kNumSmoothedSlots; ++i)
        EXPECT_EQ (engine->currentValues[i], engine->targetValues[i]);
    EXPECT_EQ (engine->dryDelay->readDelayed (0), 0.0);
    EXPECT_EQ (engine->meterValue.load(), 0.0) << "the meter rests at zero outside gain-reduction mode";

    // A new rate: back to the defaults until the processor resends the parameters.
    engine->prepareToPlay (48000.0, 512, 2, 2);
    const double F = 192000.0;
    EXPECT_EQ (engine->targetValues[OPX7Dsp::power], 1.0);
    EXPECT_EQ (engine->targetValues[OPX7Dsp::gainLevel], 0.005623413251903491);
    EXPECT_NEAR (engine->targetValues[OPX7Dsp::gainFilterCoefficient], 1.0 - std::exp (-1.0 / (F * 4.922164104403078e-07)), 1e-15);
    EXPECT_EQ (engine->targetValues[OPX7Dsp::peakReductionLevel], 0.001);
    EXPECT_NEAR (engine->targetValues[OPX7Dsp::peakReductionFilterCoefficient], 1.0 - std::exp (-1.0 / (4.94505e-07 * F)), 1e-15);
    EXPECT_EQ (engine->targetValues[OPX7Dsp::limitResistance], 0.0);
    EXPECT_EQ (engine->meterMode, 1);
    EXPECT_EQ (engine->meterValue.load(), OPX7Dsp::kMeterRestValue);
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

    const Case cases[] = { { 0.0, 0.052 }, { 0.5, 0.522 }, { 1.0, 0.965 }, { 1.5, 0.965 }, { -0.2, 0.052 }, { 1.0 / 14.0, 0.078 }, { std::nan (""), 0.052 }, { inf, 0.965 }, { -inf, 0.052 } };

    for (const auto& c : cases)
    {
        engine->meterValue.store (c.meterValue);
        EXPECT_EQ (engine->getMeterValue (0), (double) (float) c.needle) << c.meterValue;
    }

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
    for (double s : engine->meterState)
        EXPECT_EQ (s, 0.0);
}
