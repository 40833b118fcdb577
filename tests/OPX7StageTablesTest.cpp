/*
 * Holds the lookup tables of the engine's tube stages to three independent references: published
 * curve rows, the fitted operating point and, for the pentode, its own equation. A shared list
 * pairs each table with its curve, and most tests loop over that list so that one set of checks
 * covers rising and falling curves alike. The plain lookup() is tested first against the stored
 * entries, then serves as the yardstick for the scalar lookupStepped(), which in turn is the
 * yardstick for the two-lane version. The last test covers the bit pattern of the highest table
 * position.
 */
#include <OPX7Dsp.h>
#include <OPX7StageTables.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace QLM;

namespace
{
// Keeps a function instead of a table reference, so building the list below at static
// initialisation does not call OPX7StageTables::get(); the tables are fetched inside a running
// test.
struct TableCase
{
    const char* name;
    const StageTable& (*table)();
    const OPX7Circuit::PublishedCurve& curve;
};

const auto& tables() { return OPX7StageTables::get(); }

const TableCase cases[] = {
    { "sidechain triode", []() -> const StageTable&
      { return tables().OPX7SCTRIODE; },
      OPX7Circuit::sidechainTriodeCurve },
    { "sidechain pentode", []() -> const StageTable&
      { return tables().OPX7SCPENTODE; },
      OPX7Circuit::sidechainPentodeCurve },
    { "audio triode 1", []() -> const StageTable&
      { return tables().OPX7AUDIOTRIODE1; },
      OPX7Circuit::audioTriode1Curve },
    { "audio triode 2", []() -> const StageTable&
      { return tables().OPX7AUDIOTRIODE2; },
      OPX7Circuit::audioTriode2Curve },
    { "driver", []() -> const StageTable&
      { return tables().OPX7AUDIODRIVERWCF; },
      OPX7Circuit::driverCurve },
};

// Rounds to four decimals, halves away from zero: 102.61149 becomes 102.6115. The 1e-9 tolerance
// where it is used then only absorbs floating-point noise, so a row must match in every printed
// digit.
double roundedTo4 (double v)
{
    return std::round (v * 1.0e4) / 1.0e4;
}
} // namespace

TEST (OPX7StageTables, AgreeWithEveryPublishedRowAndAreStrictlyMonotonic)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& t = c.table();
        // The two end entries are known to more digits than the rows: 5e-11 is half a unit in the
        // tenth decimal.
        EXPECT_NEAR (t.values[0], c.curve.first, 5e-11);
        EXPECT_NEAR (t.values[2047], c.curve.last, 5e-11);

        for (int k = 0; k <= 16; ++k)
        {
            // Rows are 128 entries apart, but the seventeenth would be entry 2048, one past the
            // end, so it stands for the last entry, 2047.
            const int i = k == 16 ? 2047 : 128 * k;
            EXPECT_NEAR (roundedTo4 (t.values[i]), c.curve.rows[k], 1e-9) << "entry " << i << " = " << t.values[i];
        }

        int violations = 0;
        // The comparison is negated rather than reversed, so equal neighbours and NaN entries
        // count as violations too.
        for (int i = 1; i < 2048; ++i)
            violations += c.curve.rising ? ! (t.values[i] > t.values[i - 1]) : ! (t.values[i] < t.values[i - 1]);
        EXPECT_EQ (violations, 0);
    }
}

TEST (OPX7StageTables, PassThroughTheOperatingPointTheyAreFittedThrough)
{
    namespace fitted = OPX7Circuit::fittedRest;
    const auto& t = tables();
    const double driver = fitted::driverVoltage;
    // The resting driver voltage is a fixed point of the driver's curve: looking it up must return
    // the same voltage.
    EXPECT_NEAR (lookup (t.OPX7AUDIODRIVERWCF, driver), driver, 1e-10);

    const double cathode = fitted::sidechainCathodeVoltage;
    // The triode is driven by the negated cathode voltage, and the plate voltage it gives must
    // equal the supply less the drop computed from that same cathode voltage.
    EXPECT_NEAR (lookup (t.OPX7SCTRIODE, -cathode), OPX7Circuit::supplyVoltage - OPX7Circuit::sidechainCathodeLoad * cathode, 1e-10);

    // The interstage high-passes at rest hold −b0 times the plate voltages behind them.
    OPX7Dsp engine (nullptr);
    engine.prepareToPlay (fitted::internalRate / 4.0, 64, 1, 1);
    // b0 depends on the rate the filters run at, so the fitted states can only be compared once
    // oversampling has brought the quarter rate back to exactly the internal rate.
    ASSERT_EQ (engine.design.oversampler.factor * engine.sampleRate, fitted::internalRate);
    EXPECT_NEAR (engine.design.tubes.interstageHighPassA.b0 * lookup (t.OPX7AUDIOTRIODE1, 0.0), -fitted::interstageHighPassAState, 1e-10);
    EXPECT_NEAR (engine.design.tubes.interstageHighPassB.b0 * (lookup (t.OPX7AUDIOTRIODE2, 0.0) - driver), -fitted::interstageHighPassBState, 1e-10);
    EXPECT_NEAR (lookup (t.OPX7AUDIOTRIODE1, 0.0), 102.611, 5e-4);
    EXPECT_NEAR (lookup (t.OPX7AUDIOTRIODE2, 0.0), 123.781, 5e-4);
}

TEST (OPX7StageTables, LookupsClampAtBothEndsAndSurviveNonFiniteInput)
{
    const double inf = std::numeric_limits<double>::infinity();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& t = c.table();
        // A lookup's position is x · scale + offset, running from 0 to 1 across the table. With
        // the pentode's 0.025 and 0.5, the ends are −20 V and +20 V.
        const double low = c.curve.rising ? 0.0 : -0.5 / t.scale;
        const double high = (1.0 - t.offset) / t.scale;

        EXPECT_EQ (lookup (t, low - 1.0), t.values[0]);
        EXPECT_EQ (lookup (t, -1.0e300), t.values[0]);
        EXPECT_EQ (lookup (t, -inf), t.values[0]);
        EXPECT_EQ (lookup (t, high + 1.0), t.values[2047]);
        EXPECT_EQ (lookup (t, inf), t.values[2047]);
        // NaN must end at the first entry, since converting it to an integer index would be
        // undefined.
        EXPECT_EQ (lookup (t, std::nan ("")), t.values[0]);

        // Between entries: linear interpolation.
        const double x = (100.25 / 2047.0 - t.offset) / t.scale;
        EXPECT_NEAR (lookup (t, x), t.values[100] + 0.25 * (t.values[101] - t.values[100]), 1e-9);
    }
}

TEST (OPX7StageTables, PentodeIsTheExactEquation)
{
    // Entry 1024 belongs to x = (1024/2047 − 0.5)/0.025 ≈ 0.0097704 V.
    EXPECT_NEAR (sidechainPentodePlateVoltage ((1024.0 / 2047.0 - 0.5) / 0.025), 10.3746173359, 5e-11);
    EXPECT_NEAR (tables().OPX7SCPENTODE.values[1024], 10.3746173359, 5e-11);

    // Every entry solves Vp = 275 − c·ln(1 + exp(a + b·x))^1.24·atan(Vp/17.9).
    for (int i : { 0, 333, 744, 1024, 1500, 2047 })
    {
        const double x = ((double) i / 2047.0 - 0.5) / 0.025;
        const double Vp = tables().OPX7SCPENTODE.values[i];
        // Vp stands on both sides, so the stored value is put back into the right-hand side and
        // must reproduce itself; no solver is needed. log1p keeps the digits of the tiny
        // exponential at entry 0, where the exponent is about −10.9.
        const double rhs = 275.0 - 64.89765252466674 * std::pow (std::log1p (std::exp (5.207707812029756 + 0.8071693181814863 * x)), 1.24) * std::atan (Vp / 17.9);
        EXPECT_NEAR (Vp, rhs, 1e-10) << i;
    }
}

TEST (OPX7StageTables, TheEngineLookupAgreesWithTheLiteralOne)
{
    const double inf = std::numeric_limits<double>::infinity();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& t = c.table();
        const double low = c.curve.rising ? 0.0 : -0.5 / t.scale;
        const double high = (1.0 - t.offset) / t.scale;
        double largest = 0.0;

        // 20470 steps make ten points per table interval, and the extra 100 at either end carry
        // the sweep beyond the clamps.
        for (int i = -100; i <= 20570; ++i)
        {
            const double x = low + (high - low) * i / 20470.0;
            largest = std::max (largest, std::abs (lookupStepped (t, x) - lookup (t, x)));
        }

        EXPECT_LT (largest, 1e-10);
        EXPECT_EQ (lookupStepped (t, std::nan ("")), t.values[0]);
        EXPECT_EQ (lookupStepped (t, -inf), t.values[0]);
        EXPECT_EQ (lookupStepped (t, inf), t.values[2047]);
    }
}

#if defined(__SSE2__)
TEST (OPX7StageTables, TheStereoPairLookupGivesEachLaneTheScalarBits)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan ("");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& t = c.table();
        const double span = 1.2 / t.scale;

        // Lanes far apart, at the ends, beyond them and not numbers, in both orders.
        std::vector<double> inputs{ nan, -inf, inf, 0.0, -1e300, 1e300, -0.0 };
        for (int i = -60; i <= 60; ++i)
            inputs.push_back (span * i / 53.0);

        // There are 128 inputs, and 7 shares no factor with 128, so the first partner index visits
        // every input once: 0 goes with 3, 1 with 10.
        for (std::size_t i = 0; i < inputs.size(); ++i)
            for (const double right : { inputs[(i * 7 + 3) % inputs.size()], nan, inf, -inputs[i] })
            {
                const double left = inputs[i];
                double lanes[2];
                // _mm_set_pd takes the high lane first, so left is stored to lanes[0].
                _mm_storeu_pd (lanes, lookupStepped (t, _mm_set_pd (right, left)));
                EXPECT_EQ (lanes[0], lookupStepped (t, left)) << left << " beside " << right;
                EXPECT_EQ (lanes[1], lookupStepped (t, right)) << right << " beside " << left;
            }
    }
}
#endif

TEST (OPX7StageTables, TheLastPositionsBitsAreItsOwn)
{
    // The sidechain's clamp compares a position's bits with these: they must be the double's.
    for (const std::uint64_t n : { 1ull, 2ull, 3ull, 2047ull, 2048ull, (1ull << 53) - 1 })
    {
        // Each of these integers converts exactly; the largest, 2^53 − 1, fills all 53 significant
        // bits, while 1 leaves the fraction field empty.
        const double d = (double) n;
        std::uint64_t bits;
        std::memcpy (&bits, &d, sizeof bits);
        EXPECT_EQ (wholeDoubleBits (n), bits) << n;
    }

    const double last = StageTable::kLastPosition;
    std::uint64_t bits;
    std::memcpy (&bits, &last, sizeof bits);
    EXPECT_EQ (StageTable::kLastPositionBits, bits);
}
