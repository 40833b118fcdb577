#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Artwork
{
/** The embedded typeface, set by cap height rather than by the framework's font height, so that
    legends of one size line up whatever the typeface's ascent and descent. */
class Typography
{
public:
    explicit Typography (juce::Typeface::Ptr typeface);

    juce::Font fontForCapHeight (float capHeight) const;

    /** Outline of a single line of text, baseline at y = 0, starting at x = 0. Tracking is the
        extra space between letters as a fraction of the cap height. */
    juce::Path outline (const juce::String& text, float capHeight, float tracking = 0.0f) const;

private:
    juce::Typeface::Ptr typeface;
    float capHeightPerFontHeight = 0.66f;
};

/** How a legend is placed and inked. Weight thickens the regular face by stroking its outline,
    in pixels; silkscreen ink sits a little heavier than the drawn face. */
struct Ink
{
    juce::Colour colour;
    float weight = 0.0f;
    float tracking = 0.0f;
};

/** Draws a line of text with its cap-height box centred on a point. */
void drawCentred (juce::Graphics& g, const Typography& type, const juce::String& text, float capHeight, juce::Point<float> centre, const Ink& ink);

/** Draws a line of text starting at a baseline point. Returns the drawn width. */
float drawFromBaseline (juce::Graphics& g, const Typography& type, const juce::String& text, float capHeight, juce::Point<float> baselineStart, const Ink& ink);

/** Measured width of a line of text as drawFromBaseline would set it. */
float measure (const Typography& type, const juce::String& text, float capHeight, float tracking);

/** Soft shadow of a shape: the path's coverage blurred and tinted, drawn offset. */
void drawSoftShadow (juce::Graphics& g, const juce::Path& shape, juce::Point<float> offset, int blurRadius, juce::Colour colour);

/** Horizontally brushed metal of a given tone: every row its own faint streak, varying slowly
    along the row so the picture stays compact. */
void fillBrushedMetal (juce::Image& image, juce::Rectangle<int> area, juce::Colour tone, juce::int64 seed, float streakDepth);

/** A nickel-plated pan-head screw with one slot, lit from the top left. */
void drawSlottedScrew (juce::Graphics& g, juce::Point<float> centre, float radius, float slotAngle);

/** The maker's mark: a ring closed by a quill nib, as on the meter housing and the chrome. */
juce::Path makersMark (juce::Point<float> centre, float radius);
} // namespace Artwork
