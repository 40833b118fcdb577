/*
 * Lays out the plug-in window and ties its controls to the processor. The constructor sizes the
 * window from the panel picture and fills the bottom bar; knobs, toggles and meters are added
 * afterwards, the first two attached to a parameter by its identifier. A drag or press is
 * bracketed by beginMove() and endMove() on the processor's history, after which
 * refreshBarButtons() brings the bar back in line. Engine readings are polled by a timer into the
 * meters and clip lamps, and adding a meter starts that timer.
 */
namespace QLM
{

namespace
{
juce::Image commonPicture (const char* data, int size) { return juce::ImageCache::getFromMemory (data, size); }

juce::String settingsFilePath()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getFullPathName() + "/QuillmoorAudio/settings.json";
}
} // namespace

BaseEditor::BaseEditor (BaseProcessor& owner)
    : juce::AudioProcessorEditor (owner)
    , processor (owner)
    , menu (*this, new juce::DynamicObject(), settingsFilePath())
    , presetManager (owner)
{
    setOpaque (true);

    // The picture is stored at twice its shown size: 1600 by 600 pixels give an 800 by 300 panel
    // and, with the 29-pixel bar, a window 329 high. Without a picture only the bar's height is
    // left.
    const auto panel = Filmstrip::loadProductPicture ("Background_png");
    editorWidth = panel.isValid() ? panel.getWidth() / 2 : 0;
    editorHeight = (panel.isValid() ? panel.getHeight() / 2 : 0) + bottomBarHeight;
    // Both sizes must be set before this: setBounds() calls resized() at once, which forces the
    // window to editorWidth by editorHeight.
    setBounds (0, 0, editorWidth, editorHeight);

    background.setVisible (true);
    addChildComponent (background);
    // The picture covers the panel and takes its clicks, so the editor has to listen to it for
    // mouseUp() to see a right-click there.
    background.addMouseListener (this, false);
    background.setImage (panel);

    bannerButton.setVisible (true);
    addChildComponent (bannerButton);
    bannerButton.setImage (commonPicture (CommonBinaryData::banner_png, CommonBinaryData::banner_pngSize), 2);
    bannerButton.onClick = [this]
    { menu.openInBrowser (juce::URL (ProductInfo::homePage)); };

    settingsButton.setVisible (true);
    addChildComponent (settingsButton);
    settingsButton.setImage (commonPicture (CommonBinaryData::settings_png, CommonBinaryData::settings_pngSize), 2);
    settingsButton.onClick = [this]
    { menu.show(); };

    // Placed once, here; resized() leaves this button alone.
    aboutButton.setBounds (115, 105, 75, 75);
    aboutButton.setVisible (true);
    addChildComponent (aboutButton);
    aboutButton.onClick = [this]
    { about.toFront (true); };

    about.setVisible (true);
    addChildComponent (about);
    // The overlay stays visible but lies behind the panel picture, so toFront() is enough to show
    // it.
    about.toBack();

    // Users expect to see and pick the factory programs, so the strip sits in the bottom bar.
    addAndMakeVisible (presetManager);

    undoButton.onClick = [this]
    { undo(); };
    redoButton.onClick = [this]
    { redo(); };
    comparisonButton.onClick = [this]
    {
        processor.switchSetting();
        refreshBarButtons();
    };
    copyButton.onClick = [this]
    {
        processor.copySettingToOther();
        refreshBarButtons();
    };

    // The cast gives the list a single pointer type, which the loop needs to deduce it.
    for (auto* button : { &undoButton, &redoButton, static_cast<BarButton*> (&comparisonButton), &copyButton })
        addAndMakeVisible (button);

    processor.history.undoManager.addChangeListener (this);
    refreshBarButtons();

    // In front of everything the product adds; hidden until it has something to say.
    addChildComponent (alert);

    // The editor takes the keys the host passes, for undo and redo.
    setWantsKeyboardFocus (true);
}

BaseEditor::~BaseEditor()
{
    // The history belongs to the processor, so it must drop its pointer to this editor before the
    // editor is gone.
    processor.history.undoManager.removeChangeListener (this);

    // Unlike the OwnedArrays, these maps hold plain pointers and free nothing themselves. A
    // deleted component takes itself off its parent, so this has to happen while the editor still
    // exists.
    for (juce::HashMap<int, Meter*>::Iterator i (meters); i.next();)
        delete i.getValue();

    for (juce::HashMap<int, ClipLamp*>::Iterator i (clipLamps); i.next();)
        delete i.getValue();

    meters.clear();
    clipLamps.clear();
}

void BaseEditor::mouseUp (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        menu.show();
}

// The editor is declared opaque, so its whole area must be filled here. The black stays visible in
// the bar, as the panel picture ends above it.
void BaseEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black); }

void BaseEditor::resized()
{
    // The window's size is the panel's; whatever the host asks for, it goes back.
    if (getWidth() != editorWidth || getHeight() != editorHeight)
        setSize (editorWidth, editorHeight);

    // Positions come from the stored size, counted from the right and bottom edges: with w = 800
    // and h = 329 the undo button lands at (157, 301).
    const int w = editorWidth;
    const int h = editorHeight;
    const int b = bottomBarHeight;

    background.setBounds (0, 0, w, h - b);
    bannerButton.setBounds (2, h - b + 2, 171, 27);
    // The bar's buttons keep clear of the places below the knobs, where their values show.
    undoButton.setBounds (w - 643, h - 28, 46, 20);
    redoButton.setBounds (w - 593, h - 28, 46, 20);
    comparisonButton.setBounds (w - 535, h - 28, 46, 20);
    copyButton.setBounds (w - 485, h - 28, 50, 20);
    presetManager.setBounds (w - 423, h - 28, 130, 20);
    settingsButton.setBounds (w - 46, h - 28, 23, 27);
    about.setBounds (0, 0, w, h - b);
    alert.setBounds (0, 0, w, h);

    for (auto* knob : knobs)
        knob->valueArea = barArea();
}

juce::Rectangle<int> BaseEditor::barArea() const noexcept { return { 0, editorHeight - bottomBarHeight, editorWidth, bottomBarHeight }; }

bool BaseEditor::keyPressed (const juce::KeyPress& key)
{
    const auto command = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;

    // A match is consumed even when there is nothing to undo. The text character 0 makes the
    // comparison rest on key code and modifiers alone.
    if (key == juce::KeyPress ('z', command, 0))
    {
        undo();
        return true;
    }

    if (key == juce::KeyPress ('z', command | shift, 0) || key == juce::KeyPress ('y', command, 0))
    {
        redo();
        return true;
    }

    return false;
}

void BaseEditor::undo()
{
    processor.history.undo();
    // The history's change message may arrive later, so the buttons are refreshed directly as
    // well.
    refreshBarButtons();
}

void BaseEditor::redo()
{
    processor.history.redo();
    refreshBarButtons();
}

void BaseEditor::refreshBarButtons()
{
    undoButton.setEnabled (processor.history.canUndo());
    redoButton.setEnabled (processor.history.canRedo());

    // The copy button names the direction from the shown setting to the other: with B shown it
    // reads B to A.
    const bool b = processor.getShownSetting() == BaseProcessor::settingB;
    comparisonButton.setShowsB (b);
    copyButton.setButtonText (juce::String::fromUTF8 (b ? "B \u2192 A" : "A \u2192 B"));
}

void BaseEditor::changeListenerCallback (juce::ChangeBroadcaster*) { refreshBarButtons(); }

int BaseEditor::getControlParameterIndex (juce::Component& control)
{
    const auto id = control.getComponentID();

    if (id.isEmpty())
        return -1;

    if (auto* parameter = processor.parameters.getParameter (id))
        return parameter->getParameterIndex();

    return -1;
}

void BaseEditor::timerCallback()
{
    // Done before the engine check, so the bar stays current even while there is no engine.
    refreshBarButtons();

    if (processor.dsp == nullptr)
        return;

    for (juce::HashMap<int, Meter*>::Iterator i (meters); i.next();)
        i.getValue()->setValue (processor.dsp->getMeterValue (i.getKey()));

    for (juce::HashMap<int, ClipLamp*>::Iterator i (clipLamps); i.next();)
    {
        auto* lamp = i.getValue();
        const bool lit = processor.dsp->getMeterValue (i.getKey()) >= 1.0;

        // Repaints only when the lamp changes, not at every poll. A reading of exactly 1.0 already
        // lights it.
        if (lit != lamp->lit)
        {
            lamp->lit = lit;
            lamp->repaint();
        }
    }
}

const juce::String& BaseEditor::placeControl (juce::Component& control, int parameterIndex)
{
    control.setVisible (true);
    addChildComponent (control);

    // An index outside the array is clamped to its first or last entry: -1 reads entry 0. The
    // returned reference points into the processor's own array.
    const auto& id = processor.parameterIds[juce::jlimit (0, BaseProcessor::kMaxParameters - 1, parameterIndex)];
    control.setComponentID (id);
    return id;
}

void BaseEditor::addKnob (Knob* knob, int parameterIndex)
{
    knobs.add (knob);
    const auto& id = placeControl (*knob, parameterIndex);

    knob->valueArea = barArea();

    // A control placed on no parameter of this product stays free, unattached.
    if (processor.parameters.getParameter (id) != nullptr)
    {
        // The attachment gives the slider the parameter's range, value and text, and from then on
        // keeps the two in step.
        sliderAttachments.add (new SliderAttachment (processor.parameters, id, *knob));

        // Every change by the mouse (drag, double-click, wheel) comes between these two.
        knob->onDragStart = [this, id]
        { processor.history.beginMove ({ id }); };
        knob->onDragEnd = [this]
        {
            processor.history.endMove();
            refreshBarButtons();
        };
    }
}

void BaseEditor::addToggle (Toggle* toggle, int parameterIndex)
{
    toggles.add (toggle);
    const auto& id = placeControl (*toggle, parameterIndex);

    if (processor.parameters.getParameter (id) != nullptr)
    {
        // As with a knob, the toggle goes into its OwnedArray first and is attached only if the
        // parameter exists.
        buttonAttachments.add (new ButtonAttachment (processor.parameters, id, *toggle));

        // The press begins the move, its release ends it, after the click set the parameter.
        toggle->onPress = [this, id]
        { processor.history.beginMove ({ id }); };
        toggle->onRelease = [this]
        {
            processor.history.endMove();
            refreshBarButtons();
        };
    }
}

void BaseEditor::addMeter (Meter* meter, int meterIndex)
{
    meter->setVisible (true);
    addChildComponent (meter);

    // A second meter for the same index replaces and frees the first; handing in the same meter
    // again must not delete it. An index not yet in the map reads as null.
    if (auto* previous = meters[meterIndex]; previous != nullptr && previous != meter)
        delete previous;

    meters.set (meterIndex, meter);

    // The engine's reading from the start, not the meter's zero until the first poll: with no
    // block processed yet the needle stands where the idle engine holds it.
    if (processor.dsp != nullptr)
        meter->setValue (processor.dsp->getMeterValue (meterIndex));

    // One timer serves all meters; starting it again for each would only put off the next poll.
    if (! isTimerRunning())
        startTimer (meterIntervalMs);
}

} // namespace QLM
