/*
 * Checks how a knob picks and draws one frame out of a vertical filmstrip. The tests build knobs
 * directly, with no editor or parameter behind them. They follow the path a value takes: the frame
 * size comes from the image, the frame number from the range and value, and the painted pixels
 * from that frame alone.
 */
#include <OPX7PanelLayout.h>
#include <qlm_gui/qlm_gui.h>

#include <gtest/gtest.h>

TEST (Knob, TakesItsFilmstripFromTheProductsResources)
{
    QLM::Knob gain ("KnobGain_png", QLM::OPX7PanelLayout::knobFrames, { 96, 48, 162, 162 });
    EXPECT_TRUE (gain.image.isValid());
    EXPECT_EQ (gain.frameWidth, 324);
    EXPECT_EQ (gain.frameHeight, 324);
    EXPECT_EQ (gain.getBounds(), juce::Rectangle<int> (96, 48, 162, 162));
    EXPECT_EQ (gain.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (gain.getTextBoxPosition(), juce::Slider::NoTextBox);

    QLM::Knob selector ("KnobMeter_png", QLM::OPX7PanelLayout::selectorFrames, { 0, 0, 99, 105 });
    EXPECT_EQ (selector.frameHeight, 211) << "the row left over is never shown";

    // The name differs from the first one only in the case of two letters, so the lookup has to
    // respect case. A failed lookup leaves both frame sizes at 0, and snapping then hands the
    // value back untouched.
    QLM::Knob missing ("knobgain_png", QLM::OPX7PanelLayout::knobFrames, { 0, 0, 10, 10 });
    EXPECT_FALSE (missing.image.isValid());
    EXPECT_EQ (missing.frameWidth, 0);
    EXPECT_EQ (missing.frameHeight, 0);
    EXPECT_EQ (missing.snapValue (0.123, juce::Slider::absoluteDrag), 0.123);
}

TEST (Knob, FrameFollowsTheValueTruncated)
{
    struct Case
    {
        int frames;
        double lo, hi, interval, value;
        int frame;
    };

    // With 101 frames the frame is the value times 100, cut down: 0.509 gives 50.9 and so 50. The
    // float 0.29f widens to slightly less than 0.29, so it lands on 28 and not 29.
    const Case cases[] = {
        { 101, 0.0, 1.0, 0.0, 0.0, 0 },
        { 101, 0.0, 1.0, 0.0, 0.5, 50 },
        { 101, 0.0, 1.0, 0.0, 0.509, 50 },
        { 101, 0.0, 1.0, 0.0, 0.379, 37 },
        { 101, 0.0, 1.0, 0.0, (double) 0.29f, 28 },
        { 101, 0.0, 1.0, 0.0, 1.0, 100 },
        { 3, 0.0, 2.0, 1.0, 0.0, 0 },
        { 3, 0.0, 2.0, 1.0, 1.0, 1 },
        { 3, 0.0, 2.0, 1.0, 2.0, 2 },
    };

    for (const auto& c : cases)
    {
        QLM::Knob knob ("KnobGain_png", c.frames, { 0, 0, 10, 10 });
        knob.setRange (c.lo, c.hi, c.interval);
        knob.setValue (c.value, juce::dontSendNotification);
        EXPECT_EQ (knob.currentFrame(), c.frame) << c.frames << " frames, value " << c.value;
    }
}

TEST (Knob, DrawsOnlyTheChosenFrame)
{
    // Frame k of this strip is filled with the grey level 2·k.
    juce::Image strip (juce::Image::RGB, 4, 4 * 101, false);
    {
        juce::Graphics g (strip);
        for (int k = 0; k < 101; ++k)
        {
            // The levels run from 0 to 200, so they fit in a byte, and halving the red value read
            // back gives the frame number.
            g.setColour (juce::Colour::greyLevel ((float) (2 * k) / 255.0f));
            g.fillRect (0, 4 * k, 4, 4);
        }
    }

    QLM::Knob knob ("missing", 101, { 0, 0, 8, 8 });
    knob.image = strip;
    knob.frameWidth = 4;
    knob.frameHeight = 4;
    knob.setRange (0.0, 1.0);

    for (double value : { 0.0, 0.37, 1.0 })
    {
        knob.setValue (value, juce::dontSendNotification);
        const auto shot = knob.createComponentSnapshot (knob.getLocalBounds(), true, 1.0f);
        EXPECT_EQ (shot.getPixelAt (4, 4).getRed() / 2, (int) (value * 100.0)) << value;
    }
}
