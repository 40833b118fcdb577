/*
 * Shows a modal-looking message inside the editor: show() stores the texts, stretches the alert
 * over its parent, lays it out and takes the keyboard, and close() hides it again. The plate's
 * size is not stored; getPlateBounds() works it out from the current texts each time, and both
 * resized() and paint() start from it, so the child components and the drawn text agree. The texts
 * therefore have to be set before any layout.
 */
namespace QLM
{
namespace
{
constexpr float titleHeight = 20.0f;
constexpr float messageHeight = 15.0f;
constexpr float copyableFontHeight = 14.0f;
constexpr int buttonWidth = 64;
constexpr int buttonHeight = 22;
constexpr int gap = 8;
} // namespace

Alert::Alert()
{
    setName ("Alert");
    setVisible (false);
    setWantsKeyboardFocus (true);

    copyableText.setReadOnly (true);
    copyableText.setCaretVisible (false);
    copyableText.setScrollbarsShown (true);
    copyableText.setFont (PanelStyle::font (copyableFontHeight));
    copyableText.setColour (juce::TextEditor::backgroundColourId, PanelStyle::barFill);
    copyableText.setColour (juce::TextEditor::textColourId, PanelStyle::lettering);
    copyableText.setColour (juce::TextEditor::outlineColourId, PanelStyle::barOutline);
    copyableText.setColour (juce::TextEditor::focusedOutlineColourId, PanelStyle::rim);
    copyableText.setColour (juce::TextEditor::highlightColourId, PanelStyle::lettering.withAlpha (0.3f));
    copyableText.setColour (juce::TextEditor::highlightedTextColourId, PanelStyle::lettering);
    copyableText.onReturnKey = [this]
    { close(); };
    copyableText.onEscapeKey = [this]
    { close(); };
    addChildComponent (copyableText);

    okButton.onClick = [this]
    { close(); };
    addAndMakeVisible (okButton);
}

Alert::~Alert() = default;

void Alert::show (const juce::String& newTitle, const juce::String& newMessage, const juce::String& copyable)
{
    title = newTitle;
    message = newMessage;

    copyableText.setMultiLine (copyable.containsChar ('\n'), false);
    copyableText.setText (copyable, false);
    // Has to precede resized(), which places the field only while it is visible.
    copyableText.setVisible (copyable.isNotEmpty());

    if (auto* parent = getParentComponent())
        setBounds (parent->getLocalBounds());

    // Called directly because setBounds() triggers it only when the size changes, while a new
    // message can change the plate's height within the same bounds.
    resized();
    setVisible (true);
    toFront (true);

    // Ready to copy: the field has the keys, with all of it selected.
    if (copyableText.isVisible() && isShowing())
    {
        // Comes after toFront(), which gives the focus to the alert itself; the field takes it
        // over only when there is something to copy.
        copyableText.grabKeyboardFocus();
        copyableText.selectAll();
    }

    repaint();
}

void Alert::close()
{
    setVisible (false);
    copyableText.setText ({}, false);
}

juce::TextLayout Alert::messageLayout (float width) const
{
    juce::AttributedString text;
    text.append (message, PanelStyle::font (messageHeight), PanelStyle::lettering);
    text.setWordWrap (juce::AttributedString::byWord);

    juce::TextLayout layout;
    layout.createLayout (text, width);
    return layout;
}

// Word wrap is off in the field, so each line of text takes one row. With a font height of 14,
// three lines need 3 * 14 + 8 = 50 pixels.
int Alert::copyableHeight() const
{
    if (copyableText.getText().isEmpty())
        return 0;

    const auto lines = juce::StringArray::fromLines (copyableText.getText()).size();
    return (int) std::ceil ((float) lines * PanelStyle::font (copyableFontHeight).getHeight()) + 8;
}

// Adds up the parts from top to bottom, leaving out an empty message or field together with its
// gap: a title alone gives 14 + 20 + 8 + 22 + 14 = 78 high. In an editor 400 wide the plate
// narrows to 400 - 16 = 384, and the message wraps at 356.
juce::Rectangle<int> Alert::getPlateBounds() const
{
    const int width = juce::jmin (plateWidth, getWidth() - 2 * gap);
    const int inner = width - 2 * margin;
    const int messagePart = message.isEmpty() ? 0 : (int) std::ceil (messageLayout ((float) inner).getHeight()) + gap;
    const int copyablePart = copyableHeight() == 0 ? 0 : copyableHeight() + gap;
    const int height = margin + (int) titleHeight + gap + messagePart + copyablePart + buttonHeight + margin;

    return juce::Rectangle<int> (width, juce::jmin (height, getHeight() - 2 * gap)).withCentre (getLocalBounds().getCentre());
}

void Alert::resized()
{
    auto plate = getPlateBounds().reduced (margin);
    okButton.setBounds (plate.removeFromBottom (buttonHeight).removeFromRight (buttonWidth));
    plate.removeFromBottom (gap);

    // On a plate cut down to the editor's height the field gives way, so that the title and its
    // gap keep their 28 pixels.
    if (copyableText.isVisible())
        copyableText.setBounds (plate.removeFromBottom (juce::jmin (copyableHeight(), plate.getHeight() - (int) titleHeight - gap)));
}

void Alert::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.55f));

    const auto plate = getPlateBounds();
    g.setColour (PanelStyle::plate);
    g.fillRoundedRectangle (plate.toFloat(), 6.0f);
    g.setColour (PanelStyle::rim);
    g.drawRoundedRectangle (plate.toFloat().reduced (0.5f), 6.0f, 1.0f);

    auto inner = plate.reduced (margin);
    g.setColour (PanelStyle::lettering);
    g.setFont (PanelStyle::font (titleHeight));
    g.drawText (title, inner.removeFromTop ((int) titleHeight), juce::Justification::centredLeft, true);
    inner.removeFromTop (gap);

    // This width equals the one getPlateBounds() measured with, so the lines break where the
    // reserved height expects them to.
    if (message.isNotEmpty())
        messageLayout ((float) inner.getWidth()).draw (g, inner.toFloat());
}

// Receives keys while the alert has the focus, and also those the focused field leaves unused,
// since they pass up to the parent.
bool Alert::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::returnKey || key == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }

    // Nothing behind it answers while it shows.
    return true;
}

} // namespace QLM
