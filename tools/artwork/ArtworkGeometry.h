#pragma once

#include <OPX7Idle.h>
#include <OPX7Needle.h>
#include <OPX7PanelLayout.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cmath>

// Every number here is in stored pixels: the editor shows the pictures at half this size,
// so a control at logical (x, y, w, h) sits at (2x, 2y, 2w, 2h) on the panel picture.
namespace Artwork
{
constexpr int panelWidth = 1866;
constexpr int panelHeight = 508;

constexpr float pi = juce::MathConstants<float>::pi;

inline float degrees (float d) { return d * pi / 180.0f; }

inline juce::Rectangle<int> doubled (juce::Rectangle<int> r)
{
    return { 2 * r.getX(), 2 * r.getY(), 2 * r.getWidth(), 2 * r.getHeight() };
}

// Where the editor puts each control, doubled; the background prints the legends for them.
inline const juce::Rectangle<int> powerSwitchBounds = doubled (QLM::OPX7PanelLayout::powerSwitch());
inline const juce::Rectangle<int> compSwitchBounds = doubled (QLM::OPX7PanelLayout::compSwitch());
inline const juce::Rectangle<int> gainKnobBounds = doubled (QLM::OPX7PanelLayout::gainKnob());
inline const juce::Rectangle<int> needleBounds = doubled (QLM::OPX7PanelLayout::needle());
inline const juce::Rectangle<int> peakKnobBounds = doubled (QLM::OPX7PanelLayout::peakKnob());
inline const juce::Rectangle<int> powerLampBounds = doubled (QLM::OPX7PanelLayout::powerLamp());
inline const juce::Rectangle<int> selectorBounds = doubled (QLM::OPX7PanelLayout::meterSelector());
inline const juce::Rectangle<int> aboutAreaBounds = doubled (QLM::OPX7PanelLayout::aboutArea());

// Filmstrip frames as stored; how many each strip holds is the editor's.
constexpr int knobFrameSize = 324;
constexpr int knobFrames = QLM::OPX7PanelLayout::knobFrames;
constexpr int selectorFrameWidth = 198;
constexpr int selectorFrameHeight = 211;
constexpr int selectorFrames = QLM::OPX7PanelLayout::selectorFrames;
constexpr int switchFrameWidth = 100;
constexpr int switchFrameHeight = 165;
constexpr int toggleFrames = QLM::OPX7PanelLayout::toggleFrames; // switches and lamp
constexpr int lampFrameSize = 200;
constexpr int needleFrameWidth = 340;
constexpr int needleFrameHeight = 260;
constexpr int needleFrames = QLM::OPX7PanelLayout::needleFrames;

// Knob travel: the framework slider's own rotary arc (1.2π to 2.8π, clockwise from
// twelve o'clock), so circular dragging follows the pointer that is drawn.
constexpr float knobStartDegrees = -144.0f;
constexpr float knobEndDegrees = 144.0f;

inline float knobAngle (float proportion)
{
    return degrees (knobStartDegrees + (knobEndDegrees - knobStartDegrees) * proportion);
}

// The selector's three detents: input, gain reduction, output.
constexpr std::array<float, selectorFrames> selectorDegrees{ -45.0f, 0.0f, 45.0f };

// The knob and switch centres inside their frames. A frame is drawn squeezed into bounds one
// pixel shorter than itself, which the panel legends allow for through frameToPanel.
inline juce::Point<float> frameCentre (int frameWidth, int frameHeight)
{
    return { (float) frameWidth * 0.5f, (float) frameHeight * 0.5f };
}

inline juce::Point<float> frameToPanel (juce::Rectangle<int> bounds, int frameWidth, int frameHeight, juce::Point<float> p)
{
    return { (float) bounds.getX() + p.x * (float) bounds.getWidth() / (float) frameWidth,
             (float) bounds.getY() + p.y * (float) bounds.getHeight() / (float) frameHeight };
}

//==============================================================================
// VU meter. The needle turns about a pivot hidden below the window, behind the housing's foot.
constexpr float needleSweepDegrees = 40.0f; // either side of upright
inline const juce::Point<float> needlePivotInFrame{ 170.0f, 270.0f };
constexpr float needleLength = 255.0f;

inline juce::Point<float> needlePivot()
{
    return needlePivotInFrame + needleBounds.getPosition().toFloat();
}

// Window of the meter face; the needle vanishes under its lower edge.
inline const juce::Rectangle<float> meterWindow{ 756.0f, 96.0f, 364.0f, 240.0f };
inline const juce::Rectangle<float> meterHousing{ 724.0f, 62.0f, 428.0f, 418.0f };

inline float needleAngleForFrame (float frame)
{
    return degrees (-needleSweepDegrees + 2.0f * needleSweepDegrees * frame / (float) (needleFrames - 1));
}

// The engine's needle law: meter value (0 … 1) to needle position.
inline double needlePosition (double meterValue)
{
    return QLM::OPX7Needle::position (meterValue);
}

// The frame the meter shows for a needle position: truncated, not rounded.
inline int needleFrameFor (double position)
{
    const int frame = (int) ((double) (float) (needleFrames - 1) * juce::jlimit (0.0, 1.0, position));
    return juce::jlimit (0, needleFrames - 1, frame);
}

// Meter value with no gain reduction: the needle rests on 0 VU there.
constexpr double meterValueAtZeroVU = QLM::OPX7Idle::meterRestValue;

// A scale mark sits exactly where the needle stops for that reading.
inline float scaleAngleForDecibels (double dB)
{
    return needleAngleForFrame ((float) needleFrameFor (needlePosition (meterValueAtZeroVU * std::pow (10.0, dB / 20.0))));
}

inline float scaleAngleForMeterValue (double meterValue)
{
    return needleAngleForFrame ((float) needleFrameFor (needlePosition (meterValue)));
}

inline juce::Point<float> polar (juce::Point<float> centre, float radius, float angle)
{
    return centre.getPointOnCircumference (radius, angle);
}
} // namespace Artwork
