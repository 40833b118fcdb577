#include "OPX7Editor.h"

namespace QLM
{

namespace
{
// Processor indices of the parameters the panel drives.
constexpr int powerParameter = 0;
constexpr int gainParameter = 1;
constexpr int peakReductionParameter = 2;
constexpr int modeParameter = 3;
constexpr int vuLevelParameter = 4;

// The engine's meter the needle shows.
constexpr int vuMeter = 0;
} // namespace

OPX7Editor::OPX7Editor (BaseProcessor& p)
    : BaseEditor (p)
{
    addToggle (new Toggle ("PowerSwitch_png", { 69, 78, 50, 82 }), powerParameter);
    addToggle (new Toggle ("CompSwitch_png", { 69, 158, 50, 82 }), modeParameter);
    addKnob (new Knob ("KnobGain_png", 101, { 163, 44, 162, 162 }), gainParameter);
    addMeter (new ImageMeter ("VUNeedle_png", 101, { 384, 80, 170, 130 }), vuMeter);
    addKnob (new Knob ("KnobPeakReduction_png", 101, { 610, 44, 162, 162 }), peakReductionParameter);

    auto* lamp = new Toggle ("Power_png", { 775, 10, 100, 100 });
    lamp->inverted = true;
    addToggle (lamp, powerParameter);

    addKnob (new Knob ("KnobVU_png", 3, { 774, 102, 99, 105 }), vuLevelParameter);

    // The logo at the foot of the meter housing opens the about overlay, even where it
    // overlaps the needle.
    aboutButton.setBounds (425, 159, 81, 81);
    aboutButton.toFront (false);

    about.versionLabel.setTopLeftPosition (567, 51);

    menu.loadSettings();
}

OPX7Editor::~OPX7Editor() = default;

} // namespace QLM
