#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QLM::Hosting
{

/** Where the build put the binaries under test; filled from the command line. */
struct Artefacts
{
    juce::File vst3Bundle;
    juce::File lv2Bundle;
    juce::String lv2Uri;
    /** The command-line renderer, whose output the VST3's must match. */
    juce::File renderer;
};

Artefacts& artefacts();

/** What differs between the formats, as a host sees them. */
struct FormatCase
{
    const char* name;

    std::function<std::unique_ptr<juce::AudioPluginFormat>()> createFormat;

    /** The bundle that holds the binary the host must load. */
    std::function<juce::File()> bundle;

    /** Whether the host lists the plug-in's parameters in the order the plug-in added them. */
    bool keepsParameterOrder;

    /** Whether the host shows the plug-in's own text for every value, not just choice labels. */
    bool showsPluginValueText;

    /** Whether a host can run the plug-in with mono buses. */
    bool offersMonoLayout;

    /** Whether the host lists programs in the plug-in's order. */
    bool keepsProgramOrder;

    /** Parameters the format's wrapper adds after the plug-in's own. */
    juce::StringArray wrapperParameters;

    /** Whether the host lists the read-only meter among the parameters (the framework's
        LV2 host makes parameters of control input ports only, and the meter is an output). */
    bool listsMeter;

    /** The names and choice texts the host shows where they are not the plug-in's parameter
        names and texts (which the VST3 host shows). */
    std::map<std::string, std::string> shownAs;

    /** What the host shows for the plug-in's parameter name or choice text `text`. */
    std::string shown (const std::string& text) const
    {
        const auto found = shownAs.find (text);
        return found != shownAs.end() ? found->second : text;
    }
};

/** The built binaries as the framework's hosts find them. */
const FormatCase& vst3Format();
const FormatCase& lv2Format();

/** One plug-in format with the plug-in under test found in it. */
class HostedFormat
{
public:
    explicit HostedFormat (const FormatCase& formatCase);

    /** Empty when the plug-in could not be found; see error(). */
    bool isValid() const { return description != nullptr; }
    const juce::String& error() const { return lastError; }

    /** A fresh instance, or nullptr with error() set. Refuses an instance whose binary is not
        the one inside the bundle under test (another installed copy with the same identity). */
    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate = 44100.0, int blockSize = 512);

private:
    const FormatCase formatCase;
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;
    juce::String lastError;
};

/** Paths of every loaded shared object whose file name is fileName. */
juce::StringArray loadedObjectsNamed (const juce::String& fileName);

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name);

juce::StringArray parameterNames (juce::AudioProcessor& processor);

/** Runs the message loop so that what the plug-in reports asynchronously reaches the host. */
void pumpMessages (int milliseconds = 300);

/** Two channels of music with quiet and loud stretches (a quarter of `length` each), each
    channel its own tone, so the leveler attacks and recovers in both. */
juce::AudioBuffer<float> passage (double sampleRate, int length);

/** One block through the plug-in, as the host's audio callback would. */
void process (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer);

/** One block of silence, to carry queued parameter changes into the plug-in. */
void processSilence (juce::AudioPluginInstance& plugin, int numSamples = 512);

/** Runs `task` on the message thread and returns once it has run. From another thread it is
    posted and waited for, as a validator running its tests on a thread of its own does for
    the calls VST3 allows only on the message thread; that thread must be dispatching. */
void callOnMessageThread (const std::function<void()>& task);

/** The value a VST3 host's saved state gives the plug-in's parameter `id`, read from the
    plug-in's own chunk inside it (empty when there is none). */
juce::String savedValue (const juce::MemoryBlock& hostState, const juce::String& id);

/** How many samples of two stereo blocks differ, and where the first does (-1: none). */
std::pair<int, int> differences (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

} // namespace QLM::Hosting
