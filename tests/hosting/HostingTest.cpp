// The built binaries as a framework-based DAW sees them: what reaches a host through
// each plug-in format, not what the processor class says about itself.

#include "HostedPlugin.h"

#include <OPX7ParameterTable.h>
#include <OPX7Programs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace QLM::Hosting
{
namespace
{

constexpr double kSampleRate = 44100.0;
constexpr int kBlockSize = 512;
constexpr int kLatency = 32;
constexpr float kTolerance = 1.0e-4f;

const char* const kMeterName = "Gain Reduction";

struct ParameterDefault
{
    const char* name;
    float normalised;
    const char* text; // nullptr: the meter, whose text nobody reads
};

// In the order the plug-in adds them: the meter first, then the controls.
const ParameterDefault kParameters[] = {
    { kMeterName, 0.0f, nullptr },
    { "Power", 1.0f, "On" },
    { "Gain", 0.25f, "25.00" },
    { "PeakRedc", 0.0f, "0.00" },
    { "Mode", 0.0f, "Compress" },
    { "VULevel", 0.5f, "GainRed" },
};

std::vector<std::string> toStd (const juce::StringArray& strings)
{
    std::vector<std::string> result;

    for (const auto& s : strings)
        result.push_back (s.toStdString());

    return result;
}

std::vector<std::string> sorted (std::vector<std::string> strings)
{
    std::sort (strings.begin(), strings.end());
    return strings;
}

} // namespace

// Names the format in failure messages instead of dumping the case's bytes.
void PrintTo (const FormatCase& formatCase, std::ostream* os)
{
    *os << formatCase.name;
}

namespace
{

class Hosting : public ::testing::TestWithParam<FormatCase>
{
protected:
    void SetUp() override
    {
        host = std::make_unique<HostedFormat> (GetParam());
        ASSERT_TRUE (host->isValid()) << host->error();
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        auto plugin = host->createInstance (kSampleRate, kBlockSize);

        if (plugin == nullptr)
            ADD_FAILURE() << GetParam().name << ": " << host->error();

        return plugin;
    }

    /** The plug-in's own parameters: the host's list without what the wrapper adds. */
    juce::StringArray ownParameterNames (juce::AudioPluginInstance& plugin)
    {
        juce::StringArray own;
        const auto all = parameterNames (plugin);

        for (int i = 0; i < all.size(); ++i)
        {
            if (GetParam().wrapperParameters.contains (all[i]))
            {
                // Where the host keeps the plug-in's order, anything the wrapper adds must
                // not push the plug-in's own parameters to other indices than it gave them.
                for (int j = i + 1; GetParam().keepsParameterOrder && j < all.size(); ++j)
                    EXPECT_TRUE (GetParam().wrapperParameters.contains (all[j]))
                        << all[j] << " follows the wrapper's " << all[i];
            }
            else
            {
                own.add (all[i]);
            }
        }

        return own;
    }

    void prepare (juce::AudioPluginInstance& plugin)
    {
        plugin.setRateAndBufferSizeDetails (kSampleRate, kBlockSize);
        plugin.prepareToPlay (kSampleRate, kBlockSize);
    }

    std::unique_ptr<HostedFormat> host;
};

TEST_P (Hosting, LoadsTheBuiltPlugin)
{
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getName().toStdString(), "OPX-7");
}

TEST_P (Hosting, ListsTheParametersWithTheirDefaults)
{
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    std::vector<std::string> expectedNames;

    for (const auto& row : kParameters)
        if (GetParam().listsMeter || row.name != std::string (kMeterName))
            expectedNames.push_back (GetParam().shown (row.name));

    const auto names = toStd (ownParameterNames (*plugin));

    if (GetParam().keepsParameterOrder)
        EXPECT_EQ (names, expectedNames);
    else
        EXPECT_EQ (sorted (names), sorted (expectedNames));

    for (const auto& row : kParameters)
    {
        const auto name = GetParam().shown (row.name);
        SCOPED_TRACE (name);

        if (! GetParam().listsMeter && row.name == std::string (kMeterName))
        {
            EXPECT_EQ (findParameter (*plugin, name), nullptr) << "a meter offered as a control the user can drag";
            continue;
        }

        auto* parameter = findParameter (*plugin, name);
        ASSERT_NE (parameter, nullptr);

        EXPECT_NEAR (parameter->getDefaultValue(), row.normalised, kTolerance);
        EXPECT_NEAR (parameter->getValue(), row.normalised, kTolerance);

        if (row.text != nullptr && (GetParam().showsPluginValueText || parameter->isDiscrete()))
        {
            EXPECT_EQ (parameter->getCurrentValueAsText().toStdString(), GetParam().shown (row.text));
        }
    }
}

TEST_P (Hosting, ReportsItsLatency)
{
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    prepare (*plugin);

    // A VST3 host reads the latency while it prepares, before the plug-in is activated:
    // the true figure must be there already, not only after the change notice.
    if (GetParam().name == std::string ("VST3"))
    {
        EXPECT_EQ (plugin->getLatencySamples(), kLatency);
    }

    // LV2 reports latency through an output port written while processing; VST3 also
    // through a restart request the host handles on the message thread.
    processSilence (*plugin, kBlockSize);
    pumpMessages();

    EXPECT_EQ (plugin->getLatencySamples(), kLatency);
}

TEST_P (Hosting, OffersTheFactoryPrograms)
{
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    std::vector<std::string> names;

    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        names.push_back (plugin->getProgramName (i).toStdString());

    std::vector<std::string> expected;
    for (const auto& program : QLM::OPX7Programs::factory)
        expected.push_back (program.name);

    if (GetParam().keepsProgramOrder)
        EXPECT_EQ (names, expected);
    else
        EXPECT_EQ (sorted (names), sorted (expected));
}

TEST_P (Hosting, AcceptsOnlyMatchingMonoOrStereoBuses)
{
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    struct Row
    {
        const char* name;
        juce::AudioChannelSet input, output;
        bool accepted;
    };

    const Row rows[] = {
        { "mono to mono", mono, mono, GetParam().offersMonoLayout },
        { "stereo to stereo", stereo, stereo, true },
        { "mono to stereo", mono, stereo, false },
        { "stereo to mono", stereo, mono, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (row.input);
        layout.outputBuses.add (row.output);

        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), row.accepted);
        EXPECT_EQ (plugin->setBusesLayout (layout), row.accepted);

        if (row.accepted)
        {
            EXPECT_EQ (plugin->getMainBusNumInputChannels(), row.input.size());
            EXPECT_EQ (plugin->getMainBusNumOutputChannels(), row.output.size());
        }
    }
}

TEST_P (Hosting, DelaysAnImpulseByItsLatency)
{
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    prepare (*plugin);

    juce::AudioBuffer<float> buffer (juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), kBlockSize);
    ASSERT_GT (plugin->getTotalNumOutputChannels(), 0);
    buffer.clear();

    for (int channel = 0; channel < plugin->getTotalNumInputChannels(); ++channel)
        buffer.setSample (channel, 0, 1.0f);

    process (*plugin, buffer);

    for (int channel = 0; channel < plugin->getTotalNumOutputChannels(); ++channel)
    {
        SCOPED_TRACE ("channel " + std::to_string (channel));
        const auto* samples = buffer.getReadPointer (channel);

        ASSERT_TRUE (std::all_of (samples, samples + kBlockSize, [] (float s)
                                  { return std::isfinite (s); }));

        const auto peak = std::max_element (samples, samples + kBlockSize, [] (float a, float b)
                                            { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (peak - samples, kLatency);
        EXPECT_GT (std::abs (*peak), 0.1f);

        // The oversampling filters are linear-phase and ring symmetrically about the
        // delayed impulse; half their span ahead of it the ringing has died away.
        EXPECT_TRUE (std::all_of (samples, samples + kLatency / 2, [peak] (float s)
                                  { return std::abs (s) < 0.01f * std::abs (*peak); }));
    }
}

namespace
{
/** Output RMS over the second half of a loud two-second tone, as a host hears it. */
struct LeveledTone
{
    double rms;
};

LeveledTone playLoudTone (const FormatCase& formatCase, juce::AudioPluginInstance& plugin, float peakReduction)
{
    for (const auto& [name, value] : { std::pair<const char*, float>{ "Gain", 0.5f }, { "PeakRedc", peakReduction } })
    {
        if (auto* parameter = findParameter (plugin, formatCase.shown (name)))
            parameter->setValueNotifyingHost (value);
        else
            ADD_FAILURE() << "no parameter " << formatCase.shown (name);
    }

    LeveledTone result{ 0.0 };

    const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    const int blocks = (int) (2.0 * kSampleRate) / kBlockSize;
    double sum = 0.0;
    int counted = 0;

    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (channels, kBlockSize);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < kBlockSize; ++i)
                buffer.setSample (c, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (b * kBlockSize + i) / kSampleRate));

        process (plugin, buffer);

        if (b >= blocks / 2)
            for (int i = 0; i < kBlockSize; ++i, ++counted)
                sum += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
    }

    result.rms = std::sqrt (sum / counted);
    return result;
}
} // namespace

TEST_P (Hosting, LevelsALoudPassage)
{
    const auto open = load();
    const auto leveling = load();
    ASSERT_NE (open, nullptr);
    ASSERT_NE (leveling, nullptr);
    prepare (*open);
    prepare (*leveling);

    const auto untouched = playLoudTone (GetParam(), *open, 0.0f);
    const auto leveled = playLoudTone (GetParam(), *leveling, 0.8f);

    const double reductionDb = 20.0 * std::log10 (leveled.rms / untouched.rms);
    std::cout << GetParam().name << ": loud tone " << 20.0 * std::log10 (untouched.rms) << " dBFS RMS open, "
              << reductionDb << " dB with peak reduction 0.8\n";

    EXPECT_GT (untouched.rms, 0.05);
    EXPECT_LT (reductionDb, -6.0) << "0.8 of peak reduction takes more than 6 dB off";
}

TEST_P (Hosting, OpensThePanelAtItsSizeWhileAudioRuns)
{
    const auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    prepare (*plugin);
    ASSERT_TRUE (plugin->hasEditor());

    // Twice, as a user opens and closes the window during a session.
    for (int opening = 0; opening < 2; ++opening)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        pumpMessages (200);
        EXPECT_EQ (editor->getWidth(), 933);
        EXPECT_EQ (editor->getHeight(), 283);

        // The panel's meter polling runs beside the audio without disturbing it.
        const auto played = playLoudTone (GetParam(), *plugin, 0.8f);
        pumpMessages (100);
        EXPECT_GT (played.rms, 0.01);
        EXPECT_TRUE (std::isfinite (played.rms));
    }
}

TEST_P (Hosting, RestoresSavedStateIntoAFreshInstance)
{
    const auto source = load();
    ASSERT_NE (source, nullptr);
    prepare (*source);

    struct Change
    {
        const char* name;
        float normalised;
    };

    // Mode 1 is its second choice, Limit.
    for (const auto& change : { Change{ "Gain", 0.6f }, Change{ "Mode", 1.0f } })
    {
        auto* parameter = findParameter (*source, change.name);
        ASSERT_NE (parameter, nullptr) << change.name;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (change.normalised);
        parameter->endChangeGesture();
    }

    // Parameter changes travel to the plug-in with the next block.
    processSilence (*source, kBlockSize);
    pumpMessages();

    juce::MemoryBlock state;
    source->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    const auto restored = load();
    ASSERT_NE (restored, nullptr);
    prepare (*restored);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    processSilence (*restored, kBlockSize);
    pumpMessages();

    auto* gain = findParameter (*restored, "Gain");
    auto* mode = findParameter (*restored, "Mode");
    ASSERT_NE (gain, nullptr);
    ASSERT_NE (mode, nullptr);

    // Checked against the values set, so that two instances both left at their defaults
    // cannot pass.
    EXPECT_NEAR (gain->getValue(), 0.6f, kTolerance);
    EXPECT_EQ (mode->getCurrentValueAsText().toStdString(), "Limit");

    for (auto* parameter : source->getParameters())
    {
        const auto name = parameter->getName (1024);

        if (name == kMeterName)
            continue;

        auto* counterpart = findParameter (*restored, name);
        ASSERT_NE (counterpart, nullptr) << name;
        EXPECT_NEAR (counterpart->getValue(), parameter->getValue(), kTolerance) << name;
    }
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          Hosting,
                          ::testing::Values (vst3Format(), lv2Format()),
                          [] (const ::testing::TestParamInfo<FormatCase>& tested)
                          { return std::string (tested.param.name); });

using Settings = std::vector<std::pair<const char*, float>>;

/** `signal` through a fresh instance of the format with `settings` (normalised, by the
    plug-in's parameter names) set as a user sets them before pressing play. */
juce::AudioBuffer<float> playThrough (const FormatCase& formatCase, const Settings& settings, const juce::AudioBuffer<float>& signal)
{
    juce::AudioBuffer<float> output (signal);
    HostedFormat host (formatCase);
    auto plugin = host.createInstance (kSampleRate, kBlockSize);

    if (plugin == nullptr)
    {
        ADD_FAILURE() << formatCase.name << ": " << host.error();
        return output;
    }

    plugin->setRateAndBufferSizeDetails (kSampleRate, kBlockSize);
    plugin->prepareToPlay (kSampleRate, kBlockSize);

    // As in a DAW, whose audio runs from the moment it has prepared the plug-in.
    processSilence (*plugin, 0);

    for (const auto& [name, value] : settings)
    {
        if (auto* parameter = findParameter (*plugin, formatCase.shown (name)))
            parameter->setValueNotifyingHost (value);
        else
            ADD_FAILURE() << formatCase.name << " has no parameter " << formatCase.shown (name);
    }

    for (int start = 0; start < output.getNumSamples(); start += kBlockSize)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, std::min (kBlockSize, output.getNumSamples() - start));
        process (*plugin, block);
    }

    return output;
}

TEST (HostedFormats, Lv2SoundsLikeTheVst3SampleForSample)
{
    struct Row
    {
        const char* name;
        Settings settings;
    };

    const Row rows[] = {
        { "the defaults", {} },
        { "leveling hard in Limit, meter on the input", { { "Gain", 0.6f }, { "PeakRedc", 0.7f }, { "Mode", 1.0f }, { "VULevel", 0.0f } } },
        { "gentle compression, meter on the output", { { "Gain", 0.45f }, { "PeakRedc", 0.35f }, { "VULevel", 1.0f } } },
        { "power off", { { "Power", 0.0f }, { "PeakRedc", 0.7f } } },
    };

    const auto signal = passage (kSampleRate, (int) (2.0 * kSampleRate) + 77);
    juce::AudioBuffer<float> defaults;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto vst3 = playThrough (vst3Format(), row.settings, signal);
        const auto lv2 = playThrough (lv2Format(), row.settings, signal);

        const auto [count, first] = differences (vst3, lv2);
        EXPECT_EQ (count, 0) << "first difference at sample " << first;
        EXPECT_GT (vst3.getMagnitude (0, vst3.getNumSamples()), 0.05f);

        // Otherwise both could be agreeing on settings that never arrived.
        if (row.settings.empty())
            defaults = vst3;
        else
            EXPECT_GT (differences (defaults, lv2).first, 0) << "sounds like the defaults";
    }
}

namespace
{
/** A validator's session with one instance, run on a thread of its own as a validator runs
    its tests: what VST3 allows only on the message thread is handed to it. */
class ValidatorSession
{
public:
    ValidatorSession (juce::AudioPluginInstance& pluginIn, juce::int64 seed)
        : plugin (pluginIn)
        , random (seed)
    {
    }

    /** The parameters a validator moves (automatable, not the bypass) that are the plug-in's
        own. The wrapper's program parameter is left out: a move of it, flushed while the state
        is read, applies a factory program to every parameter, which this host's parameters
        hear of a moment later (AProgramPickedFromTheHostsThreadReachesItsParameters), so a
        state read in the same instant holds values they do not show yet. */
    juce::Array<juce::AudioProcessorParameter*> moved() const
    {
        juce::Array<juce::AudioProcessorParameter*> result;

        for (auto* parameter : plugin.getParameters())
            if (parameter->isAutomatable() && parameter != plugin.getBypassParameter()
                && ! vst3Format().wrapperParameters.contains (parameter->getName (1024)))
                result.add (parameter);

        return result;
    }

    void prepare (double rate, int block)
    {
        callOnMessageThread ([&]
                             {
                                 plugin.releaseResources();
                                 plugin.setRateAndBufferSizeDetails (rate, block);
                                 plugin.prepareToPlay (rate, block); });
    }

    void processNoise (int numSamples)
    {
        juce::AudioBuffer<float> buffer (juce::jmax (1, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), numSamples);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        process (plugin, buffer);
    }

    /** Each rate and block size: ten blocks, each cut into 32-sample pieces with up to ten
        random host moves before each piece. */
    void processWithMoves()
    {
        const auto parameters = moved();

        for (const double rate : { 44100.0, 48000.0, 96000.0 })
            for (const int block : { 16, 64, 512 })
            {
                prepare (rate, block);

                for (int b = 0; b < 10; ++b)
                    for (int done = 0; done < block; done += 32)
                    {
                        for (int m = 0; m < juce::jmin (10, parameters.size()); ++m)
                            parameters[random.nextInt (parameters.size())]->setValue (random.nextFloat());

                        processNoise (juce::jmin (32, block - done));
                    }
            }
    }

    /** Mono, stereo and a disabled bus, each prepared and processed where accepted. */
    void changeBusLayouts()
    {
        const auto original = plugin.getBusesLayout();

        for (const auto& set : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo() })
        {
            callOnMessageThread ([&]
                                 { plugin.releaseResources(); });
            auto layout = original;
            layout.inputBuses.getReference (0) = set;
            layout.outputBuses.getReference (0) = set;

            if (! plugin.setBusesLayout (layout))
                continue;

            prepare (44100.0, 512);

            for (int b = 0; b < 4; ++b)
                processNoise (512);
        }

        callOnMessageThread ([&]
                             { plugin.releaseResources(); });
        plugin.setBusesLayout (original);
        prepare (44100.0, 512);
    }

    /** The message thread sets values as the plug-in's own panel would while this thread
        sets others as automation does, processing a block after each round. */
    void moveFromTwoThreads()
    {
        const auto parameters = moved();
        juce::WaitableEvent started, finished;
        auto panelRandom = random;
        panelRandom.setSeed (random.nextInt64());

        juce::MessageManager::callAsync ([&, panelRandom]() mutable
                                         {
                                             started.signal();

                                             for (int i = 0; i < 500; ++i)
                                                 for (auto* parameter : parameters)
                                                     parameter->setValueNotifyingHost (panelRandom.nextFloat());

                                             finished.signal(); });

        prepare (44100.0, 32);
        started.wait();

        for (int i = 0; i < 500; ++i)
        {
            for (auto* parameter : parameters)
                parameter->setValue (random.nextFloat());

            processNoise (32);
        }

        finished.wait();
    }

    juce::AudioPluginInstance& plugin;
    juce::Random random;
};

/** Runs `session` on a validator thread while this, the message thread, dispatches. */
void runOnValidatorThread (const std::function<void()>& session)
{
    std::atomic<bool> done{ false };
    std::thread validator ([&]
                           {
                               session();
                               done.store (true); });

    while (! done.load())
        pumpMessages (5);

    validator.join();
}
} // namespace

/** The normalised value of the step a parameter's value `v` falls on, the one it shows. */
float shownStep (const juce::AudioProcessorParameter& parameter, float v)
{
    if (! parameter.isDiscrete() || parameter.getNumSteps() < 2)
        return v;

    const auto last = (float) (parameter.getNumSteps() - 1);
    return std::round (v * last) / last;
}

// A host's move of the program parameter from a thread of its own reaches the plug-in when
// the host next hands its queued values to the controller (here: while the state is read).
// The program's values must then reach the host's own parameters too, not only the state.
TEST (HostedVst3, AProgramPickedFromTheHostsThreadReachesItsParameters)
{
    HostedFormat host (vst3Format());
    ASSERT_TRUE (host.isValid()) << host.error();
    auto plugin = host.createInstance (kSampleRate, kBlockSize);
    ASSERT_NE (plugin, nullptr) << host.error();
    plugin->setRateAndBufferSizeDetails (kSampleRate, kBlockSize);
    plugin->prepareToPlay (kSampleRate, kBlockSize);
    processSilence (*plugin, kBlockSize); // past the program change hosts send at the start

    auto* program = findParameter (*plugin, "Program");
    ASSERT_NE (program, nullptr);
    constexpr int picked = 5; // "VoiceBackings": Mode Limit, unlike the defaults
    const auto& expected = OPX7Programs::factory[picked];

    juce::MemoryBlock state;
    std::vector<float> shown;

    runOnValidatorThread ([&]
                          {
        program->setValue ((float) picked / (float) (OPX7Programs::count - 1));
        callOnMessageThread ([&] { plugin->getStateInformation (state); });

        // Told from the plug-in's message thread, so a moment later; long enough for a loaded machine.
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;

        do
        {
            shown.clear();
            for (const auto& control : OPX7Parameters::table)
                shown.push_back (findParameter (*plugin, control.id)->getValue());

            if (std::equal (shown.begin(), shown.end(), std::begin (expected.values)))
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        } while (juce::Time::getMillisecondCounter() < deadline); });

    EXPECT_EQ (plugin->getCurrentProgram(), picked);

    for (const auto& control : OPX7Parameters::table)
        EXPECT_EQ (shown[(size_t) control.index], expected.values[control.index]) << control.id;

    // The state read then holds what they show: restored, it moves none of them.
    plugin->setStateInformation (state.getData(), (int) state.getSize());

    for (const auto& control : OPX7Parameters::table)
        EXPECT_EQ (findParameter (*plugin, control.id)->getValue(), expected.values[control.index]) << control.id;
}

TEST (HostedVst3, AStateReadAfterConcurrentMovesHoldsWhatEachParameterShows)
{
    // A validator's order of tests that leaves Power at 0.186 (Off): processing at several
    // rates and block sizes with moves between the pieces, bus layouts, moves from two
    // threads at once; then its state-restoration sequence: the state is read once, and each
    // parameter in turn is moved and the state restored, which must bring back the value it
    // showed when the state was read.
    HostedFormat host (vst3Format());
    ASSERT_TRUE (host.isValid()) << host.error();
    auto plugin = host.createInstance (kSampleRate, kBlockSize);
    ASSERT_NE (plugin, nullptr) << host.error();

    ValidatorSession session (*plugin, 0x7777);
    auto* power = findParameter (*plugin, "Power");
    ASSERT_NE (power, nullptr);

    struct Restoration
    {
        juce::String name, shown, saved, shownAfter;
        float value, step, restored;
    };

    std::vector<Restoration> restorations;

    runOnValidatorThread ([&]
                          {
        session.processWithMoves();
        session.changeBusLayouts();
        session.moveFromTwoThreads();
        session.processWithMoves();
        power->setValue (0.186068f);

        juce::MemoryBlock state;
        callOnMessageThread ([&] { plugin->getStateInformation (state); });

        for (auto* parameter : session.moved())
        {
            const auto name = parameter->getName (1024);
            const auto value = parameter->getValue();
            Restoration r{ name, parameter->getCurrentValueAsText(), savedValue (state, name), {}, value, shownStep (*parameter, value), 0.0f };

            parameter->setValue (session.random.nextFloat());
            callOnMessageThread ([&] { plugin->setStateInformation (state.getData(), (int) state.getSize()); });
            r.restored = parameter->getValue();
            r.shownAfter = parameter->getCurrentValueAsText();
            restorations.push_back (r);
        } });

    ASSERT_FALSE (restorations.empty());

    for (const auto& r : restorations)
    {
        std::cout << r.name << ": showed " << r.value << " (" << r.shown << "), saved as " << r.saved << ", restored " << r.restored << " (" << r.shownAfter << ")\n";
        EXPECT_EQ (r.restored, r.step) << r.name << " showed " << r.shown << ", saved as " << r.saved;
        EXPECT_EQ (r.shownAfter, r.shown) << r.name;
    }
}

} // namespace
} // namespace QLM::Hosting
