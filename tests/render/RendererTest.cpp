// The renderer against a host written out by hand, and its latency compensation; the
// loudness measured beside it.

#include "fixtures/DirectHost.h"

#include <Loudness.h>
#include <Renderer.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>

namespace QLM::Test
{
namespace
{
constexpr double kRate = 44100.0;

/** A Stream over vectors in memory; collects what the renderer writes. */
struct MemoryStream
{
    explicit MemoryStream (const FloatChannels& inputIn)
        : input (inputIn)
        , output (inputIn.size())
    {
        stream.numChannels = (int) input.size();
        stream.sampleRate = kRate;
        stream.length = (juce::int64) input[0].size();
        stream.read = [this] (juce::AudioBuffer<float>& into, int numSamples, juce::int64 position)
        {
            // The input may hold fewer samples than the stream says (a stream that ends early).
            const auto available = (int) std::min<juce::int64> (numSamples, (juce::int64) input[0].size() - position);

            for (int c = 0; c < stream.numChannels; ++c)
                for (int i = 0; i < available; ++i)
                    into.setSample (c, i, input[(size_t) c][(size_t) (position + i)]);

            return std::max (available, 0);
        };
        stream.write = [this] (const juce::AudioBuffer<float>& from, int start, int numSamples)
        {
            for (int c = 0; c < stream.numChannels; ++c)
                for (int i = 0; i < numSamples; ++i)
                    output[(size_t) c].push_back (from.getSample (c, start + i));
            return true;
        };
    }

    const FloatChannels& input;
    FloatChannels output;
    Render::Stream stream;
};

Render::RenderResult renderInMemory (MemoryStream& memory, const Render::RenderRequest& request)
{
    auto processor = Render::createProcessor();
    return Render::render (*processor, memory.stream, request);
}

bool identical (const FloatChannels& a, const FloatChannels& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() || std::memcmp (a[c].data(), b[c].data(), a[c].size() * sizeof (float)) != 0)
            return false;

    return true;
}
} // namespace

TEST (Renderer, MatchesAHostPlayingTheSameBlocksBitForBit)
{
    struct Case
    {
        const char* name;
        int channels, length, blockSize, program;
        Render::ControlValues controls;
        std::vector<ControlChange> asHostSendsThem;
        bool doublePrecision;
    };

    Render::ControlValues voiceHotter;
    voiceHotter.shown[OPX7Parameters::gain] = 70.0;
    voiceHotter.shown[OPX7Parameters::mode] = 1.0;
    Render::ControlValues squeezed;
    squeezed.shown[OPX7Parameters::peakReduction] = 85.5;
    Render::ControlValues off;
    off.shown[OPX7Parameters::power] = 0.0;

    const Case cases[] = {
        { "stereo Voice, 512", 2, 30000, 512, 4, {}, {}, false },
        { "stereo Voice with Gain 70 and Limit, odd blocks", 2, 20011, 333, 4, voiceHotter, { { 1, 0.7f }, { 3, 1.0f } }, false },
        { "mono defaults with PeakRedc 85.5, double", 1, 15000, 64, -1, squeezed, { { 2, 0.855f } }, true },
        { "mono NoisySnare, power off, blocks longer than the file", 1, 900, 1024, 7, off, { { 0, 0.0f } }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = loudPassage (c.channels, c.length, 11);

        MemoryStream memory (input);
        Render::RenderRequest request;
        request.settings.program = c.program;
        request.settings.controls = c.controls;
        request.blockSize = c.blockSize;
        request.doublePrecision = c.doublePrecision;
        renderInMemory (memory, request);

        const auto expected = playAsHost (input, kRate, c.blockSize, c.program, c.asHostSendsThem, c.doublePrecision);
        EXPECT_TRUE (identical (memory.output, expected));
    }
}

TEST (Renderer, AppliesTheProgramRightAfterPreparation)
{
    // A freshly prepared processor drops the first program change; the renderer must still
    // end up on the program asked for, for every program.
    auto reference = makeProcessor();

    for (int program = 0; program < reference->numPresets; ++program)
    {
        SCOPED_TRACE (reference->presets[program].name);
        auto processor = Render::createProcessor();
        Render::prepareAsHost (*processor, 2, kRate, 512, false);
        Render::ProcessorSettings settings;
        settings.program = program;
        Render::applySettings (*processor, settings);

        EXPECT_EQ (processor->getCurrentProgram(), program);

        for (int j = 0; j < reference->presets[program].numValues; ++j)
            EXPECT_EQ (processor->parameters.getParameter (processor->parameterIds[j])->getValue(), reference->presets[program].values[j])
                << processor->parameterIds[j];
    }
}

TEST (Renderer, RendersAProgramAsItsValuesSetByHand)
{
    // Same sound as the program's five values sent as control gestures; different from the
    // defaults, so a dropped program change cannot pass.
    const auto input = loudPassage (2, 20000, 3);
    auto reference = makeProcessor();
    const auto& preset = reference->presets[5];

    std::vector<ControlChange> byHand;
    for (int j = 0; j < preset.numValues; ++j)
        byHand.push_back ({ j, preset.values[j] });

    MemoryStream memory (input);
    Render::RenderRequest request;
    request.settings.program = 5;
    renderInMemory (memory, request);

    EXPECT_TRUE (identical (memory.output, playAsHost (input, kRate, 512, -1, byHand)));
    EXPECT_FALSE (identical (memory.output, playAsHost (input, kRate, 512, -1, {})));
}

TEST (Renderer, KeepsTheInputsLengthAndPutsAnImpulseWhereItWas)
{
    struct Case
    {
        int length, blockSize, at;
    };

    // Impulses at the file's edges, at the latency and at block boundaries; files shorter
    // than the latency or than one block.
    const Case cases[] = {
        { 4096, 512, 0 },
        { 4096, 512, 31 },
        { 4096, 512, 32 },
        { 4096, 512, 511 },
        { 4096, 512, 512 },
        { 4096, 512, 4095 },
        { 4096, 100, 2050 },
        { 5000, 1, 1234 },
        { 40, 512, 20 },
        { 1, 512, 0 },
        { 33, 32, 32 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("length " + std::to_string (c.length) + ", block " + std::to_string (c.blockSize) + ", impulse at " + std::to_string (c.at));
        FloatChannels input (2, std::vector<float> ((size_t) c.length, 0.0f));
        input[0][(size_t) c.at] = 0.5f;
        input[1][(size_t) c.at] = -0.5f;

        MemoryStream memory (input);
        Render::RenderRequest request;
        request.blockSize = c.blockSize;
        const auto result = renderInMemory (memory, request);

        EXPECT_EQ (result.latencySamples, 32);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto& out = memory.output[ch];
            ASSERT_EQ (out.size(), (size_t) c.length);
            const auto peak = std::max_element (out.begin(), out.end(), [] (float a, float b)
                                                { return std::abs (a) < std::abs (b); });
            EXPECT_EQ (peak - out.begin(), c.at);
            EXPECT_GT (std::abs (*peak), 0.05f);
            EXPECT_EQ (*peak > 0.0f, input[ch][(size_t) c.at] > 0.0f);
        }
    }
}

TEST (Renderer, StartsAtTheSettingsFromTheFirstSample)
{
    // With power off the output is the dry signal delayed by the latency; the renderer
    // removes the delay, so the file comes back unchanged, from its first sample on, only
    // if the engine did not glide there from the default (power on).
    for (const bool doublePrecision : { false, true })
    {
        SCOPED_TRACE (doublePrecision ? "double" : "float");
        const auto input = loudPassage (2, 5000, 17);
        MemoryStream memory (input);
        Render::RenderRequest request;
        request.settings.program = 7;
        request.settings.controls.shown[OPX7Parameters::power] = 0.0;
        request.doublePrecision = doublePrecision;
        renderInMemory (memory, request);

        EXPECT_TRUE (identical (memory.output, input));
    }
}

TEST (Renderer, EmptyInputGivesEmptyOutput)
{
    FloatChannels input (1, std::vector<float>());
    MemoryStream memory (input);
    const auto result = renderInMemory (memory, {});

    EXPECT_TRUE (memory.output[0].empty());
    EXPECT_TRUE (result.gainReduction.timesSeconds().empty());
    EXPECT_EQ (result.gainReduction.maximumDb(), 0.0);
}

TEST (Renderer, TracesGainReductionPerBlockOfTheInput)
{
    const int length = 44100;
    const auto input = loudPassage (2, length, 5);
    MemoryStream memory (input);
    Render::RenderRequest request;
    request.blockSize = 1000;
    request.settings.controls.shown[OPX7Parameters::peakReduction] = 80.0;
    const auto result = renderInMemory (memory, request);

    const auto& times = result.gainReduction.timesSeconds();
    const auto& reductions = result.gainReduction.reductionsDb();
    ASSERT_EQ (times.size(), 45u) << "one entry per block holding input, the last one partial";
    EXPECT_DOUBLE_EQ (times.front(), 1000.0 / kRate);
    EXPECT_DOUBLE_EQ (times.back(), 1.0);
    EXPECT_TRUE (std::is_sorted (times.begin(), times.end()));

    // Quiet first third, loud second third.
    const auto quietMax = *std::max_element (reductions.begin(), reductions.begin() + 14);
    const auto loudMax = *std::max_element (reductions.begin() + 15, reductions.begin() + 29);
    EXPECT_GT (loudMax, quietMax + 3.0);
    EXPECT_GT (result.gainReduction.averageDb(), 0.0);
    EXPECT_LT (result.gainReduction.averageDb(), result.gainReduction.maximumDb());
}

TEST (Renderer, AnInputThatEndsEarlyEndsTheOutputThere)
{
    // A stream whose length was an estimate (an MP3's, say) and that holds 3 000 samples
    // fewer: the output is what the same audio gives when its length is known.
    const auto input = loudPassage (2, 20000, 12);
    Render::RenderRequest request;
    request.blockSize = 700;
    request.settings.controls.shown[OPX7Parameters::peakReduction] = 70.0;

    MemoryStream known (input);
    renderInMemory (known, request);

    MemoryStream estimated (input);
    estimated.stream.length = 23000;
    const auto result = renderInMemory (estimated, request);

    EXPECT_TRUE (identical (estimated.output, known.output));
    EXPECT_DOUBLE_EQ (result.gainReduction.timesSeconds().back(), 20000.0 / kRate);
}

TEST (RenderMeasurements, GainReductionTraceStaysBoundedAndKeepsEveryPeak)
{
    for (const int blocks : { 0, 5, 8, 9, 100, 1001 })
    {
        SCOPED_TRACE (blocks);
        Render::GainReductionTrace trace (8);
        std::vector<double> values;

        for (int b = 0; b < blocks; ++b)
        {
            values.push_back (std::abs (std::sin (b * 0.7)) * 10.0 + (b == 37 ? 30.0 : 0.0));
            trace.add ((b + 1) * 0.01, values.back(), 100);
        }

        const auto& times = trace.timesSeconds();
        const auto& reductions = trace.reductionsDb();
        const auto stride = (int) trace.blocksPerPoint();
        ASSERT_LE (times.size(), 8u);
        ASSERT_EQ (times.size(), (size_t) ((blocks + stride - 1) / stride));

        // Each point is the largest reduction of `stride` consecutive blocks, at the time the
        // last of them ends.
        for (size_t p = 0; p < times.size(); ++p)
        {
            const auto first = (int) p * stride;
            const auto last = std::min (blocks, first + stride) - 1;
            EXPECT_DOUBLE_EQ (times[p], (last + 1) * 0.01);
            EXPECT_EQ (reductions[p], *std::max_element (values.begin() + first, values.begin() + last + 1));
        }

        EXPECT_EQ (trace.maximumDb(), values.empty() ? 0.0 : *std::max_element (values.begin(), values.end()));
        EXPECT_NEAR (trace.averageDb(), values.empty() ? 0.0 : std::accumulate (values.begin(), values.end(), 0.0) / (double) values.size(), 1e-9);
    }
}

TEST (RenderMeasurements, ConvertsLevelsAndTheHostMeterToDecibels)
{
    struct Row
    {
        double hostMeter, reductionDb, tolerance;
    };

    // The meter is 1 − G/G₀: a quarter of the resting gain is 12.04 dB of reduction.
    const Row rows[] = {
        { 0.0, 0.0, 0.0 },
        { 0.0191, 0.16751, 1e-5 },
        { 0.5, 6.0206, 1e-4 },
        { 0.75, 12.0412, 1e-4 },
        { 0.99, 40.0, 1e-9 },
        { 1.0, 120.0, 1e-9 },
        { 1.5, 120.0, 1e-9 },
    };

    for (const auto& row : rows)
        EXPECT_NEAR (Render::gainReductionDb (row.hostMeter), row.reductionDb, row.tolerance) << row.hostMeter;

    // A full-scale sine: peak 0 dBFS, RMS −3.01 dBFS, over two channels and uneven adds.
    juce::AudioBuffer<float> sine (2, 4410);
    for (int i = 0; i < 4410; ++i)
        for (int c = 0; c < 2; ++c)
            sine.setSample (c, i, (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / kRate + c));

    Render::LevelMeter meter;
    meter.add (sine, 0, 1000);
    meter.add (sine, 1000, 3410);
    EXPECT_NEAR (meter.peakDb(), 0.0, 1e-3);
    EXPECT_NEAR (meter.rmsDb(), -3.0103, 1e-2);
    EXPECT_TRUE (std::isinf (Render::LevelMeter().rmsDb()));
}

TEST (Loudness, GatesAsTheLibrarysFullHistoryDoes)
{
    // A steady tone, which rounding blocks to a histogram's bin centres moves by 0.04 LU,
    // and noise whose level sweeps 40 dB with gaps of silence, so both gates drop blocks.
    const int length = 30 * (int) kRate;
    juce::AudioBuffer<float> tone (2, length), swept (2, length);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

    for (int i = 0; i < length; ++i)
    {
        const auto seconds = i / kRate;
        const auto level = std::fmod (seconds, 7.0) < 1.5 ? 0.0 : std::pow (10.0, (-20.0 + 20.0 * std::sin (seconds * 1.3)) / 20.0);

        for (int c = 0; c < 2; ++c)
        {
            tone.setSample (c, i, (float) (0.0707 * std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * seconds)));
            swept.setSample (c, i, (float) level * noise (random));
        }
    }

    for (const auto* signal : { &tone, &swept })
    {
        auto* reference = ebur128_init (2, (unsigned long) kRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        ASSERT_NE (reference, nullptr);
        std::vector<float> interleaved ((size_t) length * 2);

        for (int i = 0; i < length; ++i)
            for (int c = 0; c < 2; ++c)
                interleaved[(size_t) (i * 2 + c)] = signal->getSample (c, i);

        ASSERT_EQ (ebur128_add_frames_float (reference, interleaved.data(), (size_t) length), EBUR128_SUCCESS);
        double lufs = 0.0, peaks[2]{};
        ASSERT_EQ (ebur128_loudness_global (reference, &lufs), EBUR128_SUCCESS);
        ASSERT_EQ (ebur128_true_peak (reference, 0, &peaks[0]), EBUR128_SUCCESS);
        ASSERT_EQ (ebur128_true_peak (reference, 1, &peaks[1]), EBUR128_SUCCESS);
        ebur128_destroy (&reference);

        // Blocks of any size, none of them on the library's 100 ms steps.
        Render::LoudnessMeter meter (2, kRate);

        for (int start = 0, size = 1; start < length; start += size, size = size * 7 % 3000 + 1)
            meter.add (*signal, start, std::min (size, length - start));

        EXPECT_NEAR (meter.integratedLufs(), lufs, 0.002);
        EXPECT_DOUBLE_EQ (meter.truePeakDbtp(), 20.0 * std::log10 (std::max (peaks[0], peaks[1])));
    }
}

TEST (Loudness, AFailedMeasurementFailsTheRunAndMeasuresNoMore)
{
    // A block the meter refuses fails on the measuring thread, as a failed allocation in
    // the library does; the render hears of it and may not go on adding.
    Render::RunLoudness loudness (2, kRate);
    juce::AudioBuffer<float> stereo (2, 20000), mono (1, 20000);
    stereo.clear();
    mono.clear();

    loudness.addOutput (stereo, 0, stereo.getNumSamples());
    loudness.addInput (mono, 0, mono.getNumSamples());
    EXPECT_THROW (loudness.finish(), std::invalid_argument);
    EXPECT_THROW (loudness.addOutput (stereo, 0, stereo.getNumSamples()), std::invalid_argument);
}

} // namespace QLM::Test
