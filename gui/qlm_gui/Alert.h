#pragma once

namespace QLM
{

/** The product's message to the user, drawn in the panel's style inside the editor rather
    than in a window of the system's: a black plate with a grey rim and cream lettering, like
    the meter's face, centred over the dimmed panel. A title, a message, and optionally text to
    copy (an address, a report) in a read-only field, selected whole; OK, Return or Escape
    closes it. While it shows it covers the whole editor, so the panel takes no clicks.

    It is always a child of the editor, hidden until show(); laid out inside the editor's own
    bounds, it is never cut off by the window, whatever the GUI size. */
class Alert : public juce::Component
{
public:
    Alert();
    ~Alert() override;

    /** Shows the message in front of everything (replacing one already shown). */
    void show (const juce::String& title, const juce::String& message, const juce::String& copyable = {});
    /** Hides it. */
    void close();
    bool isOpen() const noexcept { return isVisible(); }

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getMessage() const noexcept { return message; }
    juce::String getCopyableText() const { return copyableText.getText(); }

    /** Where the plate is drawn, in the alert's coordinates. */
    juce::Rectangle<int> getPlateBounds() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    juce::TextEditor copyableText;
    BarButton okButton{ "OK" };

    static constexpr int plateWidth = 560;
    static constexpr int margin = 14;

private:
    /** The message laid out across the plate's inner width. */
    juce::TextLayout messageLayout (float width) const;
    int copyableHeight() const;

    juce::String title, message;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Alert)
};

} // namespace QLM
