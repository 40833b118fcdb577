#pragma once

namespace QLM
{

/** The panel's two-state control: a toggle button drawn as one of the two frames of a picture
    from the product's embedded resources, the upper frame for on and the lower for off, or
    the other way round when `inverted` (a lamp that is dark in its upper frame). */
class Toggle : public juce::ToggleButton
{
public:
    /** Loads `imageName` (a missing picture draws nothing; the switch still toggles) and takes
        `bounds`, in the editor's logical pixels. */
    Toggle (const juce::String& imageName, juce::Rectangle<int> bounds);
    ~Toggle() override;

    /** Calls onPress for a left press, before the click it may become, and onRelease once
        it is let go, after the click. The framework's onClick would not do: it is also called
        when the attachment sets the state for the host. */
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    /** Each click of a double-click flips the state on its own, so the pair leaves it as it was. */
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    /** 0 (upper) when the state, swapped by `inverted`, is on; else 1. */
    int currentFrame() const noexcept;

    juce::Image image;
    /** Pixels of the picture. */
    int frameWidth = 0;
    int frameHeight = 0;
    /** Shows the upper frame for off and the lower for on. */
    bool inverted = false;
    /** Told of every left press, while the state is still the one before the click. */
    std::function<void()> onPress;
    /** Told when that press is let go, after the click it made, if any. */
    std::function<void()> onRelease;

private:
    bool pressed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Toggle)
};

} // namespace QLM
