#pragma once

namespace QLM
{

/** The small plate a knob shows its value on while it is dragged or the pointer rests on
    it: cream lettering on black, like the meter's face in its bezel, in the maker's
    typeface. It sits in the knob's parent, in an area kept free for it (the editor's bottom
    bar), straight below the knob, so that it hides none of the panel's legends, and never
    takes a click. */
class ValueLabel : public juce::Component
{
public:
    ValueLabel();

    /** Shows `text` in `parent`, in front of every other child: centred in `area` from top to
        bottom and below the knob at `knobBounds` from side to side, kept inside `area` (all in
        the parent's coordinates). */
    void showFor (juce::Component& parent, juce::Rectangle<int> knobBounds, const juce::String& text, juce::Rectangle<int> area);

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
