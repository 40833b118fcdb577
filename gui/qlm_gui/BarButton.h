#pragma once

namespace QLM
{

/** A push button of the bottom bar, drawn like the preset strip beside it: cream lettering in
    the maker's typeface on a dark plate with a thin rim, lighter under the pointer, darker
    while held, faded while disabled. */
class BarButton : public juce::Button
{
public:
    explicit BarButton (const juce::String& lettering);

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    /** A right-click is the bar's, which opens the settings menu: it presses nothing. */
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

protected:
    /** The plate behind the lettering, for the state given. */
    void paintPlate (juce::Graphics& g, bool highlighted, bool down);
    juce::Colour letteringColour() const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarButton)
};

/** The A/B switch: both letters, the shown setting's lit and the other's dim; a click asks for
    the other one (onClick). */
class ComparisonButton : public BarButton
{
public:
    ComparisonButton();

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    /** Lights A (false) or B (true). */
    void setShowsB (bool b);
    bool showsB() const noexcept { return shownB; }

private:
    bool shownB = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComparisonButton)
};

} // namespace QLM
