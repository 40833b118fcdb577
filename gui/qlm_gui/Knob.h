#pragma once

namespace QLM
{

/** The panel's rotary control: a slider drawn as one frame of a filmstrip picture from the
    product's embedded resources, frame 0 at the minimum and the last frame at the maximum.
    Nothing else is drawn (no hover, focus or drag feedback). */
class Knob : public juce::Slider
{
public:
    /** Loads `imageName` from the product's resources (a missing picture draws nothing; the
        knob still works by mouse) and takes `bounds`, in the editor's logical pixels. */
    Knob (juce::String imageName, int numFrames, juce::Rectangle<int> bounds);
    ~Knob() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    double snapValue (double value, juce::Slider::DragMode mode) override;

    /** The frame for the current value: (numFrames − 1)/(hi − lo)·(v − lo), truncated, so a
        value a hair below a frame boundary shows the frame below; kept inside the strip. */
    int currentFrame() const noexcept;

    juce::Image image;
    int numFrames = 0;
    /** Pixels of the picture. */
    int frameWidth = 0;
    int frameHeight = 0;
    /** The size the frame is drawn at. */
    juce::Rectangle<int> knobBounds;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

} // namespace QLM
