#pragma once

#include "Measurements.h"
#include "Settings.h"

#include <functional>
#include <vector>

namespace QLM::Render
{

/** The tone a static curve is measured with. */
constexpr double kCurveToneHz = 1000.0;

struct CurveRequest
{
    ProcessorSettings settings;
    double sampleRate = 48000.0;
    int blockSize = 512;
    bool doublePrecision = false;
    /** The input levels: RMS of the tone in dBFS, from lowestDb up to highestDb. */
    double lowestDb = -60.0, highestDb = 6.0, stepDb = 1.0;

    /** Each level plays in windows of windowSeconds (a whole number of the tone's cycles at
        the usual rates) until two windows in a row agree within settledDb, in output level
        and in gain reduction, but at least minimumSeconds and at most maximumSeconds. Far
        from the onset of leveling a level settles within a few hundred milliseconds; just
        above it the cell creeps towards its last tenth of a dB for tens of seconds. These
        values leave every point within about 0.06 dB of where a minute of tone takes it
        (measured over the factory programs and the knobs' extremes), for about 90 s of
        tone over the 67 levels, where a fixed length reaching the same needs 6 s a level. */
    double windowSeconds = 0.25, minimumSeconds = 1.0, maximumSeconds = 20.0;
    double settledDb = 0.001;

    /** Called after each level with the levels done so far and their number; may be empty. */
    std::function<void (int done, int total)> progress;
};

struct CurveResult
{
    std::vector<CurvePoint> points;
    /** Input levels still moving after maximumSeconds; their points are the last window's. */
    std::vector<double> unsettledDb;
    /** The controls measured at, as the plug-in shows them. */
    juce::String controls;
    /** Wall-clock time of the whole measurement, and the tone played over all levels. */
    double seconds = 0.0, toneSeconds = 0.0;
};

/** The input levels of a request, lowest first. */
std::vector<double> curveLevels (const CurveRequest& request);

/** The static curve at the request's settings. Each level starts from rest, set up as
    render() sets up a file (prepareAsHost(), applySettings(), startPlayback()), and plays a
    steady sine of kCurveToneHz, mono (the sidechain hears the channels' mean, so the same
    tone in stereo reads the same), until it settles. A point is the last window's output
    RMS and the mean of the host meter's gain-reduction readings over it, each reading
    weighted by the samples of its block. Throws Failure as applySettings() does. */
CurveResult measureCurve (BaseProcessor& processor, const CurveRequest& request);

/** The curve as CSV: a header and one row per level. */
juce::String curveCsvText (const std::vector<CurvePoint>& points);

} // namespace QLM::Render
