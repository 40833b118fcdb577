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

    const auto panel = Filmstrip::loadProductPicture ("Background_png");
    editorWidth = panel.isValid() ? panel.getWidth() / 2 : 0;
    editorHeight = (panel.isValid() ? panel.getHeight() / 2 : 0) + bottomBarHeight;
    setBounds (0, 0, editorWidth, editorHeight);

    background.setVisible (true);
    addChildComponent (background);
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

    aboutButton.setBounds (115, 105, 75, 75);
    aboutButton.setVisible (true);
    addChildComponent (aboutButton);
    aboutButton.onClick = [this]
    { about.toFront (true); };

    about.setVisible (true);
    addChildComponent (about);
    about.toBack();

    // Users expect to see and pick the factory programs, so the strip sits in the bottom bar.
    addAndMakeVisible (presetManager);
}

BaseEditor::~BaseEditor()
{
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

void BaseEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black); }

void BaseEditor::resized()
{
    // The window's size is the panel's; whatever the host asks for, it goes back.
    if (getWidth() != editorWidth || getHeight() != editorHeight)
        setSize (editorWidth, editorHeight);

    const int w = editorWidth;
    const int h = editorHeight;
    const int b = bottomBarHeight;

    background.setBounds (0, 0, w, h - b);
    bannerButton.setBounds (2, h - b + 2, 171, 27);
    presetManager.setBounds (w - 500, h - 28, 120, 20);
    settingsButton.setBounds (w - 46, h - 28, 23, 27);
    about.setBounds (0, 0, w, h - b);
}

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
    if (processor.dsp == nullptr)
        return;

    for (juce::HashMap<int, Meter*>::Iterator i (meters); i.next();)
        i.getValue()->setValue (processor.dsp->getMeterValue (i.getKey()));

    for (juce::HashMap<int, ClipLamp*>::Iterator i (clipLamps); i.next();)
    {
        auto* lamp = i.getValue();
        const bool lit = processor.dsp->getMeterValue (i.getKey()) >= 1.0;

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

    const auto& id = processor.parameterIds[juce::jlimit (0, BaseProcessor::kMaxParameters - 1, parameterIndex)];
    control.setComponentID (id);
    return id;
}

void BaseEditor::addKnob (Knob* knob, int parameterIndex)
{
    knobs.add (knob);
    const auto& id = placeControl (*knob, parameterIndex);

    // A control placed on no parameter of this product stays free, unattached.
    if (processor.parameters.getParameter (id) != nullptr)
        sliderAttachments.add (new SliderAttachment (processor.parameters, id, *knob));
}

void BaseEditor::addToggle (Toggle* toggle, int parameterIndex)
{
    toggles.add (toggle);
    const auto& id = placeControl (*toggle, parameterIndex);

    if (processor.parameters.getParameter (id) != nullptr)
        buttonAttachments.add (new ButtonAttachment (processor.parameters, id, *toggle));
}

void BaseEditor::addMeter (Meter* meter, int meterIndex)
{
    meter->setVisible (true);
    addChildComponent (meter);

    if (auto* previous = meters[meterIndex]; previous != nullptr && previous != meter)
        delete previous;

    meters.set (meterIndex, meter);

    if (! isTimerRunning())
        startTimer (meterIntervalMs);
}

} // namespace QLM
