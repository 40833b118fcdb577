#include <OPX7Circuit.h>
#include <OPX7Dsp.h>

#include "fixtures/AttenuatorNetwork.h"
#include "fixtures/EngineRun.h"
#include "fixtures/EngineState.h"
#include "fixtures/Kernels.h"
#include "fixtures/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

using QLM::OPX7Dsp;
namespace OPX7Oversampling = QLM::OPX7Oversampling;
namespace OPX7Parameters = QLM::OPX7Parameters;
using namespace QLM::Test;

namespace
{
/** The engine's whole audio state, for comparing runs: every stage's, then the meter's. */
std::vector<double> stateOf (const OPX7Dsp& e, int channels)
{
    auto s = stateValues (e, channels);
    s.push_back (e.meterValue.load());

    for (double v : e.state.meterState)
        s.push_back (v);

    return s;
}
} // namespace

TEST (OPX7Model, SilenceAt44kKeepsTheIdleOperatingPoint)
{
    auto engine = preparedEngine (44100.0, 2);
    const auto idle = stateOf (*engine, 2);

    const int seconds = 10;
    double largestOutput = 0.0;

    for (int block = 0; block < seconds * 100; ++block)
    {
        const auto out = run<double> (*engine, silence (2, 441), { 441 });
        for (const auto& channel : out)
            for (double s : channel)
                largestOutput = std::max (largestOutput, std::abs (s));
    }

    EXPECT_LT (largestOutput, 1e-9);
    EXPECT_EQ (engine->state.sidechain.cellConductance, 0.0);
    EXPECT_NEAR (engine->state.attenuatorGain, OPX7Dsp::kIdleAttenuatorGain, 1e-15);

    const auto after = stateOf (*engine, 2);
    for (size_t i = 0; i < idle.size(); ++i)
        EXPECT_NEAR (after[i], idle[i], 1e-9 * std::max (1.0, std::abs (idle[i]))) << "state " << i;
}

namespace
{
/** Output level in dB of a −20 dBFS 1 kHz sine from sample 0, over [from, to) seconds of the
    output (latency removed), at the default settings (no leveling asked for). */
struct ToneLevels
{
    double start, at1_5, at7_5;
};

ToneLevels toneLevels (double rate)
{
    auto engine = preparedEngine (rate, 1);
    const int length = (int) (7.5 * rate) + OPX7Dsp::kLatency;
    Channels tone (1, std::vector<double> ((size_t) length));

    for (int i = 0; i < length; ++i)
        tone[0][(size_t) i] = 0.1 * std::sin (2.0 * M_PI * 1000.0 * i / rate);

    const auto out = run<double> (*engine, tone, { 512 });
    const auto levelDb = [&] (double from, double to)
    {
        double sum = 0.0;
        const int first = (int) (from * rate) + OPX7Dsp::kLatency, last = (int) (to * rate) + OPX7Dsp::kLatency;

        for (int i = first; i < last; ++i)
            sum += out[0][(size_t) i] * out[0][(size_t) i];

        return 10.0 * std::log10 (sum / (last - first));
    };

    return { levelDb (0.0, 0.1), levelDb (1.45, 1.55), levelDb (7.4, 7.5) };
}

constexpr double kCommonRates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };
} // namespace

TEST (OPX7Model, EveryRateStartsAtRestOnSilence)
{
    for (double rate : kCommonRates)
    {
        SCOPED_TRACE (rate);
        auto engine = preparedEngine (rate, 2);
        const int block = (int) rate / 100;
        double largestOutput = 0.0, largestCell = 0.0, meterDrift = 0.0;
        const auto idle = stateOf (*engine, 2);
        double restMeter = 0.0;

        for (int b = 0; b < 100; ++b) // 1 s
        {
            const auto out = run<double> (*engine, silence (2, block), { block });
            largestCell = std::max (largestCell, engine->state.sidechain.cellConductance);

            for (const auto& channel : out)
                for (double s : channel)
                    largestOutput = std::max (largestOutput, std::abs (s));

            if (b == 0)
                restMeter = engine->getHostMeterValue (0);

            meterDrift = std::max (meterDrift, std::abs (engine->getHostMeterValue (0) - restMeter));
        }

        EXPECT_LT (largestOutput, 1e-9);
        EXPECT_LT (largestCell, 1e-12) << "the panel lights the cell at start-up";
        EXPECT_NEAR (restMeter, 0.0, 1e-9) << "the host meter shows gain reduction from the first block";
        EXPECT_LT (meterDrift, 1e-9);

        // The panel needle's rest is a rounded constant its host-rate filter settles a few
        // 1e-9 of its travel away from; everything on the audio path holds to 1e-9.
        const auto after = stateOf (*engine, 2);
        const size_t meterStates = std::size (engine->state.meterState);
        for (size_t i = 0; i < idle.size(); ++i)
        {
            const bool needle = i + meterStates + 1 >= idle.size(); // the reading, then its filter
            EXPECT_NEAR (after[i], idle[i], (needle ? 1e-8 : 1e-9) * std::max (1.0, std::abs (idle[i]))) << "state " << i;
        }
    }
}

TEST (OPX7Model, AToneFromTheFirstSampleHasItsLevelAtEveryRate)
{
    const auto reference = toneLevels (44100.0);

    for (double rate : kCommonRates)
    {
        SCOPED_TRACE (rate);
        const auto levels = rate == 44100.0 ? reference : toneLevels (rate);
        EXPECT_NEAR (levels.start, levels.at1_5, 0.1) << "the first 100 ms are ducked";
        EXPECT_NEAR (levels.at1_5, reference.at1_5, 0.05);
        EXPECT_NEAR (levels.at7_5, reference.at7_5, 0.05);
        std::cout << rate << " Hz: first 100 ms " << levels.start << " dB, at 1.5 s " << levels.at1_5 << " dB, at 7.5 s " << levels.at7_5 << " dB\n";
    }
}

TEST (OPX7Model, TheIdlePointTakenAt176kStandsAsDescribed)
{
    // Every preparation at 176.4 kHz inside starts from the committed file's rest exactly.
    for (double rate : { 44100.0, 88200.0 })
    {
        auto engine = preparedEngine (rate, 1);
        EXPECT_EQ (engine->state.sidechain.panelFilterState[0], QLM::OPX7Idle::sidechain::panelFilterState0);
        EXPECT_EQ (engine->state.sidechain.panelFilterState[1], QLM::OPX7Idle::sidechain::panelFilterState1);
        EXPECT_EQ (engine->state.sidechain.couplingFilterBState[0], QLM::OPX7Idle::sidechain::couplingFilterBState0);
        EXPECT_EQ (engine->state.sidechain.couplingFilterBState[1], QLM::OPX7Idle::sidechain::couplingFilterBState1);
        EXPECT_EQ (engine->state.sidechain.sidechainCathodeVoltage, QLM::OPX7Idle::sidechain::sidechainCathodeVoltage);
        EXPECT_EQ (engine->state.sidechain.pentodeCathodeVoltage, QLM::OPX7Idle::sidechain::pentodeCathodeVoltage);
        EXPECT_EQ (engine->state.channels[0].tubes.interstageHighPassAState, QLM::OPX7Idle::tubes::interstageHighPassAState);
        EXPECT_EQ (engine->state.channels[0].tubes.interstageHighPassBState, QLM::OPX7Idle::tubes::interstageHighPassBState);
        EXPECT_EQ (engine->state.channels[0].tubes.driverHighPassState, QLM::OPX7Idle::tubes::driverHighPassState);
        EXPECT_EQ (engine->state.channels[0].tubes.driverVoltage, QLM::OPX7Idle::tubes::driverVoltage);
        EXPECT_EQ (engine->state.attenuatorGain, QLM::OPX7Idle::attenuatorGain);
    }
}

namespace
{
/** The host-rate impulse response of the interpolator followed by the decimator, from the
    engine's designs: its centre, Σ p[n]·d[N − n], and one host sample off it,
    Σ p[n]·d[N − n + L], with p the interpolation prototype (tap k of phase j at n = k·L + j). */
struct OversamplingCascade
{
    double centre = 0.0, neighbour = 0.0;
};

OversamplingCascade oversamplingCascade (const OPX7Dsp& engine)
{
    const int L = engine.design.oversampler.factor, N = OPX7Oversampling::filterOrder (L);
    OversamplingCascade cascade;

    for (int j = 0; j < L; ++j)
        for (int k = 0; k < OPX7Oversampling::interpolationTaps && k * L + j <= N; ++k)
        {
            const int n = k * L + j;
            cascade.centre += engine.design.oversampler.interpolation[j][k] * engine.design.oversampler.decimation[N - n];
            if (n >= L)
                cascade.neighbour += engine.design.oversampler.interpolation[j][k] * engine.design.oversampler.decimation[N - n + L];
        }

    return cascade;
}

/** The path's gain for a quiet 1 kHz tone at the default settings, over 250 whole cycles. */
double quietToneGain (double rate, double amplitude)
{
    auto engine = preparedEngine (rate, 1);
    const int length = (int) (rate / 2.0);
    std::vector<double> x ((size_t) length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] = amplitude * std::sin (2.0 * M_PI * 1000.0 * i / rate);

    const auto out = run<double> (*engine, { x }, { 512 });
    double inPhase = 0.0, quadrature = 0.0;
    const int from = length / 2;
    for (int i = from; i < length; ++i)
    {
        inPhase += out[0][(size_t) i] * std::sin (2.0 * M_PI * 1000.0 * i / rate);
        quadrature += out[0][(size_t) i] * std::cos (2.0 * M_PI * 1000.0 * i / rate);
    }
    return 2.0 * std::hypot (inPhase, quadrature) / (length - from) / amplitude;
}
} // namespace

// A quiet impulse (−46 dBFS, where the tubes are linear) comes out 32 samples later as the
// band-limiting filters' response scaled by the path's gain: its peak is the cascade's
// centre times the gain a 1 kHz tone of that level measures, its neighbours the cascade's
// next taps likewise. The peak's tolerance, 1e-3 of it, leaves room for what the path's
// high-passes (3 to 17 Hz) take from the first samples, 5e-4 of it; their phase and the
// driver's feedback tilt the neighbours by up to 1.4e-3 of the peak.
TEST (OPX7Model, AnImpulseLeavesThePathCentred32SamplesLater)
{
    const double height = 0.005;
    const size_t at = 100;

    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto engine = preparedEngine (rate, 1);
        const auto cascade = oversamplingCascade (*engine);
        const double gain = quietToneGain (rate, height);

        const auto out = run<double> (*engine, { impulse (1000, at, height) }, { 1000 });
        const auto peak = std::max_element (out[0].begin(), out[0].end(), [] (double a, double b)
                                            { return std::abs (a) < std::abs (b); });
        const double expectedPeak = height * gain * cascade.centre;

        EXPECT_EQ (peak - out[0].begin(), (long) at + OPX7Dsp::kLatency);
        EXPECT_NEAR (*peak, expectedPeak, 1e-3 * expectedPeak);
        EXPECT_NEAR (peak[-1], height * gain * cascade.neighbour, 2e-3 * expectedPeak);
        EXPECT_NEAR (peak[1], height * gain * cascade.neighbour, 2e-3 * expectedPeak);
    }
}

TEST (OPX7Model, PowerOffIsTheInputDelayedBy32Samples)
{
    auto engine = preparedEngine (44100.0, 2);
    engine->parameterChanged (OPX7Parameters::power, 0.0f);
    EXPECT_FALSE (engine->powerOn.load());

    // The power slot glides over 50 ms; after 3 s its weight is far below a double's resolution.
    run<double> (*engine, { seededNoise (44100 * 3, 1, 0.5), seededNoise (44100 * 3, 2, 0.5) }, { 512 });

    const Channels input = { seededNoise (4096, 3, 0.9), seededNoise (4096, 4, 0.9) };
    const auto out = run<double> (*engine, input, { 512 });

    for (size_t c = 0; c < 2; ++c)
        for (size_t t = 32; t < 4096; ++t)
            ASSERT_EQ (out[c][t], input[c][t - 32]) << "channel " << c << " t " << t;

    EXPECT_EQ (engine->getMeterValue (0), 0.0);
    EXPECT_EQ (engine->getHostMeterValue (0), 0.0);
}

namespace
{
Channels tone (double rate, double seconds, double frequency, double amplitude, int channels = 2)
{
    std::vector<double> samples ((size_t) (rate * seconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * std::sin (2.0 * 3.141592653589793 * frequency * (double) i / rate);
    return Channels ((size_t) channels, samples);
}

struct Leveled
{
    double cell, hostMeter, outputPeak;
};

Leveled levelTone (float peakReduction, float mode, double amplitude = 0.5)
{
    auto engine = preparedEngine (44100.0, 2);
    engine->parameterChanged (OPX7Parameters::gain, 0.5f);
    engine->parameterChanged (OPX7Parameters::peakReduction, peakReduction);
    engine->parameterChanged (OPX7Parameters::mode, mode);
    const auto out = run<double> (*engine, tone (44100.0, 2.0, 440.0, amplitude), { 512 });

    double peak = 0.0;
    for (size_t t = out[0].size() / 2; t < out[0].size(); ++t)
        peak = std::max (peak, std::abs (out[0][t]));

    return { engine->state.sidechain.cellConductance, engine->getHostMeterValue (0), peak };
}
} // namespace

TEST (OPX7Model, MorePeakReductionLevelsHarder)
{
    const Leveled none = levelTone (0.0f, 0.0f);
    const Leveled some = levelTone (0.5f, 0.0f);
    const Leveled lots = levelTone (1.0f, 0.0f);

    EXPECT_LT (none.cell, 1e-12);
    EXPECT_EQ (none.hostMeter, 0.0);
    EXPECT_GT (some.cell, 1e-6);
    EXPECT_GT (lots.cell, some.cell);
    EXPECT_LT (lots.cell, 0.006) << "the panel's light is at most about 5.9 mS";
    EXPECT_GT (some.hostMeter, 0.1);
    EXPECT_GT (lots.hostMeter, some.hostMeter);
    EXPECT_LT (lots.hostMeter, 1.0);
    EXPECT_LT (some.outputPeak, none.outputPeak * 0.8);
    EXPECT_LT (lots.outputPeak, some.outputPeak * 0.5);

    // Limit puts 2.7 kΩ in series with the cell: more reduction for the same signal.
    const Leveled limited = levelTone (0.5f, 1.0f);
    EXPECT_GT (limited.hostMeter, some.hostMeter);
}

TEST (OPX7Model, TheHostMeterAtRestReadsTheLimitResistor)
{
    for (float mode : { 0.0f, 1.0f })
    {
        auto engine = preparedEngine (44100.0, 2);
        engine->parameterChanged (OPX7Parameters::mode, mode);
        run<double> (*engine, silence (2, 44100), { 512 }); // the 50 ms glide of the resistor
        EXPECT_NEAR (engine->getHostMeterValue (0), mode > 0.5f ? 0.0191 : 0.0, 1e-4) << mode;
        EXPECT_NEAR (engine->state.attenuatorGain, mode > 0.5f ? 0.4134 : OPX7Dsp::kIdleAttenuatorGain, 1e-4);
    }
}

TEST (OPX7Model, FloatIsTheRoundedDoubleAndBothShareState)
{
    // Float-exact input, so both precisions feed the model the same numbers.
    Channels input = { seededNoise (3000, 5, 0.8), seededNoise (3000, 6, 0.8) };
    for (auto& channel : input)
        for (auto& s : channel)
            s = (double) (float) s;

    auto doubles = preparedEngine (44100.0, 2);
    auto floats = preparedEngine (44100.0, 2);
    auto mixed = preparedEngine (44100.0, 2);
    for (auto* e : { doubles.get(), floats.get(), mixed.get() })
        e->parameterChanged (OPX7Parameters::peakReduction, 0.7f);

    const auto d = run<double> (*doubles, input, { 256 });
    const auto f = run<float> (*floats, input, { 256 });

    Channels firstHalf, secondHalf;
    for (const auto& channel : input)
    {
        firstHalf.emplace_back (channel.begin(), channel.begin() + 1500);
        secondHalf.emplace_back (channel.begin() + 1500, channel.end());
    }
    const auto m1 = run<float> (*mixed, firstHalf, { 256 });
    const auto m2 = run<double> (*mixed, secondHalf, { 256 });

    for (size_t c = 0; c < 2; ++c)
        for (size_t t = 0; t < 3000; ++t)
        {
            ASSERT_EQ (f[c][t], (float) d[c][t]) << t;
            ASSERT_EQ (t < 1500 ? (double) m1[c][t] : m2[c][t - 1500], t < 1500 ? (double) (float) d[c][t] : d[c][t]) << t;
        }

    EXPECT_EQ (stateOf (*floats, 2), stateOf (*doubles, 2));
    EXPECT_EQ (stateOf (*mixed, 2), stateOf (*doubles, 2));
}

TEST (OPX7Model, OutputDoesNotDependOnHowTheHostSplitsBlocks)
{
    const Channels input = { seededNoise (5000, 7, 0.7), seededNoise (5000, 8, 0.7) };
    const std::vector<std::vector<int>> splits = { { 5000 }, { 1 }, { 1, 7, 64, 333 }, { 0, 64 } };
    std::vector<std::vector<double>> reference;

    for (const auto& split : splits)
    {
        auto engine = preparedEngine (48000.0, 2);
        engine->parameterChanged (OPX7Parameters::peakReduction, 0.8f);
        const auto out = run<double> (*engine, input, split);

        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ (out, reference) << "split starting " << split[0];
    }
}

TEST (OPX7Model, PreparingAgainMatchesAFreshEngine)
{
    const Channels input = { seededNoise (2000, 9, 0.9) };
    auto used = preparedEngine (96000.0, 1);
    run<double> (*used, input, { 128 });
    used->prepareToPlay (96000.0, 512, 1, 1);

    auto fresh = preparedEngine (96000.0, 1);
    EXPECT_EQ (run<double> (*used, input, { 128 }), run<double> (*fresh, input, { 128 }));
}

// With no channels the sidechain and both meters still run, exactly as behind channels of
// silence: switched to Limit, the host meter follows the limit resistor's glide in both.
TEST (OPX7Model, ZeroChannelsRunTheSidechainAndMetersAsSilenceWould)
{
    OPX7Dsp none (nullptr);
    none.prepareToPlay (48000.0, 512, 0, 0);
    auto silent = preparedEngine (48000.0, 2);

    for (OPX7Dsp* e : { &none, silent.get() })
        e->parameterChanged (OPX7Parameters::mode, 1.0f);

    none.processDouble (4800, nullptr, nullptr);
    run<double> (*silent, silence (2, 4800), { 4800 });

    EXPECT_EQ (none.getHostMeterValue (0), silent->getHostMeterValue (0));
    EXPECT_EQ (none.meterValue.load(), silent->meterValue.load());
    EXPECT_EQ (none.state.attenuatorGain, silent->state.attenuatorGain);
    EXPECT_EQ (none.state.sidechain.pentodeCathodeVoltage, silent->state.sidechain.pentodeCathodeVoltage);
    EXPECT_EQ (none.state.sidechain.sidechainCathodeVoltage, silent->state.sidechain.sidechainCathodeVoltage);

    // Two 50 ms time constants into the limit resistor's glide, with the cell dark: the
    // reading is the network's gain there against its gain at rest.
    const double limitR = 2700.0 * (1.0 - std::exp (-2.0));
    const double dark = QLM::OPX7Circuit::darkConductance + silent->state.sidechain.cellConductance;
    const double reduction = 1.0 - AttenuatorNetwork (dark, limitR).gain / AttenuatorNetwork (dark, 0.0).gain;
    EXPECT_NEAR (silent->getHostMeterValue (0), reduction, 1e-6);
    EXPECT_GT (reduction, 0.01);
}

TEST (OPX7Model, NonFiniteInputIsSilencedAndTheModelRecovers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    for (int burstChannels : { 1, 2 })
    {
        Channels clean = { seededNoise (6000, 10, 0.5), seededNoise (6000, 11, 0.5) };
        Channels dirty = clean;

        for (size_t t = 1000; t < 1300; ++t)
            for (int c = 0; c < burstChannels; ++c)
            {
                dirty[(size_t) c][t] = (t % 3 == 0) ? nan : (t % 3 == 1 ? inf : -inf);
                clean[(size_t) c][t] = 0.0;
            }

        auto a = preparedEngine (44100.0, 2);
        auto b = preparedEngine (44100.0, 2);
        for (auto* e : { a.get(), b.get() })
            e->parameterChanged (OPX7Parameters::peakReduction, 0.6f);

        const auto out = run<double> (*a, dirty, { 512 });
        EXPECT_EQ (out, run<double> (*b, clean, { 512 })) << burstChannels << " channels";
        EXPECT_TRUE (std::isfinite (a->getMeterValue (0)));
    }
}

TEST (OPX7Model, ExtremeSignalsStayFinite)
{
    const size_t length = 44100;
    std::vector<double> square (length), dc (length, 1.0), loud (length), louder (length), absurd (length);
    for (size_t t = 0; t < length; ++t)
    {
        square[t] = (t / 50) % 2 == 0 ? 1.0 : -1.0;
        loud[t] = 100.0 * std::sin ((double) t * 0.05); // +40 dBFS
        louder[t] = 1000.0 * std::sin ((double) t * 0.05); // +60 dBFS
        absurd[t] = square[t] * 1.0e30;
    }

    for (const auto* signal : { &square, &dc, &loud, &louder, &absurd })
    {
        auto engine = preparedEngine (44100.0, 2);
        engine->parameterChanged (OPX7Parameters::gain, 1.0f);
        engine->parameterChanged (OPX7Parameters::peakReduction, 1.0f);
        const auto out = run<double> (*engine, { *signal, *signal }, { 512 });

        for (const auto& channel : out)
            for (double s : channel)
                ASSERT_TRUE (std::isfinite (s) && std::abs (s) < 1000.0) << s;

        // And back to rest: silence afterwards fades out.
        const auto after = run<double> (*engine, silence (2, 44100 * 2), { 512 });
        EXPECT_LT (std::abs (after[0].back()), 0.05);
        EXPECT_TRUE (std::isfinite (engine->getMeterValue (0)));
    }
}

// A floating-point host can pass any finite sample, from a broken plug-in upstream say. One
// such sample in a -20 dBFS tone, at the default settings and with Peak Reduction fully up,
// in each kernel: 2 s later the output is within 1 dB of the undisturbed tone's (RMS over
// 50 ms). A sample of +80 dBFS used to mute it for about 4 s, and 1e30 for a minute and a
// half: the input transformer's coupling kept a share of it, which held the core's flux in
// saturation; the largest doubles left the tube stages NaN for good.
TEST (OPX7Model, ASingleSampleOfAnyFiniteSizeIsForgottenWithinTheRelease)
{
    const auto kernels = runnableKernels (false);

    const double spikes[] = { 10.0, 100.0, 1000.0, 1.0e4, 1.0e30, std::numeric_limits<float>::max(), std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest() };
    const double after = 2.0, window = 0.05, at = 0.25;

    const auto rms = [] (const std::vector<double>& x, size_t from, size_t length)
    {
        double sum = 0.0;
        for (size_t t = from; t < from + length; ++t)
            sum += x[t] * x[t];
        return std::sqrt (sum / (double) length);
    };

    for (const auto kernel : kernels)
        for (double rate : { 44100.0, 48000.0 })
            for (float peakReduction : { 0.0f, 1.0f })
            {
                const auto input = tone (rate, at + after + window + 0.01, 1000.0, 0.1, 1);
                const auto spikeAt = (size_t) (at * rate);
                const auto from = spikeAt + (size_t) (after * rate);
                const auto length = (size_t) (window * rate);

                auto undisturbed = preparedEngine (rate, 1);
                undisturbed->kernel = kernel;
                undisturbed->parameterChanged (OPX7Parameters::peakReduction, peakReduction);
                const double expected = rms (run<double> (*undisturbed, input, { 512 })[0], from, length);

                for (double spike : spikes)
                {
                    auto disturbed = input;
                    disturbed[0][spikeAt] = spike;

                    auto engine = preparedEngine (rate, 1);
                    engine->kernel = kernel;
                    engine->parameterChanged (OPX7Parameters::peakReduction, peakReduction);
                    const auto out = run<double> (*engine, disturbed, { 512 });
                    const double db = 20.0 * std::log10 (rms (out[0], from, length) / expected);

                    EXPECT_LT (std::abs (db), 1.0) << OPX7Dsp::nameOf (kernel) << " kernel, " << rate << " Hz, Peak Reduction " << peakReduction << ", a sample of " << spike << ": " << db << " dB 2 s later";
                    for (double s : out[0])
                        ASSERT_TRUE (std::isfinite (s)) << rate << " Hz, a sample of " << spike;
                }
            }
}

// A whole signal far beyond the bounded drive, in a float host: the model hears it as the
// bound, so its output must be the output of any other signal beyond the bound, in every
// kernel, mono and as a pair, with the power switch never touched and after it was turned
// off and on (the cross-fade then ends on its target, 1.4 s later, not never). A +400 dBFS
// sine came out as zeros: the cross-fade (o − dry)·power + dry cancelled against the huge
// dry copy.
TEST (OPX7Model, ASignalFarBeyondTheBoundGivesTheBoundedDrivesOutput)
{
    const double rate = 48000.0;

    for (const auto kernel : runnableKernels (false))
        for (int channels : { 1, 2 })
            for (bool switched : { false, true })
            {
                std::vector<Channels> outputs;

                // First the bounded drive itself, held by a square wave at twice the bound (so
                // its dry copy is small); then sines so large that every sample but the zeros
                // is beyond the bound too.
                for (double amplitude : { 0.0, 1.0e20, 1.0e30, (double) std::numeric_limits<float>::max() })
                {
                    auto engine = preparedEngine (rate, channels);
                    engine->kernel = kernel;
                    auto input = tone (rate, 2.0, 1000.0, amplitude, channels);

                    if (amplitude == 0.0)
                    {
                        const auto sine = tone (rate, 2.0, 1000.0, 1.0, channels);
                        for (size_t c = 0; c < input.size(); ++c)
                            for (size_t t = 0; t < input[c].size(); ++t)
                                input[c][t] = sine[c][t] == 0.0 ? 0.0 : std::copysign (2.0 * QLM::OPX7Circuit::maxInputDrive, sine[c][t]);
                    }

                    if (switched)
                    {
                        Channels before;
                        for (const auto& channel : input)
                            before.emplace_back (channel.begin(), channel.begin() + (long) (0.2 * rate));

                        engine->parameterChanged (OPX7Parameters::power, 0.0f);
                        run<double> (*engine, before, { 512 });
                        engine->parameterChanged (OPX7Parameters::power, 1.0f);
                    }

                    outputs.push_back (run<double> (*engine, input, { 512 }));
                }

                // Once the cross-fade back (50 ms) has reached its end, every sample the same.
                const size_t from = switched ? (size_t) (1.5 * rate) : 0;
                for (size_t k = 1; k < outputs.size(); ++k)
                    for (int c = 0; c < channels; ++c)
                        for (size_t t = from; t < outputs[0][(size_t) c].size(); ++t)
                        {
                            ASSERT_TRUE (std::isfinite (outputs[0][(size_t) c][t]) && std::abs (outputs[0][(size_t) c][t]) < 1000.0);
                            ASSERT_EQ (outputs[k][(size_t) c][t], outputs[0][(size_t) c][t])
                                << OPX7Dsp::nameOf (kernel) << " kernel, " << channels << " channel(s), " << (switched ? "power switched off and on, " : "") << "input " << k << ", sample " << t;
                        }
            }
}

TEST (OPX7Model, BypassHoldsTheModelAndContinuesTheDryPath)
{
    const Channels input = { seededNoise (700, 12, 0.6) };
    auto slice = [&] (size_t from, size_t to)
    { return Channels{ { input[0].begin() + (long) from, input[0].begin() + (long) to } }; };

    auto bypassing = preparedEngine (44100.0, 1);
    auto continuous = preparedEngine (44100.0, 1);

    const auto before = run<double> (*bypassing, slice (0, 300), { 100 });
    const auto bypassed = run<double> (*bypassing, slice (300, 332), { 32 }, true);
    const auto after = run<double> (*bypassing, slice (332, 700), { 100 });

    // The dry path is sample-exact across the switch.
    for (size_t t = 0; t < 32; ++t)
        ASSERT_EQ (bypassed[0][t], input[0][268 + t]);

    // The model resumes where it stopped: like an engine that never saw the bypassed samples,
    // up to the rounding of the power cross-fade, which mixes in the dry copy.
    run<double> (*continuous, slice (0, 300), { 100 });
    const auto expected = run<double> (*continuous, slice (332, 700), { 100 });

    for (size_t t = 32; t < after[0].size(); ++t)
        ASSERT_NEAR (after[0][t], expected[0][t], 1e-12) << t;
}
