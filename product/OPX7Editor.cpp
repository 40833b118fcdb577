#include "OPX7Editor.h"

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
    addToggle (new Toggle ("PowerSwitch_png", { 69, 78, 50, 82 }), OPX7Parameters::power);
    addToggle (new Toggle ("CompSwitch_png", { 69, 158, 50, 82 }), OPX7Parameters::mode);
    addKnob (new Knob ("KnobGain_png", 101, { 163, 44, 162, 162 }), OPX7Parameters::gain);
    addMeter (new ImageMeter ("VUNeedle_png", 101, { 384, 80, 170, 130 }), vuMeter);
    addKnob (new Knob ("KnobPeakReduction_png", 101, { 610, 44, 162, 162 }), OPX7Parameters::peakReduction);

    auto* lamp = new Toggle ("Power_png", { 775, 10, 100, 100 });
    lamp->inverted = true;
    addToggle (lamp, OPX7Parameters::power);

    addKnob (new Knob ("KnobVU_png", 3, { 774, 102, 99, 105 }), OPX7Parameters::meterSelector);

    // The logo at the foot of the meter housing opens the about overlay, even where it
    // overlaps the needle.
    aboutButton.setBounds (425, 159, 81, 81);
    aboutButton.toFront (false);

    about.versionLabel.setTopLeftPosition (567, 51);

    menu.loadSettings();
}

OPX7Editor::~OPX7Editor() = default;

} // namespace QLM
