#if JUCE_LINUX && (defined(__x86_64__) || defined(__i386__))
    #include <cpuid.h>
#endif

namespace QLM
{

About::About()
{
    setName ("About");
    setOpaque (true);

    aboutImage.setImage (juce::ImageCache::getFromMemory (PluginBinaryData::About_png, PluginBinaryData::About_pngSize));
    aboutImage.addMouseListener (this, false);
    addAndMakeVisible (aboutImage);

    versionText = ProductInfo::versionText();

    const auto font = PanelStyle::font (16.0f);

    // Sized by the text at height 16 but drawn at 14, which leaves the framework's label
    // border room on both sides.
    juce::GlyphArrangement measure;
    measure.addLineOfText (font.withHeight (16.0f), versionText, 0.0f, 0.0f);
    const auto width = (int) std::ceil (measure.getBoundingBox (0, -1, true).getWidth());
    versionLabel.setSize (width, 14);

    versionLabel.setText (versionText, juce::dontSendNotification);
    versionLabel.setFont (font.withHeight (14.0f));
    addAndMakeVisible (versionLabel);
}

About::~About() = default;

void About::mouseUp (const juce::MouseEvent&)
{
    if (getParentComponent() != nullptr)
        toBack();
}

void About::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black); }

void About::resized()
{
    aboutImage.setBounds (getLocalBounds());
    versionLabel.setTopLeftPosition (getWidth() - versionLabel.getWidth() - 115, 115);
}

juce::String cpuModelName()
{
    // The framework reads sysctl's brand string on macOS and /proc/cpuinfo's "model name" on Linux.
    return juce::SystemStats::getCpuModel();
}

juce::String cpuVendor()
{
#if (JUCE_LINUX || JUCE_MAC) && (defined(__x86_64__) || defined(__i386__))
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;

    if (__get_cpuid (0, &eax, &ebx, &ecx, &edx) == 0)
        return {};

    char vendor[13] = {};
    std::memcpy (vendor, &ebx, 4);
    std::memcpy (vendor + 4, &edx, 4);
    std::memcpy (vendor + 8, &ecx, 4);
    return juce::String (vendor);
#else
    return {};
#endif
}

namespace
{
/** The rate truncated toward zero, as the host gave it; a rate no integer can hold (a NaN,
    an infinity, a huge number a host passed to preparation) would make the conversion
    undefined, and reads "invalid". */
juce::String sampleRateLine (double rate)
{
    if (! (std::abs (rate) < 9.0e18))
        return "Samplerate: invalid";

    return "Samplerate: " + juce::String ((juce::int64) rate) + " Hz";
}
} // namespace

juce::String informationReport (const BaseProcessor& processor)
{
    const juce::PluginHostType host;
    const auto hostName = juce::String (host.getHostDescription());

    juce::String report;
    report << "Plugin: " << processor.getName() << "\n"
           << "Version: " << ProductInfo::version << " BUILD " << ProductInfo::buildNumber << "\n"
           << "Format: " << juce::AudioProcessor::getWrapperTypeDescription (processor.wrapperType) << "\n"
           << "\n"
           << "OS: " << juce::SystemStats::getOperatingSystemName() << " (" << cpuModelName() << " " << cpuVendor() << ")\n"
           << "\n"
           << "Host: " << (host.type == juce::PluginHostType::UnknownHost ? juce::String ("Unknown") : hostName) << "\n"
           << "\n"
           << "Channel Config: " << processor.lastNumInputChannels.load() << "-" << processor.lastNumOutputChannels.load() << "\n"
           << "Blocksize: " << processor.lastBlockSize.load() << " Samples\n"
           << sampleRateLine (processor.lastSampleRate.load());
    return report;
}

} // namespace QLM
