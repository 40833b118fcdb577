namespace QLM
{

Knob::Knob (juce::String imageName, int newNumFrames, juce::Rectangle<int> bounds)
    : juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox)
{
    int size = 0;
    if (const auto* data = PluginBinaryData::getNamedResource (imageName.toRawUTF8(), size))
        image = juce::ImageCache::getFromMemory (data, size);

    numFrames = newNumFrames;
    knobBounds = bounds;
    frameWidth = image.isValid() ? image.getWidth() : 0;
    frameHeight = image.isValid() && numFrames > 0 ? image.getHeight() / numFrames : 0;
    setBounds (bounds);
}

Knob::~Knob() = default;

void Knob::mouseDown (const juce::MouseEvent& e) { juce::Slider::mouseDown (e); }
void Knob::mouseUp (const juce::MouseEvent& e) { juce::Slider::mouseUp (e); }
double Knob::snapValue (double value, juce::Slider::DragMode) { return value; }

int Knob::currentFrame() const noexcept
{
    const double lo = getMinimum();
    const double hi = getMaximum();

    if (numFrames <= 1 || ! (hi > lo))
        return 0;

    const auto frame = (int) ((double) (numFrames - 1) / (hi - lo) * (getValue() - lo));
    return juce::jlimit (0, numFrames - 1, frame);
}

void Knob::paint (juce::Graphics& g)
{
    if (! image.isValid() || frameHeight <= 0)
        return;

    g.drawImage (image, 0, 0, knobBounds.getWidth(), knobBounds.getHeight(), 0, currentFrame() * frameHeight, frameWidth, frameHeight);
}

} // namespace QLM
