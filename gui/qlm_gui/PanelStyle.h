#pragma once

namespace QLM::PanelStyle
{

/** The maker's typeface (Source Sans Pro, embedded) at `height`. */
juce::Font font (float height);

/** The meter's face in its bezel: cream lettering on black behind a grey rim; the value plate
    and the alerts are drawn in it. */
inline const juce::Colour plate{ 0xff141414 };
inline const juce::Colour rim{ 0xff5a5a5a };
inline const juce::Colour lettering{ 0xfff2e8c9 };

/** The bottom bar's controls, which sit beside the banner's cream lettering. */
inline const juce::Colour barFill{ 0xff161514 };
inline const juce::Colour barOutline{ 0xff4a4640 };
inline const juce::Colour barText{ 0xffe9e1cf };
inline const juce::Colour barArrow{ 0xffc8bfae };

} // namespace QLM::PanelStyle
