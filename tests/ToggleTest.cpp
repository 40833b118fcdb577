/*
 * Checks how a Toggle picks its picture frame and how it stays in step with a processor parameter.
 * BoundToggle ties a switch to a parameter through a ButtonAttachment; the tests then click the
 * switch or set the parameter as a host would, and read the outcome on the other side. Changes
 * arrive on the test's own thread, so the checks can follow at once.
 */
#include "fixtures/MouseEvents.h"
#include "fixtures/ProcessorFixtures.h"

#include <qlm_gui/qlm_gui.h>

using namespace QLM;
using namespace QLM::Test;

namespace
{
using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

/** A switch on the panel bound to a parameter, as the editor binds it. */
struct BoundToggle
{
    BoundToggle (BaseProcessor& processor, const char* picture, int parameterIndex, bool inverted = false)
        : toggle (picture, { 0, 0, 50, 82 })
    {
        toggle.inverted = inverted;
        toggle.setVisible (true);
        toggle.setComponentID (processor.parameterIds[parameterIndex]);
        // Made last: the attachment puts the parameter's present value into the switch as it is
        // built, which is why a new lever already shows power as on.
        attachment = std::make_unique<ButtonAttachment> (processor.parameters, processor.parameterIds[parameterIndex], toggle);
    }

    // Declared before the attachment and so destroyed after it, because the attachment has to
    // unhook itself from a living button.
    Toggle toggle;
    std::unique_ptr<ButtonAttachment> attachment;
};

void doubleClick (juce::Component& c)
{
    // The framework delivers a double-click as down, up, down (with the double-click), up.
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    click (c);
    c.mouseDoubleClick (mouseEventAt (c, centre, juce::ModifierKeys::leftButtonModifier, 2));
    c.mouseUp (mouseEventAt (c, centre, juce::ModifierKeys(), 2));
}
} // namespace

TEST (Toggle, FrameShowsTheStateOrItsInverse)
{
    Toggle plain ("PowerSwitch_png", { 69, 78, 50, 82 });
    EXPECT_EQ (plain.frameWidth, 100);
    EXPECT_EQ (plain.frameHeight, 165);
    EXPECT_EQ (plain.getBounds(), juce::Rectangle<int> (69, 78, 50, 82));
    EXPECT_FALSE (plain.inverted);

    struct Case
    {
        bool on, inverted;
        int frame;
    };

    // Frame 0 is expected when on and inverted differ, frame 1 when they are equal: on and not
    // inverted gives 0, on and inverted gives 1.
    for (const auto& c : { Case{ true, false, 0 }, Case{ false, false, 1 }, Case{ true, true, 1 }, Case{ false, true, 0 } })
    {
        plain.inverted = c.inverted;
        plain.setToggleState (c.on, juce::dontSendNotification);
        EXPECT_EQ (plain.currentFrame(), c.frame) << c.on << c.inverted;
    }

    // A picture name that is not found leaves a frame size of zero instead of failing.
    Toggle missing ("Nothing_png", { 0, 0, 10, 10 });
    EXPECT_EQ (missing.frameWidth, 0);
    EXPECT_EQ (missing.frameHeight, 0);
}

TEST (Toggle, ClicksFlipTheParameterAndDoubleClicksLeaveIt)
{
    auto processor = makeProcessor();
    auto& power = parameter (*processor, "Power");
    BoundToggle lever (*processor, "PowerSwitch_png", 0);
    EXPECT_TRUE (lever.toggle.getToggleState()) << "power starts on";
    EXPECT_EQ (lever.toggle.currentFrame(), 0);

    click (lever.toggle);
    EXPECT_FLOAT_EQ (power.getValue(), 0.0f);
    EXPECT_EQ (lever.toggle.currentFrame(), 1);

    // The first click inside takes power from 0 to 1 and the rest of the gesture takes it back, so
    // the value ends where it began.
    doubleClick (lever.toggle);
    EXPECT_FLOAT_EQ (power.getValue(), 0.0f);

    click (lever.toggle);
    EXPECT_FLOAT_EQ (power.getValue(), 1.0f);
}

TEST (Toggle, TwoSwitchesOnOneParameterAgreeAndFollowTheHost)
{
    auto processor = makeProcessor();
    BoundToggle lever (*processor, "PowerSwitch_png", 0);
    BoundToggle lamp (*processor, "Power_png", 0, true);

    // The lamp is lit (its lower frame) while power is on.
    EXPECT_EQ (lamp.toggle.currentFrame(), 1);

    click (lamp.toggle);
    EXPECT_FALSE (lever.toggle.getToggleState());
    EXPECT_EQ (lamp.toggle.currentFrame(), 0);

    // Host automation from this thread reaches both at once.
    parameter (*processor, "Power").setValueNotifyingHost (1.0f);
    EXPECT_TRUE (lever.toggle.getToggleState());
    EXPECT_TRUE (lamp.toggle.getToggleState());

    // Mode: the second choice ("Limit") is on, the upper frame.
    BoundToggle mode (*processor, "CompSwitch_png", 3);
    parameter (*processor, "Mode").setValueNotifyingHost (1.0f);
    EXPECT_EQ (mode.toggle.currentFrame(), 0);
}
