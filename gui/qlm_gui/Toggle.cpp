namespace QLM
{

Toggle::Toggle (const juce::String& imageName, juce::Rectangle<int> bounds)
{
    setClickingTogglesState (true);

    int size = 0;
    if (const auto* data = PluginBinaryData::getNamedResource (imageName.toRawUTF8(), size))
        image = juce::ImageCache::getFromMemory (data, size);

    frameWidth = image.isValid() ? image.getWidth() : 0;
    frameHeight = image.isValid() ? image.getHeight() / 2 : 0;
    setBounds (bounds);
}

Toggle::~Toggle() = default;

void Toggle::mouseDoubleClick (const juce::MouseEvent& e) { juce::Button::mouseDown (e); }

int Toggle::currentFrame() const noexcept
{
    return (getToggleState() != inverted) ? 0 : 1;
}

void Toggle::paint (juce::Graphics& g)
{
    if (! image.isValid() || frameHeight <= 0)
        return;

    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, currentFrame() * frameHeight, frameWidth, frameHeight);
}

} // namespace QLM
