#pragma once

namespace QLM
{

/** The small plate a knob shows its value on while it is dragged or the pointer rests on
    it: cream lettering on black, like the meter's face in its bezel, in the maker's
    typeface. It sits in the knob's parent, centred under the knob (over its engraved name,
    which the hand on the knob already knows), or above it where the panel ends, and never
    takes a click. */
class ValueLabel : public juce::Component
{
public:
    ValueLabel();

    /** Shows `text` in `parent` beside `knobBounds` (in the parent's coordinates), in front
        of every other child. */
    void showFor (juce::Component& parent, juce::Rectangle<int> knobBounds, const juce::String& text);

    /** Takes the plate off the panel. */
    void hide();

    bool isShowing() const noexcept { return getParentComponent() != nullptr; }
    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics& g) override;

    static constexpr int height = 24;

private:
    juce::String text;
    juce::Font font;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueLabel)
};

} // namespace QLM
