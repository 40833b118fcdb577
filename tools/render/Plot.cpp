#include "Plot.h"

#include <CommonBinaryData.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

namespace QLM::Render
{
namespace
{
const juce::Colour kBackground (0xff16181c);
const juce::Colour kGrid (0xff2c3038);
const juce::Colour kText (0xffd8dce4);
const juce::Colour kInputColour (0xff7d8796);
const juce::Colour kOutputColour (0xfff0a040);
const juce::Colour kReductionColour (0xff58b4f0);
const juce::Colour kOverColour (0xffe8433a);

constexpr double kFloorDb = -60.0;
/** The curve's level panel reaches no lower: below it a mute is only a line along the bottom. */
constexpr double kCurveFloorDb = -120.0;
/** Between the curve's input ticks: its range, -60 to +6 dBFS, in eleven steps. */
constexpr double kCurveGridDb = 6.0;

juce::Font font (float height)
{
    static const auto typeface = juce::Typeface::createSystemTypefaceFor (CommonBinaryData::source_sans_pro_otf,
                                                                          CommonBinaryData::source_sans_pro_otfSize);
    return juce::Font (typeface).withHeight (height);
}

/** A tick step of 1, 2 or 5 times a power of ten giving about `count` ticks over `span`. */
double niceStep (double span, int count)
{
    const double raw = span / std::max (count, 1);
    const double power = std::pow (10.0, std::floor (std::log10 (raw)));

    for (const double m : { 1.0, 2.0, 5.0, 10.0 })
        if (m * power >= raw)
            return m * power;

    return 10.0 * power;
}

juce::String tickLabel (double value, double step)
{
    return step >= 1.0 ? juce::String (juce::roundToInt (value)) : juce::String (value, step >= 0.1 ? 1 : 2);
}

/** One panel: frame, grid, tick labels and axis titles; maps data to pixels. */
struct Panel
{
    juce::Rectangle<float> area;
    double xMax, yMin, yMax;
    double xMin = 0.0;
    /** Between the x ticks; 0 picks about ten. */
    double xStep = 0.0;

    float x (double value) const { return area.getX() + (float) ((value - xMin) / (xMax - xMin)) * area.getWidth(); }
    float y (double value) const
    {
        const auto clamped = juce::jlimit (yMin, yMax, value);
        return area.getBottom() - (float) ((clamped - yMin) / (yMax - yMin)) * area.getHeight();
    }

    void drawFrame (juce::Graphics& g, const juce::String& yTitle, double yStep, bool xLabels) const
    {
        g.setFont (font (15.0f));

        for (double v = yMin; v <= yMax + 1e-9; v += yStep)
        {
            g.setColour (kGrid);
            g.drawHorizontalLine ((int) y (v), area.getX(), area.getRight());
            g.setColour (kText);
            g.drawText (tickLabel (v, yStep), juce::Rectangle<float> (area.getX() - 50.0f, y (v) - 9.0f, 44.0f, 18.0f), juce::Justification::centredRight);
        }

        const auto step = xStep > 0.0 ? xStep : niceStep (xMax - xMin, 10);

        for (double t = std::ceil (xMin / step - 1e-9) * step; t <= xMax + 1e-9; t += step)
        {
            g.setColour (kGrid);
            g.drawVerticalLine ((int) x (t), area.getY(), area.getBottom());

            if (xLabels)
            {
                g.setColour (kText);
                g.drawText (tickLabel (t, step), juce::Rectangle<float> (x (t) - 30.0f, area.getBottom() + 4.0f, 60.0f, 18.0f), juce::Justification::centred);
            }
        }

        g.setColour (kText);
        g.drawRect (area, 1.0f);

        // The y-axis title reads bottom to top beside the tick labels.
        g.saveState();
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, area.getX() - 62.0f, area.getCentreY()));
        g.setFont (font (16.0f));
        g.drawText (yTitle, juce::Rectangle<float> (area.getX() - 62.0f - area.getHeight() / 2.0f, area.getCentreY() - 10.0f, area.getHeight(), 20.0f), juce::Justification::centred);
        g.restoreState();
    }
};

/** Where both plots put their title, their two stacked panels and the x axis's title. */
struct Layout
{
    Layout (int width, int height)
    {
        const float left = 90.0f, right = 24.0f, top = 48.0f, gap = 44.0f, bottom = 56.0f;
        const float plotHeight = (float) height - top - gap - bottom;
        const float plotWidth = (float) width - left - right;

        title = { left, 10.0f, plotWidth, 28.0f };
        upper = { left, top, plotWidth, plotHeight * 0.62f };
        lower = { left, top + plotHeight * 0.62f + gap, plotWidth, plotHeight * 0.38f };
        xTitle = { left, (float) height - 28.0f, plotWidth, 22.0f };
    }

    void drawTitles (juce::Graphics& g, const juce::String& text, const juce::String& xAxis) const
    {
        g.setColour (kText);
        g.setFont (font (20.0f));
        g.drawText (text, title, juce::Justification::centredLeft);
        g.setFont (font (16.0f));
        g.drawText (xAxis, xTitle, juce::Justification::centred);
    }

    juce::Rectangle<float> title, upper, lower, xTitle;
};

/** Where a series reaches, in one pixel column of a panel: from `top` down to `bottom`. */
struct ColumnSpan
{
    float top = std::numeric_limits<float>::max();
    float bottom = std::numeric_limits<float>::lowest();

    bool isEmpty() const { return top > bottom; }
    void include (float y)
    {
        top = std::min (top, y);
        bottom = std::max (bottom, y);
    }
};

/** The data are drawn column by column, never as one long path: the rasteriser's table for a
    path of a thousand steps grows with the edges each scanline crosses (megabytes), and the
    framework's rasteriser does not survive an allocation that fails. A column's rectangle
    costs a table of its own height only, whatever the file's length. */
class Columns
{
public:
    explicit Columns (const Panel& p)
        : panel (p)
        , first ((int) std::floor (p.area.getX()))
        , spans ((size_t) std::max (1, (int) std::ceil (p.area.getRight()) - first))
    {
    }

    /** A horizontal run at `y` from x0 to x1, touching the column of each end, so that runs
        meeting at a column's edge share that column and a step between them is drawn. */
    void addRun (float x0, float x1, float y)
    {
        for (auto c = column (x0); c <= column (x1); ++c)
            spans[(size_t) c].include (y);
    }

    /** The area below each column's highest point, down to the panel's floor. */
    void fillDown (juce::Graphics& g) const
    {
        const auto floor = panel.area.getBottom();

        for (size_t c = 0; c < spans.size(); ++c)
            if (! spans[c].isEmpty() && spans[c].top < floor)
                g.fillRect (juce::Rectangle<float>::leftTopRightBottom (left (c), spans[c].top, left (c) + 1.0f, floor));
    }

    /** Each column's span as a line `thickness` thick. */
    void stroke (juce::Graphics& g, float thickness) const
    {
        const auto half = thickness / 2.0f;

        for (size_t c = 0; c < spans.size(); ++c)
            if (! spans[c].isEmpty())
                g.fillRect (juce::Rectangle<float>::leftTopRightBottom (left (c), spans[c].top - half, left (c) + 1.0f, spans[c].bottom + half));
    }

private:
    int column (float x) const { return juce::jlimit (0, (int) spans.size() - 1, (int) std::floor (x) - first); }
    float left (size_t c) const { return (float) (first + (int) c); }

    const Panel& panel;
    int first;
    std::vector<ColumnSpan> spans;
};

/** A polyline stroked sixteen points at a time, each piece starting where the last one
    ended: as one path, the rasteriser's table would grow with the whole trace (see Columns),
    while a piece's stays small however long the file. */
void strokeInPieces (juce::Graphics& g, const std::vector<juce::Point<float>>& points, float thickness)
{
    constexpr size_t kPointsPerPiece = 16;

    for (size_t start = 0; start + 1 < points.size(); start += kPointsPerPiece - 1)
    {
        juce::Path piece;
        piece.preallocateSpace ((int) kPointsPerPiece * 3);
        piece.startNewSubPath (points[start]);

        for (auto i = start + 1; i < std::min (points.size(), start + kPointsPerPiece); ++i)
            piece.lineTo (points[i]);

        g.strokePath (piece, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

/** The envelope's steps, one per bin. */
Columns envelopeColumns (const Panel& panel, const Envelope& envelope, double durationSeconds)
{
    const auto& peaks = envelope.peaksLinear();
    Columns columns (panel);

    for (size_t i = 0; i < peaks.size(); ++i)
    {
        const auto db = toDb (peaks[i]);
        columns.addRun (panel.x (durationSeconds * (double) i / (double) peaks.size()),
                        panel.x (durationSeconds * (double) (i + 1) / (double) peaks.size()),
                        panel.y (std::isfinite (db) ? db : kFloorDb));
    }

    return columns;
}

/** The framework's image takes its memory unchecked and is written into at once; asked for
    first, with room for the column tables and the text, a run short of memory ends with the
    renderer's out-of-memory message instead of a crash. */
juce::Image canvas (int width, int height)
{
    constexpr size_t kDrawingBytes = 2u << 20;
    void* probe = std::malloc ((size_t) width * (size_t) height * 4u + kDrawingBytes);

    if (probe == nullptr)
        throw std::bad_alloc();

    std::free (probe);
    return juce::Image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
}

/** Items in a row along the top of `area`, at its right end unless `atLeft`. */
void legend (juce::Graphics& g, juce::Rectangle<float> area, std::initializer_list<std::pair<juce::Colour, const char*>> items, bool atLeft = false)
{
    g.setFont (font (15.0f));
    const auto width = [] (const char* text)
    { return font (15.0f).getStringWidthFloat (text) + 28.0f; };

    float total = 0.0f;
    for (const auto& item : items)
        total += width (item.second);

    auto x = atLeft ? area.getX() + 10.0f : area.getRight() - 10.0f - total;

    for (const auto& [colour, text] : items)
    {
        g.setColour (colour);
        g.fillRect (x, area.getY() + 9.0f, 16.0f, 4.0f);
        g.setColour (kText);
        g.drawText (text, juce::Rectangle<float> (x + 20.0f, area.getY() + 2.0f, width (text), 18.0f), juce::Justification::centredLeft);
        x += width (text);
    }
}
} // namespace

juce::Image drawPlot (const PlotData& data, int width, int height)
{
    auto image = canvas (width, height);
    juce::Graphics g (image);
    g.fillAll (kBackground);

    const auto duration = data.durationSeconds > 0.0 ? data.durationSeconds : 1.0;
    const Layout layout (width, height);
    layout.drawTitles (g, data.title, "Time (s)");

    const double maxReduction = data.gainReduction != nullptr ? data.gainReduction->maximumDb() : 0.0;
    const double reductionTop = std::max (3.0, std::ceil (maxReduction / 3.0) * 3.0);

    // Full scale at the top unless a peak went over it (float files may); then the next 10 dB.
    double loudestDb = kFloorDb;
    for (const auto* envelope : { data.input, data.output })
        if (envelope != nullptr)
            for (const auto peak : envelope->peaksLinear())
                loudestDb = std::max (loudestDb, toDb (peak));
    const double levelTop = std::max (0.0, std::ceil (loudestDb / 10.0) * 10.0);

    Panel levels{ layout.upper, duration, kFloorDb, levelTop };
    Panel reduction{ layout.lower, duration, 0.0, reductionTop };

    levels.drawFrame (g, "Peak level (dBFS)", 10.0, true);
    reduction.drawFrame (g, "Gain reduction (dB)", niceStep (reductionTop, 4), true);

    if (data.input != nullptr)
    {
        g.setColour (kInputColour.withAlpha (0.55f));
        envelopeColumns (levels, *data.input, duration).fillDown (g);
    }

    if (data.output != nullptr)
    {
        g.setColour (kOutputColour.withAlpha (0.85f));
        envelopeColumns (levels, *data.output, duration).stroke (g, 1.5f);
    }

    // Every bin whose output went over full scale gets a red band along the panel's top,
    // and a thin red rule on the 0 dBFS line, at least a pixel wide so a single over shows.
    bool anyOver = false;

    if (data.output != nullptr)
    {
        const auto& peaks = data.output->peaksLinear();
        g.setColour (kOverColour);

        for (size_t i = 0; i < peaks.size(); ++i)
        {
            if (peaks[i] <= 1.0f)
                continue;

            anyOver = true;
            const auto x0 = levels.x (duration * (double) i / (double) peaks.size());
            const auto x1 = std::max (x0 + 1.0f, levels.x (duration * (double) (i + 1) / (double) peaks.size()));
            g.fillRect (juce::Rectangle<float>::leftTopRightBottom (x0, levels.area.getY(), x1, levels.area.getY() + 6.0f));
            g.fillRect (juce::Rectangle<float>::leftTopRightBottom (x0, levels.y (0.0) - 1.0f, x1, levels.y (0.0) + 1.0f));
        }
    }

    if (anyOver)
        legend (g, levels.area.withHeight (22.0f), { { kInputColour, "input" }, { kOutputColour, "output" }, { kOverColour, data.overFullScale.toRawUTF8() } });
    else
        legend (g, levels.area.withHeight (22.0f), { { kInputColour, "input" }, { kOutputColour, "output" } });

    if (data.gainReduction != nullptr && ! data.gainReduction->timesSeconds().empty())
    {
        const auto& times = data.gainReduction->timesSeconds();
        const auto& values = data.gainReduction->reductionsDb();
        std::vector<juce::Point<float>> trace;
        trace.reserve (times.size() + 1);
        trace.emplace_back (reduction.x (0.0), reduction.y (values.front()));

        for (size_t i = 0; i < times.size(); ++i)
            trace.emplace_back (reduction.x (times[i]), reduction.y (values[i]));

        g.setColour (kReductionColour);
        strokeInPieces (g, trace, 1.5f);
        legend (g, reduction.area.withHeight (22.0f), { { kReductionColour, "gain reduction" } });
    }

    return image;
}

juce::Image drawCurvePlot (const CurvePlotData& data, int width, int height)
{
    auto image = canvas (width, height);
    juce::Graphics g (image);
    g.fillAll (kBackground);

    const Layout layout (width, height);
    layout.drawTitles (g, data.title, "Input level (dBFS RMS)");

    const auto& points = data.points;
    const double xMin = points.empty() ? kFloorDb : points.front().inputDb;
    const double xMax = points.empty() ? 0.0 : std::max (points.back().inputDb, xMin + 1.0);

    // The unity line spans the input's range; an output below or above it (mute, make-up
    // gain) widens the panel to the next 10 dB, down to where a mute is only a line at the bottom.
    double lowest = xMin, highest = xMax, maxReduction = 0.0;
    for (const auto& point : points)
    {
        if (std::isfinite (point.outputDb))
        {
            lowest = std::min (lowest, point.outputDb);
            highest = std::max (highest, point.outputDb);
        }

        maxReduction = std::max (maxReduction, point.gainReductionDb);
    }

    const double levelBottom = std::max (kCurveFloorDb, std::floor (lowest / 10.0) * 10.0);
    const double levelTop = std::ceil (highest / 10.0 + 1e-9) * 10.0;
    const double reductionTop = std::max (3.0, std::ceil (maxReduction / 3.0) * 3.0);

    Panel levels{ layout.upper, xMax, levelBottom, levelTop, xMin, kCurveGridDb };
    Panel reduction{ layout.lower, xMax, 0.0, reductionTop, xMin, kCurveGridDb };
    levels.drawFrame (g, "Output level (dBFS RMS)", 10.0, true);
    reduction.drawFrame (g, "Gain reduction (dB)", niceStep (reductionTop, 4), true);

    // Clipped to its panel: the unity line leaves it where the panel does not reach the input's range.
    {
        juce::Path unity;
        unity.startNewSubPath (levels.x (xMin), levels.y (xMin));
        unity.lineTo (levels.x (xMax), levels.y (xMax));
        juce::Path dashed;
        const float dashes[] = { 8.0f, 6.0f };
        juce::PathStrokeType (1.5f).createDashedStroke (dashed, unity, dashes, 2);
        g.saveState();
        g.reduceClipRegion (levels.area.toNearestInt());
        g.setColour (kInputColour);
        g.fillPath (dashed);
        g.restoreState();
    }

    const auto drawCurve = [&g, &points] (const Panel& panel, juce::Colour colour, double CurvePoint::*value)
    {
        if (points.empty())
            return;

        juce::Path line;
        line.startNewSubPath (panel.x (points.front().inputDb), panel.y (points.front().*value));

        for (const auto& point : points)
            line.lineTo (panel.x (point.inputDb), panel.y (point.*value));

        g.setColour (colour);
        g.strokePath (line, juce::PathStrokeType (1.5f));

        for (const auto& point : points)
            g.fillEllipse (panel.x (point.inputDb) - 2.5f, panel.y (point.*value) - 2.5f, 5.0f, 5.0f);
    };

    drawCurve (levels, kOutputColour, &CurvePoint::outputDb);
    drawCurve (reduction, kReductionColour, &CurvePoint::gainReductionDb);

    // At the top left, where a leveler's curves never reach: the right end holds the loud levels.
    legend (g, levels.area.withHeight (22.0f), { { kInputColour, "unity (output = input)" }, { kOutputColour, "output" } }, true);
    legend (g, reduction.area.withHeight (22.0f), { { kReductionColour, "gain reduction" } }, true);

    return image;
}

bool writePng (const juce::Image& image, juce::OutputStream& stream)
{
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, stream);
}

} // namespace QLM::Render
