#pragma once

#include "Measurements.h"

#include <juce_graphics/juce_graphics.h>

namespace QLM::Render
{

/** What the plot shows: the two envelopes over the same span of time and the gain
    reduction trace. */
struct PlotData
{
    juce::String title;
    double durationSeconds = 0.0;
    const Envelope* input = nullptr;
    const Envelope* output = nullptr;
    const GainReductionTrace* gainReduction = nullptr;
    /** Legend for the marks drawn where the output goes above full scale, saying what the
        written file did with it (clipped it, or kept it as float). */
    juce::String overFullScale = "over 0 dBFS";
};

/** Two stacked panels with labelled axes: input and output peak envelopes in dBFS
    (−60 to 0, higher when a peak goes over full scale, where a red band along the top
    marks the output's overs), and gain reduction in dB, over time in seconds. Drawn with the
    framework's software renderer and the product's embedded typeface, so it needs
    no display and no installed fonts. */
juce::Image drawPlot (const PlotData& data, int width = 1200, int height = 700);

/** What the static curve's plot shows: its points, lowest input first. */
struct CurvePlotData
{
    juce::String title;
    std::vector<CurvePoint> points;
};

/** Two stacked panels in the style of drawPlot(), over input level in dBFS RMS: output
    level in dBFS RMS with the unity line dashed for reference, and gain reduction in dB.
    Each measured point is marked on its line. */
juce::Image drawCurvePlot (const CurvePlotData& data, int width = 1200, int height = 700);

/** Writes the image as PNG; false when the stream fails. */
bool writePng (const juce::Image& image, juce::OutputStream& stream);

} // namespace QLM::Render
