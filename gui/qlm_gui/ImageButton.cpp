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
    frameHeight = image.isValid() && numFrames > 0 ? image.getHeight() / numFrames : 0;
    repaint();
}

void ImageButton::paintButton (juce::Graphics& g, bool, bool down)
{
    if (! image.isValid() || frameHeight <= 0)
        return;

    const int frame = frameForState[down ? 1 : 0];
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, frame * frameHeight, frameWidth, frameHeight);
}

TransparentButton::TransparentButton()
    : juce::Button ("TransparentButton")
{
}

void TransparentButton::paintButton (juce::Graphics&, bool, bool) {}

} // namespace QLM
