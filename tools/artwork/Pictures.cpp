/*
 * Paints the fixed panel artwork and the strips of frames for its moving parts, along with an
 * icon, an about page and two small button strips. The background is built in layers: brushed
 * metal first, then light and edges, then printed legends and the meter. Legends take their
 * centres from the same frame geometry as the strips, which is what keeps a printed scale
 * concentric with the knob shown over it. Most strips go through forEachFrame, which gives each
 * frame its own origin and clip, while the two button strips add the frame offset themselves.
 * Angles start at twelve o'clock and run clockwise, and one lighting direction shades the knobs,
 * nut and lamp.
 */
#include "Pictures.h"

#include "ArtworkGeometry.h"

namespace Artwork
{
namespace
{
const juce::Colour faceplate (0xffbdb6aa);
const juce::Colour silkscreen (0xff1f1d1b);
const juce::Colour signalRed (0xffb8261d);
const juce::Colour meterInk (0xff1b1a18);
const juce::Colour housingText (0xffd9d2c2);
const juce::Colour chromeText (0xffb9b3a7);

// The values are colour, weight and tracking. These two depend on silkscreen standing above them,
// as constants in one file are initialised in order of declaration. Tracking of 0.18 on a 17 pixel
// legend adds about 3 pixels between letters.
const Ink legend{ silkscreen, 0.9f, 0.18f };
const Ink scaleFigures{ silkscreen, 0.5f, 0.04f };

juce::Path circle (juce::Point<float> centre, float radius)
{
    juce::Path p;
    p.addEllipse (juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre));
    return p;
}

juce::Path ring (juce::Point<float> centre, float outer, float inner)
{
    juce::Path p = circle (centre, outer);
    p.addEllipse (juce::Rectangle<float> (inner * 2.0f, inner * 2.0f).withCentre (centre));
    // Even-odd filling turns the inner ellipse into a hole. Both ellipses wind the same way, so
    // the default non-zero rule would fill the whole disc.
    p.setUsingNonZeroWinding (false);
    return p;
}

// A thin quadrilateral from radius r0 to r1 along an angle, tapering from w0 to w1.
juce::Path radialBar (juce::Point<float> centre, float angle, float r0, float r1, float w0, float w1)
{
    // Angle 0 points up because y grows downwards: axis is then (0, -1) and side is (1, 0). The
    // widths w0 and w1 are full widths, which is why the corners use half of each.
    const auto axis = juce::Point<float> (std::sin (angle), -std::cos (angle));
    const auto side = juce::Point<float> (-axis.y, axis.x);
    juce::Path p;
    p.startNewSubPath (centre + axis * r0 - side * (w0 * 0.5f));
    p.lineTo (centre + axis * r1 - side * (w1 * 0.5f));
    p.lineTo (centre + axis * r1 + side * (w1 * 0.5f));
    p.lineTo (centre + axis * r0 + side * (w0 * 0.5f));
    p.closeSubPath();
    return p;
}

juce::Path annulusSegment (juce::Point<float> centre, float inner, float outer, float from, float to)
{
    juce::Path p;
    p.addCentredArc (centre.x, centre.y, outer, outer, 0.0f, from, to, true);
    // The inner arc runs backwards and continues the same sub-path, so the two arcs join into one
    // closed band. Starting a new sub-path here would leave two separate slivers.
    p.addCentredArc (centre.x, centre.y, inner, inner, 0.0f, to, from, false);
    p.closeSubPath();
    return p;
}

// Light falls from the upper left on everything: brightness of a surface facing a direction.
float facing (float angle)
{
    return std::cos (angle - degrees (-45.0f));
}

//==============================================================================
// Knobs: a black phenolic knob on a knurled skirt. Only the knurl and the pointer turn; the
// light stays where it is, so each ridge is shaded by where it points, not by its index.
void drawKnob (juce::Graphics& g, juce::Point<float> c, float s, float angle)
{
    const float skirt = 112.0f * s;

    // A wide shadow for height and a tight one for contact. The blur radii round to whole pixels,
    // so a 48 pixel icon, with s near 0.13, gets 1 for the first and 0 for the second, which
    // drawSoftShadow then leaves unblurred.
    drawSoftShadow (g, circle (c, skirt), { 5.0f * s, 10.0f * s }, juce::roundToInt (7.0f * s), juce::Colours::black.withAlpha (0.55f));
    drawSoftShadow (g, circle (c, skirt), { 1.5f * s, 3.0f * s }, juce::roundToInt (2.0f * s), juce::Colours::black.withAlpha (0.45f));

    // Knurled rim: the outline rises and falls once per ridge.
    constexpr int ridges = 60;
    juce::Path rim;
    // Eight points per ridge give 480 steps, enough for the cosine to look smooth.
    constexpr int steps = ridges * 8;
    for (int k = 0; k <= steps; ++k)
    {
        const float a = angle + 2.0f * pi * (float) k / (float) steps;
        // The radius swings between 112 at a crest and 108.8 in a valley when s = 1. Working from
        // a - angle ties the knurl to the knob, so a crest always sits at the pointer.
        const float r = skirt - 3.2f * s * 0.5f * (1.0f - std::cos ((float) ridges * (a - angle)));
        const auto p = polar (c, r, a);
        if (k == 0)
            rim.startNewSubPath (p);
        else
            rim.lineTo (p);
    }
    rim.closeSubPath();

    juce::ColourGradient skirtFill (juce::Colour (0xff3a3936), c.x - skirt * 0.7f, c.y - skirt * 0.7f, juce::Colour (0xff070707), c.x + skirt * 0.7f, c.y + skirt * 0.7f, false);
    g.setGradientFill (skirtFill);
    g.fillPath (rim);

    for (int k = 0; k < ridges; ++k)
    {
        const float a = angle + 2.0f * pi * (float) k / (float) ridges;
        const float light = facing (a);
        // Squaring the light gathers the brightness on ridges that face it: 0.33 alpha at full
        // light but only 0.12 at half. Ridges turned away darken in proportion, up to 0.25.
        const auto colour = light > 0.0f ? juce::Colours::white.withAlpha (0.05f + 0.28f * light * light)
                                         : juce::Colours::black.withAlpha (0.25f * -light);
        g.setColour (colour);
        g.fillPath (radialBar (c, a, 91.0f * s, skirt - 1.0f * s, 1.4f * s, 3.2f * s));
    }

    // Body: a short cylinder whose rounded shoulder catches the light.
    const float body = 86.0f * s;
    // This shadow falls on the skirt, so it has to come after the ridges and before the body that
    // casts it.
    drawSoftShadow (g, circle (c, body), { 2.0f * s, 4.0f * s }, juce::roundToInt (3.0f * s), juce::Colours::black.withAlpha (0.6f));
    juce::ColourGradient shoulder (juce::Colour (0xff5b5a57), c.x - body * 0.72f, c.y - body * 0.72f, juce::Colour (0xff020202), c.x + body * 0.6f, c.y + body * 0.6f, false);
    shoulder.addColour (0.45, juce::Colour (0xff1a1a19));
    g.setGradientFill (shoulder);
    g.fillPath (circle (c, body));

    // Top face, faintly dished, with a soft sheen.
    const float top = 76.0f * s;
    // Runs from dark at the top to lighter at the bottom, against the direction of the light, and
    // that reversal is what makes the face read as hollow.
    juce::ColourGradient face (juce::Colour (0xff0d0d0d), c.x, c.y - top, juce::Colour (0xff222220), c.x, c.y + top, false);
    g.setGradientFill (face);
    g.fillPath (circle (c, top));

    // A radial glow centred up and to the left of the middle. It fades to transparent white at
    // 0.85 of the face radius, so no edge shows where it ends.
    juce::ColourGradient sheen (juce::Colours::white.withAlpha (0.16f), c.x - top * 0.35f, c.y - top * 0.45f, juce::Colours::white.withAlpha (0.0f), c.x - top * 0.35f + top * 0.85f, c.y - top * 0.45f, true);
    g.setGradientFill (sheen);
    g.fillPath (circle (c, top));

    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.strokePath (circle (c, top), juce::PathStrokeType (1.2f * s));

    // The top face's edge catches a thin line of light on the lit side.
    juce::Path lip;
    lip.addCentredArc (c.x, c.y, top - 1.5f * s, top - 1.5f * s, 0.0f, degrees (-120.0f), degrees (30.0f), true);
    // Both ends of the gradient are transparent and the peak is halfway, so the line fades out at
    // each end. The arc from -120 to 30 degrees has its middle at -45, straight towards the light.
    juce::ColourGradient lipLight (juce::Colours::white.withAlpha (0.0f), polar (c, top, degrees (-120.0f)), juce::Colours::white.withAlpha (0.0f), polar (c, top, degrees (30.0f)), false);
    lipLight.addColour (0.5, juce::Colours::white.withAlpha (0.22f));
    g.setGradientFill (lipLight);
    g.strokePath (lip, juce::PathStrokeType (1.6f * s));

    // Pointer: an engraved line filled white, and a matching index on the skirt.
    const juce::Colour pointer (0xfff1ede2);
    g.setColour (pointer);
    juce::Path line;
    // The rounded caps add half the stroke width at each end, so the line really covers radii 18.5
    // to 71.5 and stays inside the 76 top face.
    line.startNewSubPath (polar (c, 22.0f * s, angle));
    line.lineTo (polar (c, 68.0f * s, angle));
    g.strokePath (line, juce::PathStrokeType (7.0f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // Ends at radius 108, just short of the knurl's valleys at 108.8, so the index never sticks
    // out past the rim.
    g.fillPath (radialBar (c, angle, 92.0f * s, skirt - 4.0f * s, 4.0f * s, 5.0f * s));
}

//==============================================================================
// The printed scale around a big knob, and its legend underneath.
void paintKnobScale (juce::Graphics& g, const Typography& type, juce::Rectangle<int> bounds, const juce::String& name)
{
    // Maps the centre of the knob frame into the panel. The scale has to use this point rather
    // than one of its own, or the printed ticks would not be concentric with the knob drawn by
    // paintKnobStrip.
    const auto c = frameToPanel (bounds, knobFrameSize, knobFrameSize, frameCentre (knobFrameSize, knobFrameSize));

    g.setColour (silkscreen);
    juce::Path arc;
    arc.addCentredArc (c.x, c.y, 121.0f, 121.0f, 0.0f, knobAngle (0.0f), knobAngle (1.0f), true);
    g.strokePath (arc, juce::PathStrokeType (1.8f));

    // Fifty steps give 51 ticks with every fifth one longer. Those 11 long ticks are where the
    // figures 0 to 100 go: n = 5 here is a tenth of the travel, the same angle as the figure 10
    // below.
    for (int n = 0; n <= 50; ++n)
    {
        const float a = knobAngle ((float) n / 50.0f);
        const bool major = n % 5 == 0;
        g.fillPath (radialBar (c, a, 121.0f, major ? 136.0f : 128.0f, major ? 3.2f : 1.8f, major ? 3.2f : 1.8f));
    }

    for (int n = 0; n <= 10; ++n)
        drawCentred (g, type, juce::String (n * 10), 15.0f, polar (c, 154.0f, knobAngle ((float) n / 10.0f)), scaleFigures);

    // The height is a fixed panel row, shared with the METER legend in paintSelectorLegends so the
    // legends line up across the panel.
    drawCentred (g, type, name, 17.0f, { c.x, 448.0f }, legend);
}

//==============================================================================
void paintFaceplate (juce::Graphics& g)
{
    // Broad light: brighter near the top edge, as under studio lights.
    juce::ColourGradient light (juce::Colours::white.withAlpha (0.10f), 0.0f, 0.0f, juce::Colours::black.withAlpha (0.10f), 0.0f, (float) panelHeight, false);
    // Laid over the finished metal at 10 percent or less, so the brushing still shows through.
    g.setGradientFill (light);
    g.fillAll();

    // Folded edges of the faceplate.
    g.setColour (juce::Colours::white.withAlpha (0.45f));
    // Two thin bands of falling strength stand in for a rounded edge: 45 then 18 percent white at
    // the top, and 35 then 15 percent black at the bottom. The left side is light and the right
    // side dark, in keeping with light from the upper left.
    g.fillRect (0, 0, panelWidth, 2);
    g.setColour (juce::Colours::white.withAlpha (0.18f));
    g.fillRect (0, 2, panelWidth, 2);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillRect (0, panelHeight - 3, panelWidth, 3);
    g.setColour (juce::Colours::black.withAlpha (0.15f));
    g.fillRect (0, panelHeight - 6, panelWidth, 3);
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.fillRect (0, 0, 2, panelHeight);
    g.setColour (juce::Colours::black.withAlpha (0.3f));
    g.fillRect (panelWidth - 2, 0, 2, panelHeight);
}

void paintRackEar (juce::Graphics& g, float centreX, bool left)
{
    // The bend where the ear meets the chassis front.
    const float foldX = left ? centreX + 46.0f : centreX - 46.0f;
    g.setColour (juce::Colours::black.withAlpha (0.22f));
    g.fillRect (juce::Rectangle<float> (foldX - 1.0f, 4.0f, 2.0f, (float) panelHeight - 10.0f));
    g.setColour (juce::Colours::white.withAlpha (0.30f));
    // The light line sits directly beside the dark one, on the panel side of the fold for both
    // ears. That takes an offset of 1 on the left and -3 on the right, since the line is 2 pixels
    // wide.
    g.fillRect (juce::Rectangle<float> (foldX + (left ? 1.0f : -3.0f), 4.0f, 2.0f, (float) panelHeight - 10.0f));

    const float holes[] = { 66.0f, (float) panelHeight - 66.0f };
    const float slotAngles[] = { 0.35f, -0.6f, 1.1f, 0.1f };
    // The left ear uses slot angles 0 and 1, the right ear 2 and 3. A third hole per ear would
    // read past the end of the array on the right.
    int screw = left ? 0 : 2;

    for (auto y : holes)
    {
        const auto slotArea = juce::Rectangle<float> (50.0f, 28.0f).withCentre ({ centreX, y });
        juce::Path slot;
        slot.addRoundedRectangle (slotArea, 14.0f);

        juce::ColourGradient hole (juce::Colour (0xff141312), 0.0f, slotArea.getY(), juce::Colour (0xff3a3734), 0.0f, slotArea.getBottom(), false);
        g.setGradientFill (hole);
        g.fillPath (slot);
        g.setColour (juce::Colours::white.withAlpha (0.35f));
        // Shifted down one pixel, so the bright outline shows mainly along the bottom edge, where
        // a cut through metal would catch light from above.
        g.strokePath (slot, juce::PathStrokeType (1.2f), juce::AffineTransform::translation (0.0f, 1.0f));

        // Screws sit where the rack rail's holes happen to be, not centred in the slot.
        const float along = left ? 5.0f : -6.0f;
        drawSlottedScrew (g, { centreX + along, y }, 17.0f, slotAngles[screw++]);
    }
}

//==============================================================================
void paintTitle (juce::Graphics& g, const Typography& type)
{
    const float baseline = 70.0f;
    // The title's measured width places everything after it. If it came out at 150, the red bar
    // would start at 296 and the subtitle at 314, so a different title or size moves both along.
    const float width = drawFromBaseline (g, type, "OPX-7", 38.0f, { 128.0f, baseline }, { silkscreen, 1.6f, 0.04f });
    g.setColour (signalRed);
    g.fillRect (juce::Rectangle<float> (128.0f + width + 18.0f, baseline - 30.0f, 3.0f, 30.0f));
    drawFromBaseline (g, type, "OPTICAL LEVELING AMPLIFIER", 14.0f, { 128.0f + width + 36.0f, baseline - 8.0f }, { silkscreen, 0.7f, 0.32f });
}

void paintSwitchLegends (juce::Graphics& g, const Typography& type)
{
    const auto frame = frameCentre (switchFrameWidth, switchFrameHeight);
    const auto power = frameToPanel (powerSwitchBounds, switchFrameWidth, switchFrameHeight, frame);
    const auto mode = frameToPanel (compSwitchBounds, switchFrameWidth, switchFrameHeight, frame);
    // Has to agree with the lever length of 56 used in paintSwitchStrip; change both together.
    const float reach = 56.0f; // lever tip from the bushing, panel pixels
    // Taken from the power switch alone and used for both switches, so the four position legends
    // share one left edge.
    const float textX = power.x + 58.0f;
    const Ink small{ silkscreen, 0.7f, 0.16f };

    drawCentred (g, type, "POWER", 15.0f, { power.x, power.y - 98.0f }, legend);
    // The 6.5 is half the 13 pixel cap height. It drops the baseline just enough to centre the
    // capitals on the height of the lever's tip.
    drawFromBaseline (g, type, "ON", 13.0f, { textX, power.y - reach + 6.5f }, small);
    drawFromBaseline (g, type, "OFF", 13.0f, { textX, power.y + reach + 6.5f }, small);
    drawFromBaseline (g, type, "LIMIT", 13.0f, { textX, mode.y - reach + 6.5f }, small);
    drawFromBaseline (g, type, "COMPRESS", 13.0f, { textX, mode.y + reach + 6.5f }, small);

    // Short leaders from each legend towards the lever's end positions.
    g.setColour (silkscreen);
    for (auto centre : { power, mode })
        for (float dir : { -1.0f, 1.0f })
            g.fillRect (juce::Rectangle<float> (centre.x + 34.0f, centre.y + dir * reach - 1.0f, 16.0f, 2.0f));
}

void paintSelectorLegends (juce::Graphics& g, const Typography& type)
{
    const auto c = frameToPanel (selectorBounds, selectorFrameWidth, selectorFrameHeight, frameCentre (selectorFrameWidth, selectorFrameHeight));
    // Indexed in step with selectorDegrees, so names and angles must keep the same order, and a
    // further angle needs a further name.
    const char* names[] = { "INPUT", "GR", "OUTPUT" };

    g.setColour (silkscreen);
    for (size_t i = 0; i < selectorDegrees.size(); ++i)
    {
        const float a = degrees (selectorDegrees[i]);
        g.fillPath (radialBar (c, a, 63.0f, 73.0f, 3.0f, 3.0f));
        drawCentred (g, type, names[i], 12.0f, polar (c, 90.0f, a), { silkscreen, 0.6f, 0.14f });
    }

    drawCentred (g, type, "METER", 17.0f, { c.x, 448.0f }, legend);
}

//==============================================================================
// The VU meter: a dark housing, a backlit cream face with its scale, and the maker's mark on
// the housing's foot. The needle filmstrip is drawn over the face about the same pivot.
void paintMeter (juce::Graphics& g, const Typography& type)
{
    juce::Path housing;
    housing.addRoundedRectangle (meterHousing, 16.0f);
    // The shadow goes down first, straight below the housing, and the opaque fill then hides the
    // part that lies under it.
    drawSoftShadow (g, housing, { 0.0f, 7.0f }, 8, juce::Colours::black.withAlpha (0.55f));

    juce::ColourGradient housingFill (juce::Colour (0xff302e2b), 0.0f, meterHousing.getY(), juce::Colour (0xff141312), 0.0f, meterHousing.getBottom(), false);
    g.setGradientFill (housingFill);
    g.fillPath (housing);
    g.setColour (juce::Colours::white.withAlpha (0.16f));
    // A light outline one pixel low, then a dark one in place over it, leaves a thin bright line
    // just inside the top edge and just below the bottom one.
    g.strokePath (housing, juce::PathStrokeType (1.5f), juce::AffineTransform::translation (0.0f, 1.0f));
    g.setColour (juce::Colours::black.withAlpha (0.7f));
    g.strokePath (housing, juce::PathStrokeType (1.2f));

    // Window: the face is lit from behind, warmest in the middle.
    juce::Path window;
    window.addRoundedRectangle (meterWindow, 7.0f);
    g.setColour (juce::Colour (0xff080807));
    // Half of this 6 pixel stroke lies inside the window and is covered by the face below, so 3
    // pixels remain visible as a dark frame.
    g.strokePath (window, juce::PathStrokeType (6.0f));

    const auto glow = juce::Point<float> (meterWindow.getCentreX(), meterWindow.getY() + meterWindow.getHeight() * 0.62f);
    // The glow is radial, centred a little below the middle of the window. Past 0.62 of the
    // window's width it simply holds its outer colour.
    juce::ColourGradient face (juce::Colour (0xfffbefc6), glow.x, glow.y, juce::Colour (0xffd6be82), glow.x + meterWindow.getWidth() * 0.62f, glow.y, true);
    face.addColour (0.55, juce::Colour (0xfff0deaa));
    g.setGradientFill (face);
    g.fillPath (window);

    {
        // The clip lasts only for this block. The screws and the maker's mark are painted
        // afterwards and lie outside the window, so they would vanish if the clip were still in
        // force.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (window);

        const auto pivot = needlePivot();
        const float arcRadius = 236.0f;
        const float lowAngle = scaleAngleForDecibels (-20.0);
        const float zeroAngle = scaleAngleForDecibels (0.0);
        const float highAngle = scaleAngleForDecibels (3.0);

        g.setColour (signalRed);
        // The red band covers 0 to +3 dB and goes down before the ticks, so that those in its
        // range are drawn over it.
        g.fillPath (annulusSegment (pivot, arcRadius, arcRadius + 11.0f, zeroAngle, highAngle));

        juce::Path arc;
        arc.addCentredArc (pivot.x, pivot.y, arcRadius, arcRadius, 0.0f, lowAngle, zeroAngle, true);
        g.setColour (meterInk);
        g.strokePath (arc, juce::PathStrokeType (2.4f));

        struct Mark
        {
            double dB;
            const char* figure;
        };
        // The figures carry no sign, since the minus and plus drawn further down mark the two
        // ends. A longer scale needs entries here as well as new end angles above.
        const Mark marks[] = { { -20.0, "20" }, { -10.0, "10" }, { -7.0, "7" }, { -5.0, "5" }, { -3.0, "3" }, { -2.0, "2" }, { -1.0, "1" }, { 0.0, "0" }, { 1.0, "1" }, { 2.0, "2" }, { 3.0, "3" } };
        const double minorMarks[] = { -15.0, -9.0, -8.0, -6.0, -4.0 };

        for (const auto& m : marks)
        {
            const float a = scaleAngleForDecibels (m.dB);
            // Strictly above zero, so the 0 mark itself stays in ink where the red begins.
            const auto colour = m.dB > 0.0 ? signalRed : meterInk;
            g.setColour (colour);
            // Ticks start one pixel inside the arc's radius so they overlap its stroke and leave
            // no hairline gap. Minor ticks do the same but reach 12 pixels out instead of 22.
            g.fillPath (radialBar (pivot, a, arcRadius - 1.0f, arcRadius + 22.0f, 2.6f, 2.6f));
            drawCentred (g, type, m.figure, 17.0f, polar (pivot, arcRadius + 40.0f, a), { colour, 0.6f, 0.0f });
        }

        g.setColour (meterInk);
        for (auto dB : minorMarks)
            g.fillPath (radialBar (pivot, scaleAngleForDecibels (dB), arcRadius - 1.0f, arcRadius + 12.0f, 1.8f, 1.8f));

        // Percent of reference level under the main arc, as on a broadcast meter.
        const float percentRadius = 206.0f;
        // This arc begins where the meter value is zero rather than at -20 dB, and ends at the
        // same angle as 0 VU.
        const float percentLow = scaleAngleForMeterValue (0.0);
        juce::Path percentArc;
        percentArc.addCentredArc (pivot.x, pivot.y, percentRadius, percentRadius, 0.0f, percentLow, zeroAngle, true);
        g.strokePath (percentArc, juce::PathStrokeType (1.4f));
        for (int percent = 0; percent <= 100; percent += 20)
        {
            // Percentages are proportional to the meter value, not to decibels: 40 stands at 0.4
            // of meterValueAtZeroVU, and 100 at that value itself, where the arc is drawn to end.
            const float a = scaleAngleForMeterValue (meterValueAtZeroVU * percent / 100.0);
            g.fillPath (radialBar (pivot, a, percentRadius - 9.0f, percentRadius + 0.5f, 1.8f, 1.8f));
            drawCentred (g, type, juce::String (percent), 10.5f, polar (pivot, percentRadius - 21.0f, a), { meterInk, 0.35f, 0.0f });
        }

        // A true minus sign, wider than a hyphen, given as UTF-8 bytes. The CharPointer_UTF8
        // wrapper is needed because a juce::String built from a plain char pointer expects ASCII.
        // Both signs are moved one degree inwards from the ends of the scale.
        drawCentred (g, type, juce::CharPointer_UTF8 ("\xe2\x88\x92"), 22.0f, polar (pivot, 170.0f, lowAngle + degrees (1.0f)), { meterInk, 1.4f, 0.0f });
        drawCentred (g, type, "+", 22.0f, polar (pivot, 170.0f, highAngle - degrees (1.0f)), { signalRed, 1.4f, 0.0f });
        drawCentred (g, type, "VU", 30.0f, { pivot.x, meterWindow.getBottom() - 50.0f }, { meterInk, 1.4f, 0.06f });

        // Shade cast by the bezel on the face, heaviest along the top.
        juce::ColourGradient topShade (juce::Colours::black.withAlpha (0.38f), 0.0f, meterWindow.getY(), juce::Colours::transparentBlack, 0.0f, meterWindow.getY() + 22.0f, false);
        g.setGradientFill (topShade);
        g.fillRect (meterWindow);
        juce::ColourGradient leftShade (juce::Colours::black.withAlpha (0.22f), meterWindow.getX(), 0.0f, juce::Colours::transparentBlack, meterWindow.getX() + 14.0f, 0.0f, false);
        g.setGradientFill (leftShade);
        g.fillRect (meterWindow);
        juce::ColourGradient rightShade (juce::Colours::black.withAlpha (0.22f), meterWindow.getRight(), 0.0f, juce::Colours::transparentBlack, meterWindow.getRight() - 14.0f, 0.0f, false);
        g.setGradientFill (rightShade);
        g.fillRect (meterWindow);
    }

    // Small screws holding the housing to the panel.
    const float inset = 17.0f;
    const float screwAngles[] = { 0.9f, -0.3f, 0.2f, 1.3f };
    int n = 0;
    // The nested loops visit top left, bottom left, top right and bottom right, which is the order
    // in which screwAngles is used up.
    for (auto x : { meterHousing.getX() + inset, meterHousing.getRight() - inset })
        for (auto y : { meterHousing.getY() + inset, meterHousing.getBottom() - inset })
            drawSlottedScrew (g, { x, y }, 8.0f, screwAngles[n++]);

    // The maker's mark on the foot, where the editor's about area lies.
    const auto foot = juce::Point<float> (meterHousing.getCentreX(), (float) aboutAreaBounds.getY() + 58.0f);
    g.setColour (housingText);
    g.fillPath (makersMark (foot, 20.0f));
    drawCentred (g, type, "QUILLMOOR", 13.0f, { foot.x, foot.y + 56.0f }, { housingText, 0.5f, 0.36f });
    drawCentred (g, type, "AUDIO", 8.5f, { foot.x, foot.y + 77.0f }, { housingText.withAlpha (0.8f), 0.3f, 0.7f });
}
} // namespace

//==============================================================================
juce::Image paintBackground (const Typography& type)
{
    juce::Image image (juce::Image::RGB, panelWidth, panelHeight, true);
    fillBrushedMetal (image, image.getBounds(), faceplate, 0x0b7c1, 0.011f);

    juce::Graphics g (image);
    paintFaceplate (g);
    paintRackEar (g, 46.0f, true);
    paintRackEar (g, (float) panelWidth - 46.0f, false);
    paintTitle (g, type);
    paintSwitchLegends (g, type);
    paintKnobScale (g, type, gainKnobBounds, "GAIN");
    paintKnobScale (g, type, peakKnobBounds, "PEAK REDUCTION");
    paintMeter (g, type);
    paintSelectorLegends (g, type);
    return image;
}

/** Paints each frame of a vertical strip through `paintFrame (frame)`, with the origin at the
    frame's top left and drawing clipped to the frame's first `visibleRows` rows. */
template <typename PaintFrame>
void forEachFrame (juce::Graphics& g, int frameWidth, int frameHeight, int numFrames, int visibleRows, PaintFrame&& paintFrame)
{
    for (int f = 0; f < numFrames; ++f)
    {
        // Restores both clip and origin after each frame. Without it the origins would add up, and
        // the second frame's clip would be intersected with the first one's and leave nothing to
        // draw on.
        juce::Graphics::ScopedSaveState state (g);
        // The clip is set before the origin moves, while coordinates still refer to the strip.
        // Swapping the two lines would count the frame offset twice.
        g.reduceClipRegion (0, f * frameHeight, frameWidth, visibleRows);
        g.setOrigin (0, f * frameHeight);
        paintFrame (f);
    }
}

juce::Image paintKnobStrip()
{
    juce::Image strip (juce::Image::ARGB, knobFrameSize, knobFrameSize * knobFrames, true);
    juce::Graphics g (strip);
    const auto centre = frameCentre (knobFrameSize, knobFrameSize);

    forEachFrame (g, knobFrameSize, knobFrameSize, knobFrames, knobFrameSize, [&] (int f)
                  { drawKnob (g, centre, 1.0f, knobAngle ((float) f / (float) (knobFrames - 1))); });

    return strip;
}

juce::Image paintIcon (int size)
{
    // A square of the faceplate's brushed metal with rounded corners, the gain knob at mid
    // travel on it, and the red pointer line of the meter's scale beneath: the panel at a
    // glance, readable from 48 pixels up.
    juce::Image metal (juce::Image::RGB, size, size, true);
    // The metal gets an image of its own because it is written as an opaque rectangle. Drawing
    // that through a rounded clip below is what leaves the icon's corners transparent.
    fillBrushedMetal (metal, metal.getBounds(), faceplate, 0x0b7c1, 0.011f);

    juce::Image icon (juce::Image::ARGB, size, size, true);
    juce::Graphics g (icon);
    const float s = (float) size;
    const auto square = juce::Rectangle<float> (s, s).reduced (s * 0.04f);
    juce::Path outline;
    outline.addRoundedRectangle (square, s * 0.17f);

    g.saveState();
    g.reduceClipRegion (outline);
    g.drawImageAt (metal, 0, 0);
    // The clip is dropped before the outline is stroked, otherwise the outer half of the line
    // would be cut away.
    g.restoreState();
    g.setColour (silkscreen.withAlpha (0.55f));
    g.strokePath (outline, juce::PathStrokeType (juce::jmax (1.0f, s * 0.012f)));

    // Ties the knob to the icon size: the arc's radius of 121 becomes about a third of the width,
    // or 84 pixels in a 256 pixel icon. The line widths have a floor of one pixel, so the arc
    // stays visible at 48, where it would otherwise be 0.4 wide.
    const float scale = s * 0.0027f;
    const juce::Point<float> centre (s * 0.5f, s * 0.45f);
    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, 121.0f * scale, 121.0f * scale, 0.0f, knobAngle (0.0f), knobAngle (1.0f), true);
    g.setColour (silkscreen);
    g.strokePath (arc, juce::PathStrokeType (juce::jmax (1.0f, 3.0f * scale)));
    drawKnob (g, centre, scale, knobAngle (0.5f));

    g.setColour (signalRed);
    // The corner radius is half the bar's height, which gives fully rounded ends.
    g.fillRoundedRectangle (juce::Rectangle<float> (s * 0.5f, s * 0.035f).withCentre ({ s * 0.5f, s * 0.84f }), s * 0.0175f);
    return icon;
}

juce::Image paintSelectorStrip()
{
    // Rows below the last whole frame are never shown; they stay clear.
    juce::Image strip (juce::Image::ARGB, selectorFrameWidth, 634, true);
    juce::Graphics g (strip);
    const auto centre = frameCentre (selectorFrameWidth, selectorFrameHeight);

    // Each frame takes its angle from selectorDegrees, the same table that places the printed
    // ticks, so the pointer and its legend agree. selectorFrames must not exceed the number of
    // entries.
    forEachFrame (g, selectorFrameWidth, selectorFrameHeight, selectorFrames, selectorFrameHeight, [&] (int f)
                  { drawKnob (g, centre, 0.47f, degrees (selectorDegrees[(size_t) f])); });

    return strip;
}

juce::Image paintSwitchStrip()
{
    // Frame 0: lever up. Frame 1: lever down.
    juce::Image strip (juce::Image::ARGB, switchFrameWidth, switchFrameHeight * toggleFrames, true);
    juce::Graphics g (strip);
    const auto c = frameCentre (switchFrameWidth, switchFrameHeight);

    forEachFrame (g, switchFrameWidth, switchFrameHeight, toggleFrames, switchFrameHeight, [&] (int f)
                  {

        // Hex dress nut over a keyed washer.
        juce::Path washer = circle (c, 27.0f);
        drawSoftShadow (g, washer, { 2.0f, 4.0f }, 3, juce::Colours::black.withAlpha (0.5f));
        juce::ColourGradient washerFill (juce::Colour (0xffd8d6d0), c.x - 20.0f, c.y - 20.0f, juce::Colour (0xff6c6a66), c.x + 20.0f, c.y + 20.0f, false);
        g.setGradientFill (washerFill);
        g.fillPath (washer);

        for (int side = 0; side < 6; ++side)
        {
            // Corners fall at -30, 30, 90 degrees and so on, so the first facet faces straight up.
            // Each is a flat triangle shaded by its middle angle: the upper one gets 0.83 grey and
            // the opposite one 0.41, and the range 0.32 to 0.92 never needs clamping.
            const float a0 = degrees (60.0f * (float) side - 30.0f);
            const float a1 = degrees (60.0f * (float) (side + 1) - 30.0f);
            juce::Path facet;
            facet.startNewSubPath (c);
            facet.lineTo (polar (c, 23.0f, a0));
            facet.lineTo (polar (c, 23.0f, a1));
            facet.closeSubPath();
            const float light = facing ((a0 + a1) * 0.5f);
            g.setColour (juce::Colour::fromFloatRGBA (0.62f + 0.3f * light, 0.62f + 0.3f * light, 0.6f + 0.3f * light, 1.0f));
            g.fillPath (facet);
        }

        // Threaded bushing and the dark hole the lever rises from.
        juce::ColourGradient bushing (juce::Colour (0xffe9e8e4), c.x - 8.0f, c.y - 10.0f, juce::Colour (0xff5d5b57), c.x + 10.0f, c.y + 12.0f, false);
        g.setGradientFill (bushing);
        g.fillPath (circle (c, 15.0f));
        g.setColour (juce::Colours::black.withAlpha (0.28f));
        // Two thin dark circles between the hole at 8 and the rim at 15 suggest the thread.
        for (float r : { 11.5f, 13.5f })
            g.strokePath (circle (c, r), juce::PathStrokeType (0.9f));
        g.setColour (juce::Colour (0xff151413));
        g.fillPath (circle (c, 8.0f));

        // Bat lever, seen nearly end-on so it looks short, thickening to its rounded tip.
        const float dir = f == 0 ? -1.0f : 1.0f;
        const auto tip = c + juce::Point<float> (0.0f, dir * 56.0f);
        juce::Path lever;
        lever.startNewSubPath (c.x - 4.5f, c.y);
        lever.lineTo (tip.x - 8.0f, tip.y);
        lever.lineTo (tip.x + 8.0f, tip.y);
        lever.lineTo (c.x + 4.5f, c.y);
        lever.closeSubPath();
        lever.addEllipse (juce::Rectangle<float> (17.0f, 17.0f).withCentre (tip));

        // Painted after the nut and bushing so that the lever's shadow falls across them.
        drawSoftShadow (g, lever, { 6.0f, 9.0f }, 3, juce::Colours::black.withAlpha (0.45f));

        // Runs only from side to side, with a bright band near the left and darker edges, which
        // makes the flat shape look like a polished cylinder. The band stays upright in both
        // frames.
        juce::ColourGradient chrome (juce::Colour (0xff4a4946), c.x - 9.0f, 0.0f, juce::Colour (0xff3a3936), c.x + 9.0f, 0.0f, false);
        chrome.addColour (0.22, juce::Colour (0xfff7f7f4));
        chrome.addColour (0.45, juce::Colour (0xffb7b6b1));
        chrome.addColour (0.75, juce::Colour (0xff7a7975));
        g.setGradientFill (chrome);
        g.fillPath (lever);

        juce::ColourGradient ball (juce::Colours::white, tip.x - 3.0f, tip.y - 3.5f, juce::Colour (0xff5a5955), tip.x + 7.0f, tip.y + 8.0f, true);
        ball.addColour (0.35, juce::Colour (0xffd2d1cc));
        g.setGradientFill (ball);
        // The tip is painted again as a circle of the same size, so that it can carry a radial
        // highlight the lever's straight gradient cannot give.
        g.fillPath (circle (tip, 8.5f));
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.strokePath (circle (tip, 8.5f), juce::PathStrokeType (0.8f)); });

    return strip;
}

juce::Image paintLampStrip()
{
    // Frame 0: dark. Frame 1: lit.
    juce::Image strip (juce::Image::ARGB, lampFrameSize, lampFrameSize * toggleFrames, true);
    juce::Graphics g (strip);
    const auto c = frameCentre (lampFrameSize, lampFrameSize);
    const float bezel = 38.0f;
    const float lens = 26.0f;

    forEachFrame (g, lampFrameSize, lampFrameSize, toggleFrames, lampFrameSize, [&] (int f)
                  {
        const bool lit = f == 1;

        if (lit)
        {
            // The halo goes under the bezel, so only the light spilling around it shows. It has
            // faded to nothing at radius 98, just inside the circle of 99 that is filled, so no
            // rim appears.
            juce::ColourGradient halo (juce::Colour (0x80ff5a2a), c.x, c.y, juce::Colour (0x00ff3a10), c.x + 98.0f, c.y, true);
            halo.addColour (0.35, juce::Colour (0x38ff4a20));
            g.setGradientFill (halo);
            g.fillPath (circle (c, 99.0f));
        }

        drawSoftShadow (g, circle (c, bezel), { 2.0f, 5.0f }, 4, juce::Colours::black.withAlpha (0.5f));

        // Chrome bezel with a fine knurl on its rim.
        juce::ColourGradient chrome (juce::Colour (0xfffafaf8), c.x - bezel * 0.7f, c.y - bezel * 0.7f, juce::Colour (0xff55534f), c.x + bezel * 0.7f, c.y + bezel * 0.7f, false);
        chrome.addColour (0.5, juce::Colour (0xffa9a8a3));
        g.setGradientFill (chrome);
        g.fillPath (circle (c, bezel));
        for (int k = 0; k < 72; ++k)
        {
            const float a = 2.0f * pi * (float) k / 72.0f;
            // Lines facing the light get 0.10 alpha and those facing away up to 0.34, which shades
            // the knurl round the rim without a second gradient.
            g.setColour (juce::Colours::black.withAlpha (0.10f + 0.12f * (1.0f - facing (a))));
            g.fillPath (radialBar (c, a, bezel - 5.0f, bezel, 1.1f, 1.6f));
        }
        // Light and dark are swapped compared with the bezel's own gradient, so this narrow ring
        // looks like a slope going down to the lens.
        juce::ColourGradient inner (juce::Colour (0xff46443f), c.x - 20.0f, c.y - 20.0f, juce::Colour (0xffefeeea), c.x + 20.0f, c.y + 20.0f, false);
        g.setGradientFill (inner);
        g.fillPath (ring (c, lens + 5.0f, lens));

        // Faceted jewel: twelve facets round a flat table.
        const juce::Colour deep = lit ? juce::Colour (0xffe5381a) : juce::Colour (0xff4d0c08);
        const juce::Colour table = lit ? juce::Colour (0xffffd9a8) : juce::Colour (0xff7a1a10);
        g.setColour (deep);
        g.fillPath (circle (c, lens));

        constexpr int facets = 12;
        for (int k = 0; k < facets; ++k)
        {
            const float a0 = 2.0f * pi * (float) k / (float) facets;
            const float a1 = 2.0f * pi * (float) (k + 1) / (float) facets;
            juce::Path facet;
            facet.startNewSubPath (polar (c, 11.0f, a0));
            facet.lineTo (polar (c, lens, a0));
            facet.lineTo (polar (c, lens, a1));
            facet.lineTo (polar (c, 11.0f, a1));
            facet.closeSubPath();
            const float light = facing ((a0 + a1) * 0.5f);
            // Lightens even facets and darkens odd ones, so neighbours stay distinct where the
            // light hardly changes. Facet 0 has light 0.5 and becomes 0.58, a white of about 0.13
            // alpha when lit; facet 7 has light 0 and becomes -0.06, a trace of black.
            const float alternate = (k % 2 == 0) ? 0.08f : -0.06f;
            g.setColour (light + alternate > 0.0f ? juce::Colours::white.withAlpha ((lit ? 0.22f : 0.16f) * (light + alternate))
                                                  : juce::Colours::black.withAlpha (0.35f * -(light + alternate)));
            g.fillPath (facet);
        }

        // The table's radius of 11.5 overlaps the facets' inner ends at 11 and hides the seam.
        // When lit, its gradient runs out to 22 instead of 14, so the edge of the table keeps
        // about half of the bright colour rather than a fifth.
        juce::ColourGradient centre (table, c.x, c.y, deep, c.x + (lit ? 22.0f : 14.0f), c.y, true);
        g.setGradientFill (centre);
        g.fillPath (circle (c, 11.5f));

        g.setColour (juce::Colours::white.withAlpha (lit ? 0.85f : 0.55f));
        g.fillPath (circle (c + juce::Point<float> (-9.0f, -10.0f), 3.2f));
        g.setColour (juce::Colours::white.withAlpha (lit ? 0.4f : 0.25f));
        g.fillPath (circle (c + juce::Point<float> (7.0f, 9.0f), 1.6f)); });

    return strip;
}

juce::Image paintNeedleStrip()
{
    juce::Image strip (juce::Image::ARGB, needleFrameWidth, needleFrameHeight * needleFrames, true);
    juce::Graphics g (strip);

    // The needle is seen only inside the window; below its lower edge it runs behind the housing.
    const float visibleHeight = meterWindow.getBottom() - (float) needleBounds.getY();

    forEachFrame (g, needleFrameWidth, needleFrameHeight, needleFrames, juce::roundToInt (visibleHeight), [&] (int f)
                  {

        const float a = needleAngleForFrame ((float) f);
        juce::Path needle;
        const auto axis = juce::Point<float> (std::sin (a), -std::cos (a));
        const auto side = juce::Point<float> (-axis.y, axis.x);
        const auto p = needlePivotInFrame;
        // The outline starts 60 from the pivot and narrows from 5.2 pixels wide to 2.4 near the
        // tip, then to 1 over the last 20. It goes up one side and back down the other, so each
        // width must appear on both sides.
        needle.startNewSubPath (p + axis * 60.0f - side * 2.6f);
        needle.lineTo (p + axis * (needleLength - 20.0f) - side * 1.2f);
        needle.lineTo (p + axis * needleLength - side * 0.5f);
        needle.lineTo (p + axis * needleLength + side * 0.5f);
        needle.lineTo (p + axis * (needleLength - 20.0f) + side * 1.2f);
        needle.lineTo (p + axis * 60.0f + side * 2.6f);
        needle.closeSubPath();

        // A small offset and a light tint keep the shadow close, as if the needle hung just above
        // the face. The frame's clip cuts it off along with the needle.
        drawSoftShadow (g, needle, { 4.0f, 6.0f }, 2, juce::Colours::black.withAlpha (0.22f));
        g.setColour (juce::Colour (0xff141312));
        g.fillPath (needle); });

    return strip;
}

//==============================================================================
juce::Image paintAbout (const Typography& type)
{
    juce::Image image (juce::Image::RGB, panelWidth, panelHeight, true);
    // A darker tone with its own seed and about half the panel's streak depth, so the grain stays
    // within 3 levels and does not disturb the small text.
    fillBrushedMetal (image, image.getBounds(), juce::Colour (0xff1c1b19), 0x0ab07, 0.006f);

    juce::Graphics g (image);
    juce::ColourGradient vignette (juce::Colours::transparentBlack, panelWidth * 0.3f, panelHeight * 0.4f, juce::Colours::black.withAlpha (0.55f), panelWidth * 0.3f + 1300.0f, panelHeight * 0.4f, true);
    g.setGradientFill (vignette);
    g.fillAll();

    const juce::Colour cream (0xffefe8d8);
    const juce::Colour muted (0xffa39d91);

    // Product.
    const float width = drawFromBaseline (g, type, "OPX-7", 120.0f, { 150.0f, 222.0f }, { cream, 2.5f, 0.02f });
    g.setColour (signalRed);
    // Uses the width returned for the name, so the red rule always ends where the name does.
    g.fillRect (juce::Rectangle<float> (150.0f, 262.0f, width, 5.0f));
    drawFromBaseline (g, type, "OPTICAL LEVELING AMPLIFIER", 24.0f, { 152.0f, 322.0f }, { cream, 0.9f, 0.3f });

    // Maker.
    g.setColour (cream);
    g.fillPath (makersMark ({ 180.0f, 410.0f }, 26.0f));
    drawFromBaseline (g, type, "Quillmoor Audio", 30.0f, { 236.0f, 425.0f }, { cream, 0.6f, 0.02f });

    // The version line is set over this picture by the editor at (1134, 102); keep it clear.
    const float column = 1134.0f;
    drawFromBaseline (g, type, "QUILLMOOR AUDIO  OPX-7", 14.0f, { column, 80.0f }, { muted, 0.5f, 0.26f });
    g.setColour (muted.withAlpha (0.5f));
    g.fillRect (juce::Rectangle<float> (column, 156.0f, 600.0f, 1.5f));

    const Ink heading{ signalRed.brighter (0.35f), 0.5f, 0.3f };
    const Ink body{ muted, 0.2f, 0.0f };
    drawFromBaseline (g, type, "TYPEFACE", 12.0f, { column, 196.0f }, heading);
    drawFromBaseline (g, type, "Source Sans Pro, designed by Paul D. Hunt.", 15.0f, { column, 226.0f }, body);
    // The literal is split after the dash because a hex escape has no fixed length: joined up, the
    // digits that follow would be read as part of it.
    drawFromBaseline (g, type, juce::CharPointer_UTF8 ("\xc2\xa9 2010\xe2\x80\x93"
                                                       "2019 Adobe Systems Incorporated,"),
                      15.0f,
                      { column, 252.0f },
                      body);
    drawFromBaseline (g, type, juce::CharPointer_UTF8 ("with Reserved Font Name \xe2\x80\x98Source\xe2\x80\x99."), 15.0f, { column, 278.0f }, body);
    drawFromBaseline (g, type, "Licensed under the SIL Open Font License, Version 1.1.", 15.0f, { column, 304.0f }, body);

    drawFromBaseline (g, type, "SOFTWARE", 12.0f, { column, 350.0f }, heading);
    drawFromBaseline (g, type, "Free software under the GNU General Public License, version 3.", 15.0f, { column, 380.0f }, body);
    drawFromBaseline (g, type, "Built with the JUCE framework.", 15.0f, { column, 406.0f }, body);

    drawFromBaseline (g, type, "Click anywhere to return to the panel.", 13.0f, { column, 460.0f }, { muted.withAlpha (0.7f), 0.0f, 0.02f });
    return image;
}

juce::Image paintBanner (const Typography& type)
{
    // Frame 0 at rest, frame 1 while pressed: the name lights up.
    juce::Image strip (juce::Image::ARGB, 342, 108, true);
    juce::Graphics g (strip);

    for (int f = 0; f < 2; ++f)
    {
        const auto colour = f == 0 ? chromeText : juce::Colour (0xfffffcf4);
        const float y = 54.0f * (float) f;
        g.setColour (colour);
        g.fillPath (makersMark ({ 24.0f, y + 26.0f }, 11.0f));
        // With a cap height of 15, a baseline at 34.5 centres the capitals on row 27, the middle
        // of the frame. Nothing clips this loop, so artwork taller than a frame would run into its
        // neighbour.
        drawFromBaseline (g, type, "QUILLMOOR AUDIO", 15.0f, { 50.0f, y + 34.5f }, { colour, 0.6f, 0.24f });
    }

    return strip;
}

juce::Image paintSettingsButton()
{
    juce::Image strip (juce::Image::ARGB, 46, 108, true);
    juce::Graphics g (strip);

    for (int f = 0; f < 2; ++f)
    {
        const auto c = juce::Point<float> (23.0f, 27.0f + 54.0f * (float) f);
        constexpr int teeth = 8;
        juce::Path gear;
        for (int k = 0; k < teeth * 4; ++k)
        {
            // Each tooth: rise, flat top, fall, flat root.
            const float a = 2.0f * pi * ((float) (k / 4) + 0.25f * (float) (k % 4)) / (float) teeth;
            const float r = (k % 4 == 1 || k % 4 == 2) ? 15.0f : 11.0f;
            // Pulls the two outer corners of a tooth towards each other by 0.06 radians each, so
            // the flanks slope and the top is only about 1 pixel wide before rounding.
            const auto p = polar (c, r, a + ((k % 4 == 1) ? 0.06f : (k % 4 == 2) ? -0.06f
                                                                                 : 0.0f));
            if (k == 0)
                gear.startNewSubPath (p);
            else
                gear.lineTo (p);
        }
        gear.closeSubPath();
        // Rounding comes before the hub is added, so it acts on the teeth alone. Even-odd filling
        // then turns the 10 pixel circle into a hole.
        gear = gear.createPathWithRoundedCorners (1.2f);
        gear.addEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre (c));
        gear.setUsingNonZeroWinding (false);

        g.setColour (f == 0 ? chromeText : juce::Colour (0xfffffcf4));
        g.fillPath (gear);
    }

    return strip;
}
} // namespace Artwork
