#include "HostedPlugin.h"

#include <link.h>

namespace QLM::Hosting
{

Artefacts& artefacts()
{
    static Artefacts instance;
    return instance;
}

namespace
{
juce::Array<juce::File> binariesIn (const juce::File& bundle)
{
    // The search is recursive because a VST3 bundle keeps its binary in nested folders, while an
    // LV2 bundle has it at the top.
    return bundle.findChildFiles (juce::File::findFiles, true, "*.so");
}

// A host that found another copy of the plug-in (the same LV2 URI in ~/.lv2 or
// /usr/lib/lv2, say) would pass or fail on that copy's behaviour, not this build's.
juce::String checkLoadedFrom (const juce::File& bundle)
{
    const auto binaries = binariesIn (bundle);

    if (binaries.isEmpty())
        return "no binary inside " + bundle.getFullPathName();

    for (const auto& binary : binaries)
    {
        // The linker can answer only for binaries already loaded, so this check has to run after
        // an instance has been created.
        const auto loaded = loadedObjectsNamed (binary.getFileName());

        if (loaded.isEmpty())
            return binary.getFileName() + " was never loaded";

        for (const auto& path : loaded)
            if (! juce::File (path).isAChildOf (bundle))
                return "the host loaded " + path + " instead of the freshly built "
                       + bundle.getFullPathName() + "; remove that copy or take it out of the search path";
    }

    return {};
}
} // namespace

const FormatCase& vst3Format()
{
    static const FormatCase vst3{
        "VST3",
        []
        { return std::make_unique<juce::VST3PluginFormat>(); },
        []
        { return artefacts().vst3Bundle; },
        true, // the controller lists parameters by index
        true, // the host asks the controller for every value's text
        true, // speaker arrangements are negotiated per bus
        true, // the wrapper's program list keeps the plug-in's order
        // The wrapper's own bypass, and a program-change parameter once there are programs.
        { "Bypass", "Program" },
        // Listed; its values reach only the plug-in's own controller in this host.
        true,
        {},
    };
    return vst3;
}

const FormatCase& lv2Format()
{
    static const FormatCase lv2{
        "LV2",
        []
        { return std::make_unique<juce::LV2PluginFormat>(); },
        []
        { return artefacts().lv2Bundle; },
        // One parameter per control input port, in port order.
        true,
        // LV2 carries no value-to-text function: the host formats numbers itself and
        // only choice parameters come with labels (scale points).
        false,
        // The bundle describes fixed stereo audio ports; an LV2 host cannot ask for another
        // channel count.
        false,
        // The host takes presets in whatever order its RDF store yields them; LV2 hosts
        // select presets by URI, so the order carries no meaning there.
        false,
        // The "enabled" port, which the host turns into its bypass parameter.
        { "Bypass" },
        // An output port, which this host reads for nothing but the latency.
        false,
        // The ports' names and scale-point labels are the panel's.
        { { "PeakRedc", "Peak Reduction" }, { "VULevel", "Meter" }, { "GainRed", "GR" } },
    };
    return lv2;
}

// Members initialise in declaration order, so formatCase is copied before format is made from it.
// An early return leaves description null, which is what isValid() tests.
HostedFormat::HostedFormat (const FormatCase& formatCaseIn)
    : formatCase (formatCaseIn)
    , format (formatCase.createFormat())
{
    const auto bundle = formatCase.bundle();

    if (! bundle.isDirectory())
    {
        lastError = "missing bundle " + bundle.getFullPathName();
        return;
    }

    juce::String identifier = bundle.getFullPathName();

    if (dynamic_cast<juce::LV2PluginFormat*> (format.get()) != nullptr)
    {
        // LV2 plug-ins are found by URI in the search path, not by file: search the
        // build's LV2 folder only. The format has already read the default locations
        // on construction, which checkLoadedFrom() guards against.
        format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false);
        identifier = artefacts().lv2Uri;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, identifier);

    // Two matches are refused like none, since the tests could not tell which plug-in they were
    // judging.
    if (found.size() != 1)
    {
        lastError = juce::String (found.size()) + " plug-ins found for " + identifier;
        return;
    }

    // Copied because found deletes its descriptions when the constructor ends.
    description = std::make_unique<juce::PluginDescription> (*found.getFirst());
}

std::unique_ptr<juce::AudioPluginInstance> HostedFormat::createInstance (double sampleRate, int blockSize)
{
    if (! isValid())
        return nullptr;

    auto instance = format->createInstanceFromDescription (*description, sampleRate, blockSize, lastError);

    if (instance == nullptr)
        return nullptr;

    // An empty result means the check passed, and it also clears any older error text.
    lastError = checkLoadedFrom (formatCase.bundle());

    if (lastError.isNotEmpty())
        return nullptr;

    return instance;
}

juce::StringArray loadedObjectsNamed (const juce::String& fileName)
{
    struct Search
    {
        juce::String fileName;
        juce::StringArray paths;
    } search{ fileName, {} };

    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* context)
                     {
                         auto& s = *static_cast<Search*> (context);
                         // The main program is reported with an empty name, which the test below
                         // skips.
                         const auto path = juce::String::fromUTF8 (info->dlpi_name);

                         if (path.isNotEmpty() && juce::File (path).getFileName() == s.fileName)
                             s.paths.addIfNotAlreadyThere (juce::File (path).getFullPathName());

                         // Any other value would end the walk before the remaining objects are
                         // seen.
                         return 0; },
                     &search);

    return search.paths;
}

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (1024) == name)
            return parameter;

    return nullptr;
}

juce::StringArray parameterNames (juce::AudioProcessor& processor)
{
    juce::StringArray names;

    for (auto* parameter : processor.getParameters())
        names.add (parameter->getName (1024));

    return names;
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::AudioBuffer<float> passage (double sampleRate, int length)
{
    juce::AudioBuffer<float> signal (2, length);
    const int stretch = juce::jmax (1, length / 4);

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const float level = (i / stretch) % 2 == 1 ? 1.0f : 0.1f;
        signal.setSample (0, i, level * 0.6f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t));
        signal.setSample (1, i, level * 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t + 0.3));
    }

    return signal;
}

void process (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
}

void processSilence (juce::AudioPluginInstance& plugin, int numSamples)
{
    // One buffer carries input and output, so it needs the larger count: 1 in and 2 out gives 2
    // channels.
    juce::AudioBuffer<float> buffer (juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), numSamples);
    buffer.clear();
    process (plugin, buffer);
}

void callOnMessageThread (const std::function<void()>& task)
{
    auto* messages = juce::MessageManager::getInstance();

    if (messages->isThisTheMessageThread())
    {
        task();
        return;
    }

    juce::WaitableEvent done;
    messages->callAsync ([&]
                         {
                             task();
                             done.signal(); });
    done.wait();
}

juce::String savedValue (const juce::MemoryBlock& hostState, const juce::String& id)
{
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    const auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock stream;

    if (component == nullptr || ! stream.fromBase64Encoding (component->getAllSubText()))
        return {};

    // The wrapper appends data of its own after the plug-in's chunk, which the reader
    // leaves alone: the chunk's own length field says where it ends.
    const auto chunk = juce::AudioProcessor::getXmlFromBinary (stream.getData(), (int) stream.getSize());

    if (chunk == nullptr)
        return {};

    for (const auto* child : chunk->getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child->getStringAttribute ("value");

    return {};
}

std::pair<int, int> differences (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    int count = 0, first = -1;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i) && count++ == 0)
                first = i;

    return { count, first };
}

} // namespace QLM::Hosting
