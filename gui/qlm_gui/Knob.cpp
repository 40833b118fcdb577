namespace QLM
{

Knob::Knob (juce::String imageName, int newNumFrames, juce::Rectangle<int> bounds)
    : juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox)
{
    image = Filmstrip::loadProductPicture (imageName);
    numFrames = newNumFrames;
    knobBounds = bounds;
    frameWidth = image.isValid() ? image.getWidth() : 0;
    frameHeight = Filmstrip::frameHeightOf (image, numFrames);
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
    Filmstrip::drawFrame (g, image, currentFrame(), frameWidth, frameHeight, knobBounds.getWidth(), knobBounds.getHeight());
}

} // namespace QLM
