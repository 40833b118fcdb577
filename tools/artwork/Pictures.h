#pragma once

#include "Painting.h"

namespace Artwork
{
// Each returns the picture at its stored size; filmstrips hold their frames top to bottom.
juce::Image paintBackground (const Typography& type);
juce::Image paintAbout (const Typography& type);
juce::Image paintKnobStrip();
juce::Image paintSelectorStrip();
juce::Image paintSwitchStrip();
juce::Image paintLampStrip();
juce::Image paintNeedleStrip();
juce::Image paintBanner (const Typography& type);
juce::Image paintSettingsButton();
/** The application icon, size × size, transparent outside its rounded square. */
juce::Image paintIcon (int size);
} // namespace Artwork
