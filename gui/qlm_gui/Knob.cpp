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

Knob::~Knob()
{
    valueLabel.hide();
}

void Knob::mouseDown (const juce::MouseEvent& e)
{
    juce::Slider::mouseDown (e);
    stopTimer();

    if (! e.mods.isPopupMenu())
        showValue();
}

void Knob::mouseUp (const juce::MouseEvent& e)
{
    juce::Slider::mouseUp (e);
    stopTimer();
    hideValue();
    releasedAt = e.position;
}

void Knob::mouseEnter (const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter (e);
    pointerInside = true;
    startTimer (hoverDelayMs);
}

// Only a pointer that moves starts the wait again, so a plate taken away on release stays
// away while the hand rests (the framework reports a move on release, where it stands).
void Knob::mouseMove (const juce::MouseEvent& e)
{
    juce::Slider::mouseMove (e);

    if (! valueLabel.isShowing() && e.position != releasedAt)
    {
        releasedAt = { -1.0f, -1.0f };
        startTimer (hoverDelayMs);
    }
}

void Knob::mouseExit (const juce::MouseEvent& e)
{
    juce::Slider::mouseExit (e);
    pointerInside = false;
    stopTimer();

    if (! isMouseButtonDown())
        hideValue();
}

void Knob::timerCallback()
{
    stopTimer();

    if (pointerInside && ! isMouseButtonDown())
        showValue();
}

// Automation and the host move the knob too; a plate on show follows them.
void Knob::valueChanged()
{
    if (valueLabel.isShowing())
        showValue();
}

void Knob::showValue()
{
    if (auto* parent = getParentComponent())
    {
        // Without an area of its own, right under the knob.
        const auto area = valueArea.isEmpty() ? getBounds().withY (getBottom() + 1).withHeight (ValueLabel::height) : valueArea;
        valueLabel.showFor (*parent, getBounds(), getTextFromValue (getValue()), area);
    }
}

void Knob::hideValue()
{
    valueLabel.hide();
}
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
