#include "OPX7Editor.h"

#include "OPX7PanelLayout.h"
#include "OPX7Parameters.h"

namespace QLM
{

namespace
{
// The engine's meter the needle shows.
constexpr int vuMeter = 0;
} // namespace

OPX7Editor::OPX7Editor (BaseProcessor& p)
    : BaseEditor (p)
{
    addToggle (new Toggle ("PowerSwitch_png", OPX7PanelLayout::powerSwitch()), OPX7Parameters::power);
    addToggle (new Toggle ("CompSwitch_png", OPX7PanelLayout::compSwitch()), OPX7Parameters::mode);
    addKnob (new Knob ("KnobGain_png", OPX7PanelLayout::knobFrames, OPX7PanelLayout::gainKnob()), OPX7Parameters::gain);
    addMeter (new ImageMeter ("VUNeedle_png", OPX7PanelLayout::needleFrames, OPX7PanelLayout::needle()), vuMeter);
    addKnob (new Knob ("KnobPeakReduction_png", OPX7PanelLayout::knobFrames, OPX7PanelLayout::peakKnob()), OPX7Parameters::peakReduction);

    auto* lamp = new Toggle ("Power_png", OPX7PanelLayout::powerLamp());
    lamp->inverted = true;
    addToggle (lamp, OPX7Parameters::power);

    addKnob (new Knob ("KnobMeter_png", OPX7PanelLayout::selectorFrames, OPX7PanelLayout::meterSelector()), OPX7Parameters::meterSelector);

    // The logo at the foot of the meter housing opens the about overlay, even where it
    // overlaps the needle.
    aboutButton.setBounds (OPX7PanelLayout::aboutArea());
    aboutButton.toFront (false);

    about.versionLabel.setTopLeftPosition (OPX7PanelLayout::versionLabel());

    menu.loadSettings();
}

OPX7Editor::~OPX7Editor() = default;

} // namespace QLM
