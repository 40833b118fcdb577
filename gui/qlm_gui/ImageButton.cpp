/*
 * Draws buttons from picture strips: setImage() works out the frame size once, and paintButton()
 * picks the frame for up or down.
 */
namespace QLM
{

ImageButton::ImageButton (juce::Image newImage, int newNumFrames, juce::Rectangle<int> bounds)
    : juce::Button ("ImageButton")
{
    setBounds (bounds);
    setImage (std::move (newImage), newNumFrames);
}

void ImageButton::setImage (juce::Image newImage, int newNumFrames)
{
    image = std::move (newImage);
    numFrames = newNumFrames;
    frameWidth = image.isValid() ? image.getWidth() : 0;
    // Two frames in a 342 by 108 picture are 342 by 54 each.
    frameHeight = Filmstrip::frameHeightOf (image, numFrames);
    repaint();
}

void ImageButton::paintButton (juce::Graphics& g, bool, bool down)
{
    Filmstrip::drawFrame (g, image, frameForState[down ? 1 : 0], frameWidth, frameHeight, getWidth(), getHeight());
}

TransparentButton::TransparentButton()
    : juce::Button ("TransparentButton")
{
}

void TransparentButton::paintButton (juce::Graphics&, bool, bool) {}

} // namespace QLM
