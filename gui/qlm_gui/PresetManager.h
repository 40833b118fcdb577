#pragma once

namespace QLM
{

class BaseProcessor;

/** The preset strip: a drop-down of the factory programs that switches the processor to the
    one picked. It starts with no selection and keeps showing the user's last pick; it does not
    follow program changes made elsewhere. */
class PresetManager : public juce::Component
{
public:
    explicit PresetManager (BaseProcessor& processor);
    ~PresetManager() override;

    void resized() override;

    BaseProcessor& processor;
    juce::ComboBox comboBox;

private:
    /** Lettering small enough for the preset names to fit the strip in the bar. */
    struct BarLookAndFeel : juce::LookAndFeel_V4
    {
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        juce::Font getPopupMenuFont() override;
    };

    BarLookAndFeel barLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};

} // namespace QLM
