/*
 * Finds a product picture among the embedded resources; the image cache shares the decoded copy.
 */
namespace QLM::Filmstrip
{

juce::Image loadProductPicture (const juce::String& resourceName)
{
    int size = 0;

    if (const auto* data = PluginBinaryData::getNamedResource (resourceName.toRawUTF8(), size))
        return juce::ImageCache::getFromMemory (data, size);

    return {};
}

} // namespace QLM::Filmstrip
