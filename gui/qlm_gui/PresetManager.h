#pragma once

namespace QLM
{

class BaseProcessor;

/** The preset strip: a drop-down of the factory programs that switches the processor to the
    one picked, as one step of the history. It starts with no selection and keeps showing the
    user's last pick, as "<name> *" while the settings differ from it; it does not follow
    program changes made elsewhere. */
class PresetManager : public juce::Component
    , private juce::Timer
{
public:
    explicit PresetManager (BaseProcessor& processor);
    ~PresetManager() override;

    void resized() override;

    /** Shows the picked program's name, with " *" after it while the settings differ from it. */
    void refresh();

    BaseProcessor& processor;
    juce::ComboBox comboBox;
    /** The user's last pick; -1 before the first. */
    int pickedProgram = -1;

    /** How often the strip looks at the settings after a pick. */
    static constexpr int refreshIntervalMs = 100;

private:
    void timerCallback() override;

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
