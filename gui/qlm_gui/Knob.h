#pragma once

namespace QLM
{

/** The panel's rotary control: a slider drawn as one frame of a filmstrip picture from the
    product's embedded resources, frame 0 at the minimum and the last frame at the maximum.
    The knob itself draws nothing else (no hover, focus or drag feedback); while it is
    dragged, or once the pointer has rested on it for hoverDelayMs, a ValueLabel below it
    shows its value as the host would (the attached parameter's text), gone on release or
    when the pointer leaves. */
class Knob : public juce::Slider
    , private juce::Timer
{
public:
    /** Loads `imageName` from the product's resources (a missing picture draws nothing; the
        knob still works by mouse) and takes `bounds`, in the editor's logical pixels. */
    Knob (juce::String imageName, int numFrames, juce::Rectangle<int> bounds);
    ~Knob() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void valueChanged() override;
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

    /** How long the pointer rests on the knob before its value shows. */
    static constexpr int hoverDelayMs = 500;
    ValueLabel valueLabel;
    /** Where the value plate goes, in the parent's coordinates; empty: right under the knob. */
    juce::Rectangle<int> valueArea;

private:
    void timerCallback() override;
    void showValue();

    /** Between the framework's enter and exit calls; kept here rather than asked of the
        system's pointer, which the rest delay outlives. */
    bool pointerInside = false;
    /** Where the last drag was let go; off the knob when none is pending. */
    juce::Point<float> releasedAt{ -1.0f, -1.0f };
    void hideValue();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

} // namespace QLM
