#pragma once

namespace QLM
{

class BaseProcessor;

/** The about overlay: the product's about picture with the version printed on it. It is
    always a child of the editor, hidden behind the opaque panel picture; brought to the
    front it covers the panel (not the bottom bar), and any click on it sends it back. */
class About : public juce::Component
{
public:
    About();
    ~About() override;

    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Label versionLabel;
    juce::ImageComponent aboutImage{ "AboutBackground" };
    juce::String versionText;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (About)
};

/** The eleven-line report of what is running: product, version, format, system, host and
    the configuration of the last prepare. */
juce::String informationReport (const BaseProcessor& processor);

/** CPU model name and vendor as the system reports them; empty where unknown. */
juce::String cpuModelName();
juce::String cpuVendor();

} // namespace QLM
