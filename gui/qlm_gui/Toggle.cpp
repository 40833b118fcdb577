/*
 * A left press calls onPress, then the framework's handling; its release runs the framework's
 * click first and onRelease last, so the callbacks bracket the state change.
 */
namespace QLM
{

Toggle::Toggle (const juce::String& imageName, juce::Rectangle<int> bounds)
{
    setClickingTogglesState (true);

    image = Filmstrip::loadProductPicture (imageName);
    frameWidth = image.isValid() ? image.getWidth() : 0;
    frameHeight = Filmstrip::frameHeightOf (image, 2);
    setBounds (bounds);
}

Toggle::~Toggle() = default;

void Toggle::mouseDown (const juce::MouseEvent& e)
{
    pressed = e.mods.isLeftButtonDown();

    if (pressed && onPress != nullptr)
        onPress();

    juce::ToggleButton::mouseDown (e);
}

void Toggle::mouseUp (const juce::MouseEvent& e)
{
    juce::ToggleButton::mouseUp (e);

    // The flag is cleared before the callback runs, so each left press is released once and other
    // buttons report nothing.
    if (std::exchange (pressed, false) && onRelease != nullptr)
        onRelease();
}

void Toggle::mouseDoubleClick (const juce::MouseEvent& e) { juce::Button::mouseDown (e); }

int Toggle::currentFrame() const noexcept
{
    // On and inverted gives frame 1; off and inverted gives frame 0.
    return (getToggleState() != inverted) ? 0 : 1;
}

void Toggle::paint (juce::Graphics& g)
{
    Filmstrip::drawFrame (g, image, currentFrame(), frameWidth, frameHeight, getWidth(), getHeight());
}

} // namespace QLM
