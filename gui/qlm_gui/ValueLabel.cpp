/*
 * Each showFor() call measures the text, sizes and places the plate, and attaches it to the parent
 * if needed; hide() detaches it. Being attached is what counts as showing.
 */
namespace QLM
{
ValueLabel::ValueLabel()
    : font (PanelStyle::font (16.0f))
{
    setName ("Value");
    setInterceptsMouseClicks (false, false);
}

void ValueLabel::showFor (juce::Component& parent, juce::Rectangle<int> knobBounds, const juce::String& newText, juce::Rectangle<int> area)
{
    if (newText != text)
    {
        text = newText;
        repaint();
    }

    juce::GlyphArrangement measure;
    measure.addLineOfText (font, text, 0.0f, 0.0f);
    // Text 50.2 pixels wide gives 51 + 16 = 67; the minimum of 44 keeps short values from
    // shrinking the plate.
    const auto width = juce::jmax (44, (int) std::ceil (measure.getBoundingBox (0, -1, true).getWidth()) + 16);

    const auto bounds = juce::Rectangle<int> (width, height).withCentre ({ knobBounds.getCentreX(), area.getCentreY() });
    // Near an edge the plate slides back inside the area instead of staying centred on the knob.
    setBounds (bounds.constrainedWithin (area));

    if (getParentComponent() != &parent)
        parent.addAndMakeVisible (this);

    // Raised without taking the keyboard focus.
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
    g.setColour (PanelStyle::plate);
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (PanelStyle::rim);
    g.drawRoundedRectangle (area, 4.0f, 1.0f);
    g.setColour (PanelStyle::lettering);
    g.setFont (font);
    g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
}

} // namespace QLM
