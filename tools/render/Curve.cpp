/*
 * Measures how a processor's settled output level and gain reduction follow its input level, by
 * playing it a steady sine at one level after another. measureCurve() picks the sample precision
 * and hands over to measureAll(), which takes the levels from curveLevels() and has one LevelRun
 * play them in order. The processor is set up again before each level, so a level starts from
 * rest. A level that runs out of time keeps its last reading and is also listed as unsettled.
 * curveCsvText() turns the finished points into text.
 */
#include "Curve.h"

#include <cmath>
#include <optional>
#include <type_traits>

namespace QLM::Render
{
namespace
{
struct LevelResult
{
    CurvePoint point;
    // Stays false when the maximum ran out first; point then holds the last window played.
    bool settled = false;
    juce::int64 samplesPlayed = 0;
};

/** Plays one level after another through the processor, each from rest, in `Sample`
    precision; the block buffer is allocated once, for every level. */
template <typename Sample>
struct LevelRun
{
    LevelRun (BaseProcessor& processorIn, const CurveRequest& requestIn)
        : processor (processorIn)
        , request (requestIn)
        , block (1, requestIn.blockSize)
        , window (std::max<juce::int64> (1, std::llround (requestIn.windowSeconds * requestIn.sampleRate)))
        , minimum (std::llround (requestIn.minimumSeconds * requestIn.sampleRate))
        , maximum (std::max (window, (juce::int64) std::llround (requestIn.maximumSeconds * requestIn.sampleRate)))
    {
    }

    // Plays whole windows until two in a row agree. With the defaults at 48 kHz a window is 12000
    // samples and the minimum 48000, so the earliest stop is after the fourth window, compared
    // with the third. The maximum is tested only between windows, so the last one may run past it.
    LevelResult measure (double rmsDb)
    {
        prepareAsHost (processor, 1, request.sampleRate, request.blockSize, std::is_same_v<Sample, double>);
        applySettings (processor, request.settings);
        startPlayback (processor, std::is_same_v<Sample, double>);

        // A sine's peak is the square root of 2 times its RMS: 0 dB RMS peaks at about 1.414,
        // above full scale.
        const double amplitude = std::sqrt (2.0) * std::pow (10.0, rmsDb / 20.0);
        const double radiansPerSample = 2.0 * juce::MathConstants<double>::pi * kCurveToneHz / request.sampleRate;
        juce::MidiBuffer noMidi;

        LevelResult result;
        auto& point = result.point;
        point.inputDb = rmsDb;
        std::optional<CurvePoint> previous;
        // A reference, so the count of samples played is right at either return.
        auto& position = result.samplesPlayed;

        while (position < maximum)
        {
            double sumOfSquares = 0.0, reductionSum = 0.0;
            const auto windowEnd = position + window;

            // Blocks end at the window's edge, so each window holds exactly its own samples.
            while (position < windowEnd)
            {
                const auto numSamples = (int) std::min<juce::int64> (request.blockSize, windowEnd - position);
                // Shrinks without reallocating: a 12000-sample window in blocks of 512 is 23 full
                // blocks and one of 224.
                block.setSize (1, numSamples, false, false, true);
                auto* samples = block.getWritePointer (0);

                // The phase from the sample index, so no rounding accumulates along the tone.
                for (int i = 0; i < numSamples; ++i)
                    samples[i] = (Sample) (amplitude * std::sin (radiansPerSample * (double) (position + i)));

                // In place, as a host does: the block now holds the output.
                processor.processBlock (block, noMidi);

                for (int i = 0; i < numSamples; ++i)
                    sumOfSquares += (double) samples[i] * (double) samples[i];

                // Weighted by its block's length: the block cut short at the window's edge
                // speaks for fewer samples.
                const auto meter = processor.dsp != nullptr ? processor.dsp->getHostMeterValue (0) : 0.0;
                reductionSum += gainReductionDb (meter) * numSamples;
                position += numSamples;
            }

            point.outputDb = toDb (std::sqrt (sumOfSquares / (double) window));
            point.gainReductionDb = reductionSum / (double) window;

            if (position >= minimum && previous.has_value() && agrees (*previous, point))
            {
                result.settled = true;
                return result;
            }

            previous = point;
        }

        return result;
    }

    // Both values must hold still, since either can still be moving when the other has stopped.
    bool agrees (const CurvePoint& a, const CurvePoint& b) const
    {
        // A muted output (minus infinity both times) has settled too.
        const auto close = [this] (double x, double y)
        { return x == y || std::abs (x - y) <= request.settledDb; };

        return close (a.outputDb, b.outputDb) && close (a.gainReductionDb, b.gainReductionDb);
    }

    BaseProcessor& processor;
    const CurveRequest& request;
    juce::AudioBuffer<Sample> block;
    // Declared in this order because the initialiser of maximum reads window; maximum is at least
    // one window, so every level yields a reading.
    const juce::int64 window, minimum, maximum;
};

template <typename Sample>
CurveResult measureAll (BaseProcessor& processor, const CurveRequest& request)
{
    const auto levels = curveLevels (request);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    LevelRun<Sample> run (processor, request);

    CurveResult curve;
    curve.points.reserve (levels.size());
    juce::int64 played = 0;

    for (size_t i = 0; i < levels.size(); ++i)
    {
        const auto level = run.measure (levels[i]);
        curve.points.push_back (level.point);
        played += level.samplesPlayed;

        if (! level.settled)
            curve.unsettledDb.push_back (levels[i]);

        if (request.progress)
            request.progress ((int) i + 1, (int) levels.size());
    }

    // Read after the levels have run, when the request's settings are in the processor.
    curve.controls = describeControls (processor);
    curve.toneSeconds = (double) played / request.sampleRate;
    curve.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return curve;
}
} // namespace

std::vector<double> curveLevels (const CurveRequest& request)
{
    std::vector<double> levels;
    // The small addend keeps the top level when division lands just short: 0.3 / 0.1 gives
    // 2.9999999999999996, which would floor to 2 and lose a level. A step that does not fit stops
    // below highestDb: -60 to -58.5 by 1 gives -60 and -59.
    const auto count = (int) std::floor ((request.highestDb - request.lowestDb) / request.stepDb + 1.0e-9) + 1;

    for (int i = 0; i < count; ++i)
        levels.push_back (request.lowestDb + i * request.stepDb);

    return levels;
}

CurveResult measureCurve (BaseProcessor& processor, const CurveRequest& request)
{
    // The caller must ensure these: a block size of 0 would never advance the position, and a step
    // of 0 would divide by zero.
    jassert (request.blockSize > 0 && request.stepDb > 0.0 && request.windowSeconds > 0.0);

    return request.doublePrecision ? measureAll<double> (processor, request)
                                   : measureAll<float> (processor, request);
}

juce::String curveCsvText (const std::vector<CurvePoint>& points)
{
    // Silence has a level of minus infinity, so non-finite values get a fixed spelling; others get
    // three decimals.
    const auto db = [] (double value)
    { return std::isfinite (value) ? juce::String (value, 3) : juce::String ("-inf"); };

    juce::String text ("input_dbfs_rms,output_dbfs_rms,gain_reduction_db\n");

    for (const auto& point : points)
        text << db (point.inputDb) << "," << db (point.outputDb) << "," << db (point.gainReductionDb) << "\n";

    return text;
}

} // namespace QLM::Render
