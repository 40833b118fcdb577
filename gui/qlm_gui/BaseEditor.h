#pragma once

namespace QLM
{

/** The maker's editor: a fixed-size window the size of the product's panel picture plus a
    black bottom bar with the banner, undo and redo, the A/B switch and its copy button, the
    preset strip and the gear; the settings menu, the about overlay, the alert, and the lists
    the product's controls and their attachments live in.

    The user's moves on the panel (a knob's drag, a switch's click, a program pick, the A/B
    buttons) are steps of the processor's history; Ctrl+Z undoes one and Ctrl+Shift+Z (or
    Ctrl+Y) redoes it, wherever the host passes the keys on. While the pointer is on a knob, or
    drags it, its value shows in the bottom bar below it.

    A product derives from it and adds its controls with addKnob(), addToggle() and
    addMeter(). Members are destroyed in reverse order, so every attachment goes before the
    control it observes. */
class BaseEditor : public juce::AudioProcessorEditor
    , public juce::Timer
    , private juce::ChangeListener
{
public:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    explicit BaseEditor (BaseProcessor& processor);
    ~BaseEditor() override;

    /** A right-click on the bottom bar or the panel picture opens the settings menu. */
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    /** Host index of the parameter a control is attached to (through its component ID); -1 else. */
    int getControlParameterIndex (juce::Component& control) override;
    /** Hands every meter the engine's current reading (every 41 ms once a meter exists), and
        brings the bar's buttons up to date with a history or comparison the host changed. */
    void timerCallback() override;
    /** Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo; other keys go on to the host. */
    bool keyPressed (const juce::KeyPress& key) override;

    void undo();
    void redo();
    /** Enables undo and redo as far as the history allows, and shows which setting is live. */
    void refreshBarButtons();
    /** The bottom bar, where the knobs' value plates show. */
    juce::Rectangle<int> barArea() const noexcept;

    /** Put a control on the panel (above everything before it), take ownership and attach it to
        the parameter at processor index `parameterIndex`. */
    void addKnob (Knob* knob, int parameterIndex);
    void addToggle (Toggle* toggle, int parameterIndex);
    /** Put a meter on the panel for the engine's meter `meterIndex` and start polling. */
    void addMeter (Meter* meter, int meterIndex);

    /** The period of the meter polling. */
    static constexpr int meterIntervalMs = 41;

    // The product's processor, typed: it hides the framework's `processor` member on purpose,
    // which is the same object seen as a plain juce::AudioProcessor.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow-field")
    BaseProcessor& processor;
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    int bottomBarHeight = 29;
    /** Before the menu, whose address opener shows on it. */
    Alert alert;
    Menu menu;
    int editorWidth = 0;
    int editorHeight = 0;
    juce::ImageComponent background{ juce::String() };
    ImageButton settingsButton{ {}, 1, {} };
    TransparentButton aboutButton;
    ImageButton bannerButton{ {}, 1, {} };
    PresetManager presetManager;
    BarButton undoButton{ "Undo" };
    BarButton redoButton{ "Redo" };
    ComparisonButton comparisonButton;
    /** Copies the shown setting over the other. */
    BarButton copyButton{ {} };
    About about;
    juce::OwnedArray<Knob> knobs;
    juce::OwnedArray<SliderAttachment> sliderAttachments;
    juce::OwnedArray<Toggle> toggles;
    juce::OwnedArray<ButtonAttachment> buttonAttachments;
    juce::HashMap<int, Meter*> meters;
    juce::HashMap<int, ClipLamp*> clipLamps;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Shows `control` above everything before it and gives it the identifier of the
        parameter at processor index `parameterIndex`, which it returns. */
    const juce::String& placeControl (juce::Component& control, int parameterIndex);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BaseEditor)
};

} // namespace QLM
