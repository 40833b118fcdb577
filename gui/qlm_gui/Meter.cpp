/*
 * A reading enters through setValue(), which stores it clamped and requests a repaint. Painting
 * derives the filmstrip frame from the stored value, so of several readings between two paints
 * only the latest shows. The clip lamp stores no reading and picks its colour by its flag.
 */
namespace QLM
{

Meter::Meter (juce::Rectangle<int> bounds)
{
    setBounds (bounds);
    setValue (0.0);
}

Meter::~Meter() = default;

void Meter::setValue (double v)
{
    if (QLM::approximatelyEqual (v, meterValue))
        return;

    // A NaN reading fails both comparisons of the clamp; show it as silence.
    meterValue = v >= 1.0 ? 1.0 : (v > 0.0 ? v : 0.0);
    repaint();
}

ImageMeter::ImageMeter (juce::String imageName, int newNumFrames, juce::Rectangle<int> bounds)
    : Meter (bounds)
{
    image = Filmstrip::loadProductPicture (imageName);
    numFrames = newNumFrames;
    frameWidth = image.isValid() ? image.getWidth() : 0;
    frameHeight = Filmstrip::frameHeightOf (image, numFrames);
    setBounds (bounds);
    setValue (0.0);
}

ImageMeter::~ImageMeter() = default;

int ImageMeter::currentFrame() const noexcept
{
    const auto lastFrame = (double) (float) (numFrames - 1);
    // With 31 frames, 0.99 gives 29.7 and so frame 29. The floor of 0 covers a frame count of 0,
    // where lastFrame is -1.
    return juce::jmax (0, (int) (lastFrame * meterValue));
}

void ImageMeter::paint (juce::Graphics& g)
{
    Filmstrip::drawFrame (g, image, currentFrame(), frameWidth, frameHeight, getWidth(), getHeight());
}

ClipLamp::ClipLamp (juce::Rectangle<int> bounds)
{
    setBounds (bounds);
}

ClipLamp::~ClipLamp() = default;

void ClipLamp::paint (juce::Graphics& g)
{
    // Inset so that the outline, centred on the ellipse's edge, stays inside the bounds.
    const auto area = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (lit ? juce::Colour (0xffff3020) : juce::Colour (0xff401010));
    g.fillEllipse (area);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawEllipse (area, 1.0f);
}

} // namespace QLM
