namespace QLM
{

PresetManager::PresetManager (BaseProcessor& owner)
    : processor (owner)
{
    comboBox.setTextWhenNothingSelected ("No preset Selected");

    for (int index = 0; index < processor.getNumPrograms(); ++index)
        comboBox.addItem (processor.getProgramName (index), index + 1);

    // The user's own pick: it applies even before the host has processed a block.
    comboBox.onChange = [this]
    { processor.applyProgram (comboBox.getSelectedItemIndex()); };

    // Styled to sit in the black bottom bar beside the banner's cream lettering.
    comboBox.setLookAndFeel (&barLookAndFeel);
    comboBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff161514));
    comboBox.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff4a4640));
    comboBox.setColour (juce::ComboBox::textColourId, juce::Colour (0xffe9e1cf));
    comboBox.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xffc8bfae));

    addAndMakeVisible (comboBox);
}

PresetManager::~PresetManager() { comboBox.setLookAndFeel (nullptr); }

juce::Font PresetManager::BarLookAndFeel::getComboBoxFont (juce::ComboBox&) { return juce::Font (13.0f); }
juce::Font PresetManager::BarLookAndFeel::getPopupMenuFont() { return juce::Font (14.0f); }

void PresetManager::resized() { comboBox.setBounds (getLocalBounds()); }

} // namespace QLM
