#pragma once

#include <qlm_gui/qlm_gui.h>

namespace QLM
{

/** OPX-7's front panel: power and compress/limit switches, the Gain and Peak Reduction
    knobs, the VU needle with its source selector and the power lamp, laid on the panel
    picture of the shared editor. */
class OPX7Editor : public BaseEditor
{
public:
    explicit OPX7Editor (BaseProcessor& processor);
    ~OPX7Editor() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OPX7Editor)
};

} // namespace QLM
