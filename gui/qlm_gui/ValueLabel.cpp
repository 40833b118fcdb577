namespace QLM
{
namespace
{
const juce::Colour kPlate (0xff141414);
const juce::Colour kRim (0xff5a5a5a);
const juce::Colour kLettering (0xfff2e8c9);
} // namespace

ValueLabel::ValueLabel()
    : font (juce::Font (juce::Typeface::createSystemTypefaceFor (CommonBinaryData::source_sans_pro_otf, (size_t) CommonBinaryData::source_sans_pro_otfSize))
                .withHeight (16.0f))
{
    setName ("Value");
    setInterceptsMouseClicks (false, false);
}

void ValueLabel::showFor (juce::Component& parent, juce::Rectangle<int> knobBounds, const juce::String& newText)
{
    if (newText != text)
    {
        text = newText;
        repaint();
    }

    juce::GlyphArrangement measure;
    measure.addLineOfText (font, text, 0.0f, 0.0f);
    const auto width = juce::jmax (44, (int) std::ceil (measure.getBoundingBox (0, -1, true).getWidth()) + 16);

    auto bounds = juce::Rectangle<int> (width, height).withCentre ({ knobBounds.getCentreX(), 0 }).withY (knobBounds.getBottom() + 1);

    if (bounds.getBottom() > parent.getHeight())
        bounds.setY (knobBounds.getY() - height - 1);

    setBounds (bounds.constrainedWithin (parent.getLocalBounds()));

    if (getParentComponent() != &parent)
        parent.addAndMakeVisible (this);

    toFront (false);
}

void ValueLabel::hide()
{
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
}

void ValueLabel::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (kPlate);
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (kRim);
    g.drawRoundedRectangle (area, 4.0f, 1.0f);
    g.setColour (kLettering);
    g.setFont (font);
    g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
}

} // namespace QLM
