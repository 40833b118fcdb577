// The static curve that opx7-render --curve measures, held to what the leveler must show.

#include "fixtures/DirectHost.h"

#include <Curve.h>

#include <algorithm>
#include <cmath>

namespace QLM::Test
{
namespace
{
/** Below this output level the tube stages and transformers are linear, so the output
    differs from the input only by the small-signal gain and the cell's reduction. */
constexpr double kLinearBelowDb = -10.0;

Render::CurveResult measure (const Render::CurveRequest& request)
{
    auto processor = Render::createProcessor();
    return Render::measureCurve (*processor, request);
}

/** The command's range on a coarser grid: the shape, measured quicker. */
Render::CurveRequest coarse (std::optional<double> peakReduction = {}, bool limit = false)
{
    Render::CurveRequest request;
    request.settings.controls.shown[OPX7Parameters::peakReduction] = peakReduction;
    request.settings.controls.shown[OPX7Parameters::mode] = limit ? 1.0 : 0.0;
    request.stepDb = 6.0;
    return request;
}

const Render::CurvePoint& pointAt (const Render::CurveResult& curve, double inputDb)
{
    static const Render::CurvePoint missing{ std::nan (""), std::nan (""), std::nan ("") };
    const auto found = std::find_if (curve.points.begin(), curve.points.end(), [inputDb] (const auto& p)
                                     { return std::abs (p.inputDb - inputDb) < 1e-9; });
    EXPECT_NE (found, curve.points.end()) << "no point at " << inputDb << " dBFS";
    return found != curve.points.end() ? *found : missing;
}

/** The chain's gain for a quiet tone at rest (no peak reduction) with the Gain knob at its default. */
double smallSignalGainDb()
{
    auto request = coarse();
    request.highestDb = request.lowestDb;
    const auto quiet = measure (request).points.front();
    return quiet.outputDb - quiet.inputDb;
}
} // namespace

TEST (StaticCurve, AtRestLiesOnTheUnityLineWithinTheSmallSignalGain)
{
    // Peak Reduction 0 levels nothing below full scale, and Gain 25 is about unity: the
    // output follows the input by the chain's small-signal gain until the tubes and
    // transformers saturate, which only ever bends it down.
    const auto curve = measure (coarse());
    const auto smallSignal = curve.points.front().outputDb - curve.points.front().inputDb;
    EXPECT_LT (std::abs (smallSignal), 0.25);

    for (const auto& point : curve.points)
    {
        SCOPED_TRACE (point.inputDb);
        EXPECT_LE (point.outputDb - point.inputDb, smallSignal + 1e-3);

        if (point.inputDb <= 0.0)
        {
            EXPECT_LT (point.gainReductionDb, 1e-3);
        }

        if (point.outputDb < kLinearBelowDb)
        {
            EXPECT_NEAR (point.outputDb - point.inputDb, smallSignal, 0.01);
        }
    }
}

TEST (StaticCurve, OutputAndGainReductionAgreeAtEverySetting)
{
    // Where the chain is nearly linear, output = input + small-signal gain − reduction: the
    // two columns come from the same settled tone and window, at the level the row names.
    // What is left (up to about 0.015 dB) is the cell's ripple within a cycle and the tubes' curvature.
    const auto smallSignal = smallSignalGainDb();

    struct Case
    {
        const char* name;
        std::optional<double> peakReduction;
        bool limit;
    };

    const Case cases[] = {
        { "Peak Reduction 45", 45.0, false },
        { "Peak Reduction 80", 80.0, false },
        { "Peak Reduction 100, Limit", 100.0, true },
        { "rest, Limit", {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto curve = measure (coarse (c.peakReduction, c.limit));

        for (const auto& point : curve.points)
        {
            if (point.outputDb < kLinearBelowDb)
            {
                EXPECT_NEAR (point.outputDb, point.inputDb + smallSignal - point.gainReductionDb, 0.03) << point.inputDb;
            }
        }
    }
}

TEST (StaticCurve, MorePeakReductionTakesMoreAtHighLevelsAndNothingFarBelow)
{
    const double knobs[] = { 45.0, 60.0, 80.0, 100.0 };
    std::vector<Render::CurveResult> curves;

    for (const auto knob : knobs)
        curves.push_back (measure (coarse (knob)));

    for (size_t k = 0; k < curves.size(); ++k)
    {
        SCOPED_TRACE ("Peak Reduction " + std::to_string (knobs[k]));
        const auto& points = curves[k].points;
        EXPECT_LT (points.front().gainReductionDb, 0.01) << "a quiet tone is not leveled";

        // A louder tone is never reduced less, and never comes out quieter.
        for (size_t i = 1; i < points.size(); ++i)
        {
            EXPECT_GE (points[i].gainReductionDb, points[i - 1].gainReductionDb - 1e-3) << points[i].inputDb;
            EXPECT_GT (points[i].outputDb, points[i - 1].outputDb) << points[i].inputDb;
        }

        if (k == 0)
            continue;

        for (const auto level : { -12.0, 0.0, 6.0 })
            EXPECT_GT (pointAt (curves[k], level).gainReductionDb, pointAt (curves[k - 1], level).gainReductionDb + 1.0) << level;
    }
}

TEST (StaticCurve, LimitReducesMoreThanCompressAboveTheKnee)
{
    // The limit resistor costs a fixed fraction of a dB even at rest, which the meter shows
    // as reduction; above the knee Limit's curve is flatter, so its reduction exceeds
    // Compress's by more than that at every level, and by several dB at the loud end.
    for (const auto knob : { 60.0, 80.0, 100.0 })
    {
        SCOPED_TRACE ("Peak Reduction " + std::to_string (knob));
        const auto compress = measure (coarse (knob, false));
        const auto limit = measure (coarse (knob, true));
        const auto atRest = limit.points.front().gainReductionDb - compress.points.front().gainReductionDb;
        EXPECT_NEAR (limit.points.front().outputDb, compress.points.front().outputDb - atRest, 0.01);

        std::vector<double> gaps;

        for (size_t i = 0; i < compress.points.size(); ++i)
        {
            if (compress.points[i].gainReductionDb < 1.0)
                continue;

            const auto gap = limit.points[i].gainReductionDb - compress.points[i].gainReductionDb;
            EXPECT_NEAR (compress.points[i].outputDb - limit.points[i].outputDb, gap, 0.03) << compress.points[i].inputDb;
            EXPECT_GT (gap, atRest + 0.05) << compress.points[i].inputDb;
            gaps.push_back (gap);
        }

        ASSERT_GE (gaps.size(), 3u);
        EXPECT_GT (*std::max_element (gaps.begin(), gaps.end()), atRest + 3.0);
    }
}

TEST (StaticCurve, EachLevelIsMeasuredFromRest)
{
    // A level measured after the others reads exactly as it does alone: nothing the cell
    // took from the quieter tones before it is left over.
    auto sweep = coarse (80.0, true);
    sweep.stepDb = 2.0;
    auto alone = sweep;
    alone.lowestDb = alone.highestDb = -20.0;

    const auto swept = pointAt (measure (sweep), -20.0);
    const auto single = measure (alone);
    ASSERT_EQ (single.points.size(), 1u);
    EXPECT_EQ (swept.outputDb, single.points[0].outputDb);
    EXPECT_EQ (swept.gainReductionDb, single.points[0].gainReductionDb);
}

TEST (StaticCurve, SettlesWhereAMinuteOfToneWouldTakeIt)
{
    // Just above the onset of leveling the cell creeps for tens of seconds, the slowest
    // case there is; a point there must still be near where a long tone ends up.
    auto settled = coarse (60.0);
    settled.lowestDb = -34.0;
    settled.highestDb = -26.0;
    settled.stepDb = 2.0;
    auto held = settled;
    held.minimumSeconds = held.maximumSeconds = 60.0;

    const auto quick = measure (settled);
    const auto slow = measure (held);
    ASSERT_EQ (quick.points.size(), slow.points.size());
    EXPECT_TRUE (quick.unsettledDb.empty());

    for (size_t i = 0; i < quick.points.size(); ++i)
    {
        SCOPED_TRACE (quick.points[i].inputDb);
        EXPECT_NEAR (quick.points[i].outputDb, slow.points[i].outputDb, 0.1);
        EXPECT_NEAR (quick.points[i].gainReductionDb, slow.points[i].gainReductionDb, 0.1);
    }

    EXPECT_LT (quick.toneSeconds, slow.toneSeconds / 3.0) << "most levels stop long before the limit";
}

TEST (StaticCurve, SaysWhichLevelsHadNotSettledInTime)
{
    // With one second allowed, the creeping level just above the onset has not settled; a
    // level far below it and one far above it have.
    auto request = coarse (60.0);
    request.lowestDb = -50.0;
    request.highestDb = -10.0;
    request.stepDb = 20.0;
    request.maximumSeconds = request.minimumSeconds;

    const auto curve = measure (request);
    EXPECT_EQ (curve.unsettledDb, std::vector<double>{ -30.0 });
}

TEST (StaticCurve, IsTheSameAtEveryRateBlockSizeAndPrecision)
{
    const auto reference = measure (coarse (70.0));

    struct Case
    {
        const char* name;
        double sampleRate;
        int blockSize;
        bool doublePrecision;
    };

    const Case cases[] = {
        { "44.1 kHz", 44100.0, 512, false },
        { "96 kHz, double", 96000.0, 512, true },
        { "192 kHz, blocks of 333", 192000.0, 333, false },
        { "48 kHz, blocks longer than the window", 48000.0, 20000, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto request = coarse (70.0);
        request.sampleRate = c.sampleRate;
        request.blockSize = c.blockSize;
        request.doublePrecision = c.doublePrecision;
        const auto curve = measure (request);
        ASSERT_EQ (curve.points.size(), reference.points.size());

        for (size_t i = 0; i < curve.points.size(); ++i)
        {
            EXPECT_NEAR (curve.points[i].outputDb, reference.points[i].outputDb, 0.02) << curve.points[i].inputDb;
            EXPECT_NEAR (curve.points[i].gainReductionDb, reference.points[i].gainReductionDb, 0.02) << curve.points[i].inputDb;
        }
    }
}

} // namespace QLM::Test
