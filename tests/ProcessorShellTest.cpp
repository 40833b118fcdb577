/*
 * Checks the processor as a host meets it: identity, latency, bus layouts, preparation, and normal
 * and bypassed blocks. Tests that look at the engine put a recording one in place before
 * preparing, then run blocks and read the calls it noted. Two flags are followed throughout:
 * ignoreProgramChange stays set until the first processed block, and forceParameterUpdate asks for
 * a full resend after a changed configuration. The last test stands apart and asks the framework's
 * device manager which audio systems it offers.
 */
#include "fixtures/ProcessorFixtures.h"
#include <juce_audio_devices/juce_audio_devices.h>

using namespace QLM;
using namespace QLM::Test;

namespace
{
struct LatencyListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    // A change notice can concern other things, such as the program or parameter names, so only
    // those with the latency flag are counted.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++latencyNotices;
    }
    int latencyNotices = 0;
};

juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

TEST (ProcessorShell, NewProcessorIdentity)
{
    auto processor = makeProcessor();
    ASSERT_NE (processor, nullptr);
    ASSERT_NE (processor->dsp, nullptr);

    EXPECT_EQ (processor->getName(), "OPX-7");
    ASSERT_EQ (processor->getBusCount (true), 1);
    ASSERT_EQ (processor->getBusCount (false), 1);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor->getBus (true, 0)->isEnabled());
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor->supportsDoublePrecisionProcessing());
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_EQ (processor->getBypassParameter(), nullptr);
    EXPECT_EQ (processor->dsp->latency, 32);
    EXPECT_EQ (processor->getLatencySamples(), 32) << "a host asking before preparation gets the true latency";
    EXPECT_EQ (processor->parameters.state.getType().toString(), "OK");
    EXPECT_TRUE (processor->ignoreProgramChange.load());
    EXPECT_FALSE (processor->forceParameterUpdate.load());
    EXPECT_EQ (processor->lastSampleRate.load(), 0.0);
    EXPECT_EQ (processor->lastBlockSize.load(), 0);
}

TEST (ProcessorShell, BaseEditorIsTheGenericOne)
{
    auto processor = makeProcessor();
    // The qualified name skips any override and calls the base version. The caller owns the
    // returned editor, and since it is declared after the processor it is destroyed first, as an
    // editor must be.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->BaseProcessor::createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor.get()), nullptr);
}

TEST (ProcessorShell, FirstPrepareReportsLatencyOnceAndSameConfigurationStaysQuiet)
{
    auto processor = makeProcessor();
    LatencyListener listener;
    processor->addListener (&listener);

    // The latency was already 32 before this call, yet one notice is expected, so the notice
    // cannot depend on the value changing. With nothing prepared earlier there is no old
    // configuration to differ from, so no resend is armed.
    processor->prepareToPlay (44100.0, 512);
    EXPECT_EQ (processor->getLatencySamples(), 32);
    EXPECT_EQ (listener.latencyNotices, 1);
    EXPECT_TRUE (processor->ignoreProgramChange.load());
    EXPECT_FALSE (processor->forceParameterUpdate.load());
    EXPECT_EQ (processor->lastSampleRate.load(), 44100.0);
    EXPECT_EQ (processor->lastBlockSize.load(), 512);
    EXPECT_EQ (processor->lastNumInputChannels.load(), 2);
    EXPECT_EQ (processor->lastNumOutputChannels.load(), 2);

    processor->prepareToPlay (44100.0, 512);
    EXPECT_EQ (listener.latencyNotices, 1);
    EXPECT_FALSE (processor->forceParameterUpdate.load());

    processor->removeListener (&listener);
}

TEST (ProcessorShell, ChangedConfigurationArmsAFullResend)
{
    struct Case
    {
        const char* what;
        double rate;
        int block;
        bool mono;
        bool expectForce;
    };

    // Doubles near 44100 are about 7.3e-12 apart, and a tolerance of one epsilon relative to the
    // value is about 9.8e-12. A single step would still match, so the case takes two, about
    // 1.5e-11. NaN does not equal itself, so it counts as a change.
    const Case cases[] = {
        { "same", 44100.0, 512, false, false },
        { "rate", 48000.0, 512, false, true },
        { "rate within epsilon", 44100.0 * (1.0 + 1.0e-16), 512, false, false },
        { "rate by a few ulps", std::nextafter (std::nextafter (44100.0, 1.0e9), 1.0e9), 512, false, true },
        { "block size", 44100.0, 256, false, true },
        { "channel count", 44100.0, 512, true, true },
        { "NaN rate", std::numeric_limits<double>::quiet_NaN(), 512, false, true },
    };

    for (const auto& c : cases)
    {
        // The resend flag stays set until a block is processed, so each case needs a processor of
        // its own.
        auto processor = makeProcessor();
        auto& engine = installRecordingDsp (*processor);
        processor->prepareToPlay (44100.0, 512);

        if (c.mono)
        {
            ASSERT_TRUE (processor->setBusesLayout (layoutOf (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
        }

        processor->prepareToPlay (c.rate, c.block);
        EXPECT_EQ (processor->forceParameterUpdate.load(), c.expectForce) << c.what;
        // The engine is prepared again even for an unchanged configuration; the comparison decides
        // only about the resend.
        EXPECT_EQ (engine.prepareCalls, 2) << c.what;
        EXPECT_EQ (engine.numInputChannels, c.mono ? 1 : 2) << c.what;
    }
}

TEST (ProcessorShell, SampleRateMatchFollowsTheFrameworkTolerance)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    EXPECT_TRUE (approximatelyEqual (44100.0, 44100.0));
    EXPECT_TRUE (approximatelyEqual (-48000.0, -48000.0 * (1.0 + 1.0e-16)));
    EXPECT_FALSE (approximatelyEqual (44100.0, 44100.0001));
    // The gap is below the smallest normal double, about 2.2e-308, so a small absolute tolerance
    // accepts it where a purely relative one would not.
    EXPECT_TRUE (approximatelyEqual (0.0, 1.0e-310));
    // Infinity minus infinity is NaN, so a test on the difference would fail; equal infinities
    // need a rule of their own.
    EXPECT_TRUE (approximatelyEqual (inf, inf));
    EXPECT_FALSE (approximatelyEqual (inf, 44100.0));
    EXPECT_FALSE (approximatelyEqual (nan, nan));
}

TEST (ProcessorShell, LayoutRule)
{
    const auto disabled = juce::AudioChannelSet::disabled();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto lcr = juce::AudioChannelSet::createLCR();
    const auto quad = juce::AudioChannelSet::quadraphonic();

    struct Case
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    };

    // Input and output must be the same set, and that set must be mono or stereo. Equality is not
    // enough, as the LCR, quad and disabled pairs show.
    const Case cases[] = {
        { mono, mono, true },
        { stereo, stereo, true },
        { mono, stereo, false },
        { stereo, mono, false },
        { disabled, stereo, false },
        { stereo, disabled, false },
        { lcr, lcr, false },
        { quad, quad, false },
        { disabled, disabled, false },
    };

    auto processor = makeProcessor();

    for (const auto& c : cases)
        EXPECT_EQ (processor->checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();

    juce::AudioProcessor::BusesLayout noBuses;
    // Called directly, because the framework's own check compares bus counts first and would not
    // pass on a layout without buses. The rule has to answer without relying on a first bus.
    EXPECT_FALSE (processor->isBusesLayoutSupported (noBuses));
}

TEST (ProcessorShell, BlocksGoToTheEngineInBothPrecisions)
{
    auto processor = makeProcessor();
    auto& engine = installRecordingDsp (*processor);
    processor->prepareToPlay (48000.0, 128);
    juce::MidiBuffer midi;

    // A host may send fewer samples than it prepared for, here 100 of 128, and the engine must see
    // the real count.
    juce::AudioBuffer<float> floats (2, 100);
    floats.clear();
    processor->processBlock (floats, midi);
    EXPECT_EQ (engine.processCalls, 1);
    EXPECT_EQ (engine.lastNumSamples, 100);
    EXPECT_FALSE (processor->ignoreProgramChange.load());

    juce::AudioBuffer<double> doubles (2, 0);
    // An empty block still reaches the engine.
    processor->processBlock (doubles, midi);
    EXPECT_EQ (engine.processCalls, 2);
    EXPECT_EQ (engine.lastNumSamples, 0);
}

#if defined(__SSE__)
TEST (ProcessorShell, BlocksRunWithDenormalsFlushed)
{
    auto processor = makeProcessor();
    auto& engine = installRecordingDsp (*processor);
    processor->prepareToPlay (48000.0, 128);
    // This control register holds the thread's flush-to-zero settings, which belong to the host
    // outside the block.
    const auto before = _mm_getcsr();
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> buffer (2, 16);
    processor->processBlock (buffer, midi);
    EXPECT_TRUE (engine.flushingDenormals);
    // Cleared so that the bypassed block has to set it again by itself.
    engine.flushingDenormals = false;
    processor->processBlockBypassed (buffer, midi);
    EXPECT_TRUE (engine.flushingDenormals);

    EXPECT_EQ (_mm_getcsr(), before) << "the host's own setting comes back after the block";
}
#endif

TEST (ProcessorShell, BypassKeepsTheLatencyThroughTheEngine)
{
    auto processor = makeProcessor();
    auto& engine = installRecordingDsp (*processor);
    processor->prepareToPlay (44100.0, 64);
    processor->ignoreProgramChange = true;
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> floats (2, 64);
    juce::AudioBuffer<double> doubles (2, 64);
    // With latency to keep, bypassed audio must be delayed as much as processed audio, or the
    // host's timing compensation would be off. Both precisions therefore go through the engine's
    // bypass and not its processing.
    processor->processBlockBypassed (floats, midi);
    processor->processBlockBypassed (doubles, midi);

    EXPECT_EQ (engine.bypassCalls, 2);
    EXPECT_EQ (engine.processCalls, 0);
    EXPECT_TRUE (engine.changes.empty());
    EXPECT_TRUE (processor->ignoreProgramChange.load()) << "bypassed blocks are not processed blocks";
}

TEST (ProcessorShell, BypassWithoutLatencyLeavesMatchedChannelsAlone)
{
    auto processor = makeProcessor();
    auto& engine = installRecordingDsp (*processor);
    // This has to come before preparation, which passes the engine's latency on to the processor.
    engine.latency = 0;
    processor->prepareToPlay (44100.0, 64);
    ASSERT_EQ (processor->getLatencySamples(), 0);

    juce::AudioBuffer<float> buffer (2, 16);
    // Each sample names its place: channel 1, sample 3 holds 103. With 16 samples the two
    // channels' values do not overlap, so a swap, shift or clear would show below.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16; ++i)
            buffer.setSample (c, i, (float) (c * 100 + i));

    juce::MidiBuffer midi;
    processor->processBlockBypassed (buffer, midi);

    EXPECT_EQ (engine.bypassCalls, 0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ (buffer.getSample (c, i), (float) (c * 100 + i));
}

namespace
{
// A product that accepts any layout, to show the engine never sees more than its slots.
struct AnyLayoutProcessor : OPX7Processor
{
    AnyLayoutProcessor()
    {
        dsp = new RecordingDsp();
        createParameters();
        parameters.state = juce::ValueTree ("OK");
    }
    // This override is what lets setBusesLayout accept twelve channels.
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};
} // namespace

TEST (ProcessorShell, ChannelCountsBeyondTheEngineSlotsAreClamped)
{
    AnyLayoutProcessor processor;
    const auto wide = juce::AudioChannelSet::discreteChannels (12);
    ASSERT_TRUE (processor.setBusesLayout (layoutOf (wide, wide)));

    // Preparation limits the counts given to the engine but records the layout's own, so twelve
    // channels reach the engine as kMaxChannels.
    processor.prepareToPlay (44100.0, 64);
    auto& engine = *dynamic_cast<RecordingDsp*> (processor.dsp);
    EXPECT_EQ (engine.numInputChannels, BaseDsp::kMaxChannels);
    EXPECT_EQ (engine.numOutputChannels, BaseDsp::kMaxChannels);
    EXPECT_EQ (processor.lastNumInputChannels.load(), 12) << "the information report shows the real layout";
}

// The Standalone's audio settings list what the framework's device manager offers: JACK
// beside ALSA, whether or not a JACK library is installed (it is opened only when scanned).
TEST (ProcessorShell, StandaloneAudioSettingsOfferJackBesideAlsa)
{
    juce::AudioDeviceManager devices;
    juce::StringArray types;

    // The names are gathered first so that a failure can print the whole list.
    for (auto* type : devices.getAvailableDeviceTypes())
        types.add (type->getTypeName());

    EXPECT_TRUE (types.contains ("ALSA")) << types.joinIntoString (", ").toStdString();
    EXPECT_TRUE (types.contains ("JACK")) << types.joinIntoString (", ").toStdString();
}
