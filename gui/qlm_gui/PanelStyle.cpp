namespace QLM::PanelStyle
{

juce::Font font (float height)
{
    // One typeface object for every use; the framework keeps fonts made from it cheap to copy.
    static const auto typeface = juce::Typeface::createSystemTypefaceFor (CommonBinaryData::source_sans_pro_otf, (size_t) CommonBinaryData::source_sans_pro_otfSize);
    return juce::Font (typeface).withHeight (height);
}

} // namespace QLM::PanelStyle
