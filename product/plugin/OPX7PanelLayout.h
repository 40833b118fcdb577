#pragma once

#include <juce_graphics/juce_graphics.h>

/** Where OPX-7's panel puts each control, in the editor's logical coordinates. The editor
    places its controls here; the artwork tool draws the panel's pictures and legends at
    twice these. Functions, not variables, so that no static object's start-up order matters. */
namespace QLM::OPX7PanelLayout
{
inline juce::Rectangle<int> powerSwitch() { return { 69, 78, 50, 82 }; }
inline juce::Rectangle<int> compSwitch() { return { 69, 158, 50, 82 }; }
inline juce::Rectangle<int> gainKnob() { return { 163, 44, 162, 162 }; }
inline juce::Rectangle<int> needle() { return { 384, 80, 170, 130 }; }
inline juce::Rectangle<int> peakKnob() { return { 610, 44, 162, 162 }; }
inline juce::Rectangle<int> powerLamp() { return { 775, 10, 100, 100 }; }
inline juce::Rectangle<int> meterSelector() { return { 774, 102, 99, 105 }; }
/** The logo at the foot of the meter housing, which opens the about overlay. */
inline juce::Rectangle<int> aboutArea() { return { 425, 159, 81, 81 }; }
/** Top left of the version line on the about overlay. */
inline juce::Point<int> versionLabel() { return { 567, 51 }; }

/** How many frames each filmstrip holds: the editor steps through them, the artwork tool
    draws them. */
inline constexpr int knobFrames = 101; ///< Gain and Peak Reduction, 0 … 100 on the panel's scale
inline constexpr int needleFrames = 101;
inline constexpr int selectorFrames = 3; ///< the METER selector's detents: Input, GainRed, Output
inline constexpr int toggleFrames = 2; ///< the lever switches and the power lamp, as QLM::Toggle draws them
} // namespace QLM::OPX7PanelLayout
