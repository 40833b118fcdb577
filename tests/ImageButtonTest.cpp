/*
 * Draws the two button classes into offscreen images and reads pixels back, so what is checked is
 * what a user would see. Strips are painted in memory by filmstrip, one flat colour per frame,
 * which lets a single centre pixel tell which frame was drawn. Geometry, the frame shown in each
 * button state and click delivery are tested apart.
 */
#include <qlm_gui/qlm_gui.h>

#include "fixtures/MouseEvents.h"

#include <gtest/gtest.h>

namespace
{
/** A filmstrip whose frame k is filled with colours[k], each frame `frameHeight` rows high. */
juce::Image filmstrip (std::initializer_list<juce::Colour> colours, int width, int frameHeight, int extraRows = 0)
{
    // The picture starts fully transparent, so extraRows leaves an undrawn remainder below the
    // last frame.
    juce::Image picture (juce::Image::ARGB, width, (int) colours.size() * frameHeight + extraRows, true);
    juce::Graphics g (picture);
    int frame = 0;

    for (auto colour : colours)
    {
        g.setColour (colour);
        g.fillRect (0, frame++ * frameHeight, width, frameHeight);
    }

    return picture;
}

juce::Colour centreOf (juce::Component& c)
{
    // A scale of 1.0 gives one pixel per component unit, and the centre stays clear of any
    // blending at a frame's edges.
    const auto shot = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    return shot.getPixelAt (shot.getWidth() / 2, shot.getHeight() / 2);
}
} // namespace

TEST (ImageButton, FrameSizesFollowThePicture)
{
    struct Case
    {
        int rows, frames, expectedWidth, expectedHeight;
        bool valid;
    };

    // Height is rows divided by frames, rounded down: 634 / 3 gives 211 with one row over. A count
    // of 0 must give height 0 rather than divide.
    const Case cases[] = {
        { 108, 2, 342, 54, true }, // the banner
        { 634, 3, 342, 211, true }, // one row left over is never drawn
        { 10, 0, 342, 0, true }, // no frames: nothing to draw
        { 0, 2, 0, 0, false }, // a missing picture
    };

    for (const auto& c : cases)
    {
        const auto picture = c.valid ? juce::Image (juce::Image::ARGB, 342, c.rows, true) : juce::Image();
        QLM::ImageButton button (picture, c.frames, { 1, 2, 171, 27 });
        EXPECT_EQ (button.getName(), "ImageButton");
        EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (1, 2, 171, 27));
        EXPECT_EQ (button.frameWidth, c.expectedWidth) << c.rows << "/" << c.frames;
        EXPECT_EQ (button.frameHeight, c.expectedHeight) << c.rows << "/" << c.frames;
        EXPECT_EQ (button.numFrames, c.frames);
    }
}

TEST (ImageButton, ShowsItsUpFrameAndItsDownFrameWhileHeld)
{
    // Starts without a picture, so the frame size has to be worked out again in setImage. The 20
    // by 20 frames are drawn at half size in the 10 by 10 button.
    QLM::ImageButton button (juce::Image(), 1, { 0, 0, 10, 10 });
    button.setImage (filmstrip ({ juce::Colours::red, juce::Colours::blue }, 20, 20), 2);

    EXPECT_EQ (centreOf (button), juce::Colours::red);

    button.setState (juce::Button::buttonOver);
    EXPECT_EQ (centreOf (button), juce::Colours::red) << "hovering changes nothing";

    button.setState (juce::Button::buttonDown);
    EXPECT_EQ (centreOf (button), juce::Colours::blue);

    // A missing picture draws nothing at all.
    button.setImage (juce::Image(), 2);
    EXPECT_EQ (centreOf (button).getAlpha(), 0);
}

TEST (ImageButton, ClicksRunTheHandler)
{
    QLM::ImageButton image (juce::Image(), 1, { 0, 0, 10, 10 });
    QLM::TransparentButton transparent;
    int imageClicks = 0, transparentClicks = 0;
    image.onClick = [&]
    { ++imageClicks; };
    transparent.onClick = [&]
    { ++transparentClicks; };

    // The casts give the list one element type, so both classes are clicked through their common
    // base.
    for (juce::Button* button : { static_cast<juce::Button*> (&image), static_cast<juce::Button*> (&transparent) })
    {
        button->setBounds (0, 0, 10, 10);
        button->setVisible (true);
        QLM::Test::click (*button);
    }

    EXPECT_EQ (imageClicks, 1);
    EXPECT_EQ (transparentClicks, 1);
}

TEST (TransparentButton, IsInvisibleInEveryState)
{
    QLM::TransparentButton button;
    EXPECT_EQ (button.getName(), "TransparentButton");
    button.setBounds (0, 0, 75, 75);

    for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
    {
        button.setState (state);
        const auto shot = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
        bool anything = false;

        // Every pixel is folded into one flag, so even a single faintly drawn pixel fails that
        // state.
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
                anything |= shot.getPixelAt (x, y).getAlpha() != 0;

        EXPECT_FALSE (anything);
    }
}
