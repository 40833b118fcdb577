#pragma once

namespace QLM
{

/** A button drawn from a filmstrip picture: frames stacked top to bottom, each the picture's
    full width. One frame shows while the button is up, another while it is held down; the
    frame is drawn scaled into the button's whole area (pictures are stored at twice the
    size they are shown). A null picture draws nothing. */
class ImageButton : public juce::Button
{
public:
    ImageButton (juce::Image image, int numFrames, juce::Rectangle<int> bounds);

    /** Takes a new picture of numFrames frames (frame height = picture height / numFrames,
        integer division; 0 for a null picture or no frames) and repaints. */
    void setImage (juce::Image newImage, int newNumFrames);

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    juce::Image image;
    int numFrames = 0;
    /** Pixels of the picture. */
    int frameWidth = 0;
    int frameHeight = 0;
    /** Frame shown while the button is up [0] and while it is held down [1]. */
    int frameForState[2] = { 0, 1 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageButton)
};

/** An invisible click area, laid over something printed on the panel. */
class TransparentButton : public juce::Button
{
public:
    TransparentButton();

    void paintButton (juce::Graphics&, bool, bool) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransparentButton)
};

} // namespace QLM
