/*
 * Draws the bar's buttons and sorts their clicks: ordinary ones go to the framework's button,
 * while popup-menu clicks are kept from it and their release is handed to the parent.
 * ComparisonButton reuses the same plate and lettering colour and adds two cells, one of them lit
 * by the flag setShowsB() keeps.
 */
namespace QLM
{

BarButton::BarButton (const juce::String& lettering)
    : juce::Button (lettering)
{
    setButtonText (lettering);
    // The panel's keys are the editor's (undo, redo); a button keeps none of them.
    setWantsKeyboardFocus (false);
}

void BarButton::paintPlate (juce::Graphics& g, bool highlighted, bool down)
{
    // The half-pixel inset centres the one-pixel rim on whole pixels and keeps it inside the
    // bounds.
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    auto fill = PanelStyle::barFill;

    if (isEnabled() && down)
        fill = fill.darker (0.6f);
    else if (isEnabled() && highlighted)
        fill = fill.brighter (0.6f);

    g.setColour (fill);
    g.fillRoundedRectangle (area, 3.0f);
    g.setColour (PanelStyle::barOutline);
    g.drawRoundedRectangle (area, 3.0f, 1.0f);
}

void BarButton::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        juce::Button::mouseDown (e);
}

// The event is converted to the parent's coordinates, so the parent sees the position as if it had
// been clicked itself.
void BarButton::mouseUp (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        juce::Button::mouseUp (e);
    else if (auto* bar = getParentComponent())
        bar->mouseUp (e.getEventRelativeTo (bar));
}

juce::Colour BarButton::letteringColour() const
{
    return isEnabled() ? PanelStyle::barText : PanelStyle::barText.withAlpha (0.3f);
}

void BarButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    paintPlate (g, highlighted, down);
    g.setColour (letteringColour());
    g.setFont (PanelStyle::font (14.0f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}

ComparisonButton::ComparisonButton()
    : BarButton ("A/B")
{
}

void ComparisonButton::setShowsB (bool b)
{
    if (b != shownB)
    {
        shownB = b;
        repaint();
    }
}

void ComparisonButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    paintPlate (g, highlighted, down);

    auto area = getLocalBounds().reduced (2);
    // removeFromLeft() also shrinks area, so B gets the remainder: an inner width of 35 splits
    // into 17 and 18.
    const auto a = area.removeFromLeft (area.getWidth() / 2);
    const auto b = area;

    // The shown letter on a lit cell, like a lamp behind the legend.
    g.setColour (PanelStyle::lettering.withAlpha (0.22f));
    g.fillRoundedRectangle ((shownB ? b : a).toFloat(), 2.0f);

    g.setFont (PanelStyle::font (14.0f));
    // Multiplying the alpha keeps the disabled fade: with an opaque base colour, the dim letter of
    // a disabled switch ends at 0.3 * 0.45 = 0.135.
    g.setColour (shownB ? letteringColour().withMultipliedAlpha (0.45f) : letteringColour());
    g.drawText ("A", a, juce::Justification::centred, false);
    g.setColour (shownB ? letteringColour() : letteringColour().withMultipliedAlpha (0.45f));
    g.drawText ("B", b, juce::Justification::centred, false);
}

} // namespace QLM
