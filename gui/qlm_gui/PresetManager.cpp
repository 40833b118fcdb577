namespace QLM
{

PresetManager::PresetManager (BaseProcessor& owner)
    : processor (owner)
{
    comboBox.setTextWhenNothingSelected ("No preset selected");

    for (int index = 0; index < processor.getNumPrograms(); ++index)
        comboBox.addItem (processor.getProgramName (index), index + 1);

    // The user's own pick: it applies even before the host has processed a block. The strip
    // shows "<name> *" once the settings leave it, which clears the selection, so picking the
    // same program again reloads it.
    comboBox.onChange = [this]
    {
        const int index = comboBox.getSelectedItemIndex();

        if (index < 0)
            return;

        pickedProgram = index;
        processor.pickProgram (index);
        startTimer (refreshIntervalMs);
        refresh();
    };

    // Styled to sit in the black bottom bar beside the banner's cream lettering.
    comboBox.setLookAndFeel (&barLookAndFeel);
    comboBox.setColour (juce::ComboBox::backgroundColourId, PanelStyle::barFill);
    comboBox.setColour (juce::ComboBox::outlineColourId, PanelStyle::barOutline);
    comboBox.setColour (juce::ComboBox::textColourId, PanelStyle::barText);
    comboBox.setColour (juce::ComboBox::arrowColourId, PanelStyle::barArrow);

    addAndMakeVisible (comboBox);
}

PresetManager::~PresetManager()
{
    stopTimer();
    comboBox.setLookAndFeel (nullptr);
}

juce::Font PresetManager::BarLookAndFeel::getComboBoxFont (juce::ComboBox&) { return juce::Font (13.0f); }
juce::Font PresetManager::BarLookAndFeel::getPopupMenuFont() { return juce::Font (14.0f); }

void PresetManager::resized() { comboBox.setBounds (getLocalBounds()); }

void PresetManager::refresh()
{
    if (pickedProgram < 0)
        return;

    if (processor.programMatches (pickedProgram))
    {
        if (comboBox.getSelectedItemIndex() != pickedProgram)
            comboBox.setSelectedItemIndex (pickedProgram, juce::dontSendNotification);

        return;
    }

    const auto changed = processor.getProgramName (pickedProgram) + " *";

    if (comboBox.getText() != changed)
        comboBox.setText (changed, juce::dontSendNotification);
}

// The parameters move from the panel, the host, automation and undo alike, on any thread;
// the strip reads them here, on its own thread.
void PresetManager::timerCallback() { refresh(); }

} // namespace QLM
