#include <OPX7Dsp.h>
#include <OPX7Filters.h>
#include <OPX7Sidechain.h>
#include <OPX7Steps.h>

#include "fixtures/AttenuatorNetwork.h"
#include "fixtures/EngineRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using QLM::OPX7Dsp;
namespace OPX7Parameters = QLM::OPX7Parameters;
namespace Filters = QLM::OPX7Filters;
namespace Steps = QLM::OPX7Steps;

namespace
{
/** Relative closeness that also holds for values near 1e300 and at exactly 0. */
::testing::AssertionResult closeTo (double actual, double expected, double relative)
{
    if (std::abs (actual - expected) <= relative * std::max (1.0, std::abs (expected)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " instead of " << expected;
}

// The transformer as the engine runs it at 44.1 kHz: its 0.53 Hz corner designed at the
// internal rate, the input side's flux gain, the flux leaking over 1 s.
constexpr double rate = 44100.0;
constexpr double fluxGain = 48.3412769135275;
const double leak = 1.0 - std::exp (-1.0 / rate);
const auto highPass = Filters::highPass (0.53, 4.0 * rate, 0.995 * 2.0 * rate);

/** One transformer step from flux and state, which it advances. */
double transformerStep (double x, double& flux, double& state, double gain = fluxGain)
{
    Steps::TransformerState s{ flux, state };
    const double y = Steps::transformer (x, s, { highPass, gain, 1.0 / rate, leak });
    flux = s.flux;
    state = s.highPassState;
    return y;
}
} // namespace

// One step from a given flux s and high-pass state h, against the transformer's equations
// written out: y = b0·(1 − s⁸)·x + h, h ← b1·(1 − s⁸)·x − a1·y,
// s ← clamp(s + y·gain/fs − s·(1 − e^(−1/fs)), −1, 1).
TEST (OPX7Transformer, OneStepFollowsItsEquations)
{
    const double b0 = highPass.b0, b1 = highPass.b1, a1 = highPass.a1;
    const double huge = 1.0e300;

    struct Case
    {
        const char* what;
        double x, flux, state;
        double y, nextFlux, nextState;
    };

    const auto oneStep = [&] (const char* what, double x, double flux, double state, double coupling) -> Case
    {
        const double y = b0 * coupling * x + state;
        return { what, x, flux, state, y, flux + y * fluxGain / rate - flux * leak, b1 * coupling * x - a1 * y };
    };

    const auto stopped = [] (Case c, double at)
    {
        c.nextFlux = at;
        return c;
    };

    const Case cases[] = {
        oneStep ("no flux: unity coupling through the high-pass", 0.3, 0.0, 0.0, 1.0),
        oneStep ("no flux, the high-pass's state adds", 0.3, 0.0, 0.01, 1.0),
        oneStep ("flux +0.5 couples 1 - 0.5^8", 0.3, 0.5, 0.0, 1.0 - 1.0 / 256.0),
        oneStep ("flux -0.5 couples alike", 0.3, -0.5, 0.0, 1.0 - 1.0 / 256.0),
        oneStep ("flux 0.9 couples 1 - 0.9^8", -0.7, 0.9, 0.002, 1.0 - 0.43046721),
        oneStep ("a saturated core passes only the high-pass's state", 0.3, 1.0, 0.02, 0.0),
        oneStep ("saturated the other way", -0.3, -1.0, -0.02, 0.0),
        // Pushed past full flux, the core stops at ±1.
        stopped (oneStep ("clamped at +1", 1000.0, 0.75, 0.0, 1.0 - 6561.0 / 65536.0), 1.0),
        stopped (oneStep ("clamped at -1", -1000.0, -0.75, 0.0, 1.0 - 6561.0 / 65536.0), -1.0),
        // Huge inputs: finite results, the core saturated at once.
        { "huge input, no flux", huge, 0.0, 0.0, b0 * huge, 1.0, b1 * huge - a1 * b0 * huge },
        { "huge input, saturated core", huge, 1.0, 0.0, 0.0, 1.0 - leak, 0.0 },
        { "huge negative input, saturated core", -huge, -1.0, 0.0, 0.0, -1.0 + leak, 0.0 },
    };

    for (const auto& c : cases)
    {
        double flux = c.flux, state = c.state;
        const double y = transformerStep (c.x, flux, state);
        EXPECT_TRUE (std::isfinite (y) && std::isfinite (flux) && std::isfinite (state)) << c.what;
        EXPECT_TRUE (closeTo (y, c.y, 1e-14)) << c.what << ": output";
        EXPECT_TRUE (closeTo (flux, c.nextFlux, 1e-14)) << c.what << ": flux";
        EXPECT_TRUE (closeTo (state, c.nextState, 1e-14)) << c.what << ": high-pass state";
    }
}

TEST (OPX7Transformer, FluxLeaksOverASecondAndTheCornerHoldsDC)
{
    // Silence after a flux s: nothing passes, s·(1 − e^(−1/fs))ⁿ leaks, 1/e of it after 1 s.
    for (double start : { 0.8, -0.3 })
    {
        double flux = start, state = 0.0;
        for (int t = 0; t < (int) rate; ++t)
            ASSERT_EQ (transformerStep (0.0, flux, state), 0.0);
        EXPECT_TRUE (closeTo (flux, start / std::exp (1.0), 1e-11)) << start;
    }

    // With the flux held at zero, a step of DC is the high-pass's own step response,
    // b0·x·(−a1)ⁿ: unity at first, then the 0.53 Hz corner taking it away.
    double flux = 0.0, state = 0.0;
    for (int t = 0; t < 20000; ++t)
    {
        const double y = transformerStep (0.5, flux, state, 0.0);
        ASSERT_TRUE (closeTo (y, highPass.b0 * 0.5 * std::pow (-highPass.a1, t), 1e-11)) << t;
    }
    EXPECT_EQ (flux, 0.0);
}

// The engine finds the attenuator's ratio r (fed back to the sidechain) and its output gain
// G with one division; the network of resistors it stands for is the judge.
TEST (OPX7Attenuator, OneDivisionIsTheResistorNetwork)
{
    for (double sampleRate : { 44100.0, 96000.0 })
        for (float mode : { 0.0f, 1.0f })
        {
            auto engine = QLM::Test::preparedEngine (sampleRate, 2);
            engine->parameterChanged (OPX7Parameters::mode, mode);
            const double limitR = engine->smoothing.targetValues[OPX7Dsp::limitResistance];
            EXPECT_EQ (limitR, mode > 0.5f ? 2700.0 : 0.0);

            for (double cell : { 0.0, 1e-9, 1e-8, 1e-7, 3e-7, 1e-6, 1e-5, 1e-4, 3e-4, 1e-3, 3e-3, 5.9e-3 })
            {
                QLM::OPX7Sidechain sidechain (engine->state.sidechain, engine->design.sidechain, *engine->design.sidechainFold, engine->lightLaw);
                sidechain.s.cellConductance = cell;
                const double G = sidechain.step (0.0, 0.001, 1.0, limitR);

                // The cell moves in the step, before the attenuator sees it.
                const QLM::Test::AttenuatorNetwork network (QLM::OPX7Circuit::darkConductance + sidechain.s.cellConductance, limitR);

                SCOPED_TRACE (testing::Message() << sampleRate << " Hz, " << (mode > 0.5f ? "Limit" : "Compress") << ", cell " << cell << " S");
                EXPECT_NEAR (sidechain.s.attenuatorRatio, network.ratio, 1e-12 * network.ratio);
                EXPECT_NEAR (G, network.gain, 1e-12 * network.gain);
            }
        }

    // At rest (the cell dark, Compress) the network is the engine's idle gain.
    EXPECT_NEAR (QLM::Test::AttenuatorNetwork (QLM::OPX7Circuit::darkConductance, 0.0).gain, OPX7Dsp::kIdleAttenuatorGain, 1e-12);
}

// The sidechain's table positions skip the clamp when their bits say they are in range, so
// the bound those bits are tested against must be the last entry's: anything past it, or
// below +0, or not finite, must land on the table's ends exactly as the clamp puts it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace
{
/** The table position as the kernels built for FMA take it: their steps compile only into
    code built for their instruction sets, so the test calls it from such code too. */
__attribute__ ((target ("sse4.1"))) QLM::OPX7Sidechain::Position positionBuiltForSse41 (double p) noexcept
{
    return QLM::OPX7Sidechain::positionIn<true> (p);
}
} // namespace
#endif

TEST (OPX7Sidechain, TablePositionsLandInsideTheTable)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double justAbove = std::nextafter (2047.0, inf);
    const double justBelow = std::nextafter (2047.0, 0.0);

    for (double p : { 0.0, -0.0, -1e-300, -3.5, 1e-300, 0.75, 1024.5, justBelow, 2047.0, justAbove, 2048.0, 1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (testing::Message() << "position " << p);
        const double clamped = std::min (2047.0, std::max (0.0, p));
        const auto index = (std::int64_t) clamped;

        const auto plain = QLM::OPX7Sidechain::positionIn<false> (p);
        EXPECT_EQ (plain.index, index);
        EXPECT_EQ (plain.fraction, clamped - (double) index);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        if (__builtin_cpu_supports ("sse4.1"))
        {
            const auto fused = positionBuiltForSse41 (p);
            EXPECT_EQ (fused.index, index);
            EXPECT_EQ (fused.fraction, clamped - (double) index);
        }
#endif
    }
}
