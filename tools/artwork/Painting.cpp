/*
 * Turns text into filled outlines and supplies the painted effects that larger pictures are built
 * from. Text goes from a Typography outline, set with its baseline at zero, through a translation
 * to its place and then to inkPath, which fills and thickens it. Shadows are drawn into a separate
 * mask, blurred there by integer box passes and tinted on the way back. Brushed metal skips the
 * graphics context and writes pixels directly, so it has to be laid down before anything that
 * should show on top of it.
 */
#include "Painting.h"

#include "ArtworkGeometry.h"

#include <vector>

namespace Artwork
{
Typography::Typography (juce::Typeface::Ptr t)
    : typeface (std::move (t))
{
    // Measured once from the capital H, so legends are sized by what the eye reads.
    juce::GlyphArrangement glyphs;
    // Reads the member, because t has already been moved from. At a height of 100 an H that
    // measures 66 gives a ratio of 0.66; if the H has no outline the default ratio stays, which
    // keeps the divisor in fontForCapHeight nonzero.
    glyphs.addLineOfText (juce::Font (typeface).withHeight (100.0f), "H", 0.0f, 0.0f);
    juce::Path h;
    glyphs.createPath (h);

    if (! h.isEmpty())
        capHeightPerFontHeight = h.getBounds().getHeight() / 100.0f;
}

// Inverts the measured ratio: at 0.66, a cap height of 33 asks for a font height of 50.
juce::Font Typography::fontForCapHeight (float capHeight) const
{
    return juce::Font (typeface).withHeight (capHeight / capHeightPerFontHeight);
}

juce::Path Typography::outline (const juce::String& text, float capHeight, float tracking) const
{
    auto font = fontForCapHeight (capHeight);
    // JUCE takes extra kerning as a fraction of the font height, while tracking is a fraction of
    // the cap height. With a ratio of 0.66, tracking 0.1 at cap height 33 becomes 0.066 of 50, the
    // intended 3.3 pixels.
    font.setExtraKerningFactor (tracking * capHeightPerFontHeight);

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path p;
    glyphs.createPath (p);
    return p;
}

namespace
{
void inkPath (juce::Graphics& g, const juce::Path& p, const Ink& ink)
{
    g.setColour (ink.colour);
    g.fillPath (p);

    // The stroke straddles the outline, so half the weight falls outside it on each side and a
    // stem grows by the full weight. A weight of zero leaves the plain fill.
    if (ink.weight > 0.0f)
        g.strokePath (p, juce::PathStrokeType (ink.weight, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

// Horizontally the ink bounds are centred, so side bearings do not push a legend off its point.
// Vertically only capHeight counts: centre y 100 with cap height 20 puts the baseline at 110,
// whatever descenders the text has.
void drawCentred (juce::Graphics& g, const Typography& type, const juce::String& text, float capHeight, juce::Point<float> centre, const Ink& ink)
{
    auto p = type.outline (text, capHeight, ink.tracking);
    const auto bounds = p.getBounds();

    // Centre the cap-height box, not the ink box, so a row of legends shares one baseline.
    p.applyTransform (juce::AffineTransform::translation (centre.x - bounds.getCentreX(), centre.y + capHeight * 0.5f));
    inkPath (g, p, ink);
}

float drawFromBaseline (juce::Graphics& g, const Typography& type, const juce::String& text, float capHeight, juce::Point<float> baselineStart, const Ink& ink)
{
    auto p = type.outline (text, capHeight, ink.tracking);
    p.applyTransform (juce::AffineTransform::translation (baselineStart));
    inkPath (g, p, ink);
    // The width is measured from the unstroked outline, so ink.weight is not part of it.
    return measure (type, text, capHeight, ink.tracking);
}

// Takes the right edge rather than the width of the bounds, so the gap before the first letter
// counts and the result can be added straight to the starting x.
float measure (const Typography& type, const juce::String& text, float capHeight, float tracking)
{
    const auto p = type.outline (text, capHeight, tracking);
    return p.isEmpty() ? 0.0f : p.getBounds().getRight();
}

namespace
{
// Three box passes come close to a Gaussian; integer sums keep the result identical run to run.
void boxBlurPass (juce::Image& mask, int radius, bool horizontal)
{
    juce::Image::BitmapData data (mask, juce::Image::BitmapData::readWrite);
    const int lines = horizontal ? data.height : data.width;
    const int length = horizontal ? data.width : data.height;
    // Each line is copied before it is written, since blurred values would otherwise feed back
    // into the running sum.
    std::vector<int> source ((size_t) length);
    const int window = 2 * radius + 1;

    for (int line = 0; line < lines; ++line)
    {
        auto pixel = [&] (int i) -> juce::uint8&
        {
            return horizontal ? *data.getPixelPointer (i, line) : *data.getPixelPointer (line, i);
        };

        for (int i = 0; i < length; ++i)
            source[(size_t) i] = pixel (i);

        int sum = 0;
        // Starts with the window centred on pixel 0. Positions beyond either end count as zero, so
        // coverage fades out at the borders of the mask.
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < length) ? source[(size_t) i] : 0;

        for (int i = 0; i < length; ++i)
        {
            // Adding half the window rounds to nearest: with window 3, a sum of 500 gives 501 / 3
            // = 167.
            pixel (i) = (juce::uint8) ((sum + window / 2) / window);
            const int leaving = i - radius;
            const int entering = i + radius + 1;
            // Slides the window by one pixel instead of summing it again, so the cost does not
            // grow with the radius. At i = 4 with radius 2, index 7 enters and index 2 leaves.
            sum += (entering < length ? source[(size_t) entering] : 0) - (leaving >= 0 ? source[(size_t) leaving] : 0);
        }
    }
}
} // namespace

void drawSoftShadow (juce::Graphics& g, const juce::Path& shape, juce::Point<float> offset, int blurRadius, juce::Colour colour)
{
    // Three passes can each spread coverage by blurRadius, so the mask needs that margin three
    // times over, plus two pixels of slack. A radius of 7 gives 23 pixels on each side.
    const auto area = shape.getBounds().expanded ((float) (blurRadius * 3 + 2)).getSmallestIntegerContainer();

    juce::Image mask (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics mg (mask);
        mg.setColour (juce::Colours::white);
        mg.fillPath (shape, juce::AffineTransform::translation (-area.getPosition().toFloat()));
    }

    for (int pass = 0; pass < 3 && blurRadius > 0; ++pass)
    {
        boxBlurPass (mask, blurRadius, true);
        boxBlurPass (mask, blurRadius, false);
    }

    g.setColour (colour);
    // The final true makes JUCE use the mask as alpha for the current colour. The mask goes back
    // to the position it was cut from, plus the offset.
    g.drawImageTransformed (mask, juce::AffineTransform::translation (area.getPosition().toFloat() + offset), true);
}

void fillBrushedMetal (juce::Image& image, juce::Rectangle<int> area, juce::Colour tone, juce::int64 seed, float streakDepth)
{
    // The seed fixes the whole grain. Numbers are drawn in a set order, row shade first and then
    // the knots, so an extra draw would change every later row.
    juce::Random random (seed);
    juce::Image::BitmapData data (image, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::writeOnly);

    constexpr int knotSpacing = 53;
    // Each pixel blends knot k with knot k + 1, so one is needed past the last. A width of 106
    // gives 4 knots, and its last pixel reads knots 1 and 2.
    const int knots = area.getWidth() / knotSpacing + 2;
    std::vector<float> knot ((size_t) knots);

    for (int y = 0; y < area.getHeight(); ++y)
    {
        // A row is one pass of the abrasive: an overall shade plus slow wander along it.
        const float rowShade = (random.nextFloat() * 2.0f - 1.0f) * streakDepth;

        for (auto& k : knot)
            k = (random.nextFloat() * 2.0f - 1.0f) * streakDepth * 0.7f;

        for (int x = 0; x < area.getWidth(); ++x)
        {
            const int k = x / knotSpacing;
            const float t = (float) (x % knotSpacing) / (float) knotSpacing;
            // Smoothstep flattens the slope at each knot, so no kink shows where two spans meet.
            const float s = t * t * (3.0f - 2.0f * t);
            const float shade = rowShade + knot[(size_t) k] + (knot[(size_t) k + 1] - knot[(size_t) k]) * s;

            auto channel = [shade] (juce::uint8 c)
            {
                // The same shift goes to each channel, leaving a grey streak rather than a
                // coloured one. Shade stays within 1.7 times streakDepth, about 5 levels at a
                // depth of 0.011, and the clamp guards very light or dark tones.
                return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt ((float) c + shade * 255.0f));
            };

            data.setPixelColour (x, y, juce::Colour (channel (tone.getRed()), channel (tone.getGreen()), channel (tone.getBlue())));
        }
    }
}

void drawSlottedScrew (juce::Graphics& g, juce::Point<float> centre, float radius, float slotAngle)
{
    juce::Path head;
    head.addEllipse (juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre));
    drawSoftShadow (g, head, { radius * 0.12f, radius * 0.22f }, juce::jmax (1, juce::roundToInt (radius * 0.18f)), juce::Colours::black.withAlpha (0.55f));

    juce::ColourGradient dome (juce::Colour (0xfff6f5f1), centre.x - radius * 0.4f, centre.y - radius * 0.45f, juce::Colour (0xff6f6d69), centre.x + radius * 0.75f, centre.y + radius * 0.8f, true);
    dome.addColour (0.45, juce::Colour (0xffc9c7c1));
    g.setGradientFill (dome);
    g.fillPath (head);

    g.setColour (juce::Colour (0x80302e2b));
    g.strokePath (head, juce::PathStrokeType (juce::jmax (1.0f, radius * 0.07f)));

    // The slot: a dark cut whose far wall catches the light.
    const auto along = juce::Point<float> (std::cos (slotAngle), std::sin (slotAngle));
    // slotAngle is measured from the x axis, unlike the angles in makersMark, which start at
    // twelve o'clock.
    const auto across = juce::Point<float> (-along.y, along.x);
    const float halfLength = radius * 0.86f;
    const float halfWidth = radius * 0.13f;

    juce::Path slot;
    slot.startNewSubPath (centre - along * halfLength - across * halfWidth);
    slot.lineTo (centre + along * halfLength - across * halfWidth);
    slot.lineTo (centre + along * halfLength + across * halfWidth);
    slot.lineTo (centre - along * halfLength + across * halfWidth);
    slot.closeSubPath();
    g.setColour (juce::Colour (0xff24221f));
    g.fillPath (slot);

    // Picks whichever long side lies lower in the picture, so the highlight stays on the wall
    // facing the light however the slot is turned.
    const bool lowerWallLit = across.y > 0.0f;
    const auto wallSide = lowerWallLit ? across : -across;
    g.setColour (juce::Colour (0xb0e8e6e0));
    g.drawLine ({ centre - along * halfLength * 0.92f + wallSide * halfWidth, centre + along * halfLength * 0.92f + wallSide * halfWidth }, juce::jmax (1.0f, radius * 0.07f));
}

juce::Path makersMark (juce::Point<float> centre, float radius)
{
    juce::Path mark;
    const float ring = radius * 0.17f;

    // Outer circle one way round, inner circle the other, so the ring is a hole-free band under
    // non-zero winding and the quill laid across it stays solid.
    mark.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, 0.0f, 2.0f * pi, true);
    mark.closeSubPath();
    mark.addCentredArc (centre.x, centre.y, radius - ring, radius - ring, 0.0f, 2.0f * pi, 0.0f, true);
    mark.closeSubPath();

    // The quill: a slim vane running out through the ring at half past four.
    const float angle = degrees (138.0f);
    const auto axis = juce::Point<float> (std::sin (angle), -std::cos (angle));
    const auto side = juce::Point<float> (-axis.y, axis.x);
    const auto root = centre + axis * (radius * 0.05f);
    // The tip lies 1.8 radii out, so the mark needs room beyond its radius at the lower right: 36
    // pixels from the centre for a radius of 20.
    const auto tip = centre + axis * (radius * 1.8f);
    const float width = radius * 0.42f;

    juce::Path quill;
    quill.startNewSubPath (root);
    // The two edges bulge by different amounts, 1.25 and 0.9 of the width, which gives the vane
    // its lopsided curve.
    quill.quadraticTo (root + axis * (radius * 0.55f) + side * width * 1.25f, tip + side * (width * 0.08f));
    quill.lineTo (tip);
    quill.quadraticTo (root + axis * (radius * 0.75f) - side * width * 0.9f, root);
    quill.closeSubPath();
    mark.addPath (quill);

    return mark;
}
} // namespace Artwork
