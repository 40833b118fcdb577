#include "fixtures/EditorFixtures.h"
#include "fixtures/ProcessorFixtures.h"
#include <OPX7Programs.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace QLM;
using namespace QLM::Test;

namespace
{
using OPX7Programs::factory;

// Compares exactly and without a tolerance, so a parameter must hold the very float of the table.
// Index j has to mean the same parameter in parameterIds and in program.values.
void expectProgramApplied (BaseProcessor& processor, const OPX7Programs::Program& program)
{
    for (int j = 0; j < OPX7Parameters::count; ++j)
        EXPECT_EQ (parameter (processor, processor.parameterIds[j]).getValue(), program.values[j]) << program.name << " " << processor.parameterIds[j];
}

// A processor that has done what a host does before it selects programs for real.
std::unique_ptr<OPX7Processor> processorAfterOneBlock()
{
    auto processor = makeProcessor();
    // The order matters: the first preparation sets the flag that swallows a program change and
    // the block clears it, so the returned processor obeys its very first setCurrentProgram.
    processor->prepareToPlay (44100.0, 64);
    processSilence (*processor);
    return processor;
}
} // namespace

TEST (Programs, TenFactoryProgramsWithTheirNames)
{
    auto processor = makeProcessor();
    ASSERT_EQ (OPX7Programs::count, 10);
    ASSERT_EQ (processor->getNumPrograms(), OPX7Programs::count);
    EXPECT_EQ (processor->getCurrentProgram(), 0);

    for (int i = 0; i < OPX7Programs::count; ++i)
    {
        EXPECT_EQ (processor->getProgramName (i), factory[i].name);
        EXPECT_EQ (processor->presets[i].index, i);
        EXPECT_EQ (processor->presets[i].numValues, OPX7Parameters::count);
    }

    EXPECT_EQ (processor->getProgramName (-5), "Default");
    EXPECT_EQ (processor->getProgramName (42), "ToneStabilizer");

    processor->changeProgramName (0, "X");
    EXPECT_EQ (processor->getProgramName (0), "Default");
}

TEST (Programs, EveryProgramSetsItsValues)
{
    auto processor = processorAfterOneBlock();

    // Written out, so that a control a program's row leaves out is seen to take its default
    // (Power On, the meter on gain reduction) and not 0.
    processor->setCurrentProgram (5);
    const std::vector<std::pair<const char*, float>> voiceBackings{ { "Power", 1.0f }, { "Gain", 0.605f }, { "PeakRedc", 0.808f }, { "Mode", 1.0f }, { "VULevel", 0.5f } };
    for (const auto& [id, value] : voiceBackings)
        EXPECT_EQ (parameter (*processor, id).getValue(), value) << id;

    for (int i = 9; i >= 0; --i)
    {
        processor->setCurrentProgram (i);
        EXPECT_EQ (processor->getCurrentProgram(), i);
        expectProgramApplied (*processor, factory[i]);
    }

    // Program 0 is the parameter set's defaults.
    for (auto* p : processor->getParameters())
        EXPECT_EQ (p->getValue(), p->getDefaultValue()) << p->getName (64);
}

// A host may pick a program from a thread of its own; the framework's adapters pass a value
// on to their host only when told on the message thread, so the program's values are told
// there again. A processor gone before that is never reached.
TEST (Programs, AProgramPickedOnAnotherThreadIsToldAgainOnTheMessageThread)
{
    struct Heard : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                onMessageThread.emplace_back (index, value);
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        std::vector<std::pair<int, float>> onMessageThread;
    } heard;

    auto processor = processorAfterOneBlock();
    processor->addListener (&heard);
    std::thread ([&]
                 { processor->setCurrentProgram (5); })
        .join();
    expectProgramApplied (*processor, factory[5]);
    EXPECT_TRUE (heard.onMessageThread.empty());

    dispatchPendingMessages();
    processor->removeListener (&heard);
    std::vector<float> told ((size_t) processor->getParameters().size(), -1.0f);
    for (const auto& [index, value] : heard.onMessageThread)
        told[(size_t) index] = value;

    for (int j = 0; j < OPX7Parameters::count; ++j)
        EXPECT_EQ (told[(size_t) processor->getControl (j)->getParameterIndex()], factory[5].values[j]) << processor->parameterIds[j];

    // Picked on another thread, then deleted before the message loop runs.
    auto doomed = processorAfterOneBlock();
    std::thread ([&]
                 { doomed->setCurrentProgram (7); })
        .join();
    doomed.reset();
    dispatchPendingMessages();
}

TEST (Programs, TheFirstChangeAfterCreationIsSwallowed)
{
    auto processor = makeProcessor();
    // No block has run since creation, so this change is dropped. Dropping it uses up the flag,
    // which is why the same call works the second time.
    processor->setCurrentProgram (3);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    expectProgramApplied (*processor, factory[0]);

    processor->setCurrentProgram (3);
    EXPECT_EQ (processor->getCurrentProgram(), 3);
    expectProgramApplied (*processor, factory[3]);
}

TEST (Programs, TheFirstChangeAfterTheFirstPrepareIsSwallowedToo)
{
    auto processor = makeProcessor();
    processSilence (*processor); // a block before preparing clears the flag...
    processor->prepareToPlay (44100.0, 64); // ...and the first preparation sets it again

    processor->setCurrentProgram (5);
    EXPECT_EQ (processor->getCurrentProgram(), 0);

    // Later preparations do not swallow anything.
    processor->prepareToPlay (48000.0, 64);
    // The dropped call above used up the flag and only the first preparation sets it again, so
    // this one goes through.
    processor->setCurrentProgram (5);
    EXPECT_EQ (processor->getCurrentProgram(), 5);
    expectProgramApplied (*processor, factory[5]);
}

TEST (Programs, OutOfRangeIndicesAreClamped)
{
    struct Case
    {
        int requested, applied;
    };

    const int last = OPX7Programs::count - 1;
    const Case cases[] = { { -1, 0 }, { 42, last }, { std::numeric_limits<int>::min(), 0 }, { last + 1, last } };

    for (const auto& c : cases)
    {
        auto processor = processorAfterOneBlock();
        processor->setCurrentProgram (4);
        processor->setCurrentProgram (c.requested);
        EXPECT_EQ (processor->getCurrentProgram(), c.applied) << c.requested;
        expectProgramApplied (*processor, factory[c.applied]);
    }
}

TEST (Programs, TheEngineLearnsAProgramAtTheNextBlock)
{
    auto processor = processorAfterOneBlock();
    auto& engine = installRecordingDsp (*processor);

    processor->setCurrentProgram (5);
    // Selecting a program moves only the parameters; the engine hears of them from inside
    // processBlock.
    EXPECT_TRUE (engine.changes.empty());

    processSilence (*processor);

    // Only what differs from the program before reaches the engine, in index order.
    std::vector<RecordingDsp::Change> expected;
    // The processor was on program 0, so a parameter belongs in the list only where program 5
    // holds another value. Deriving the list from the tables also fixes its order by index.
    for (int j = 0; j < OPX7Parameters::count; ++j)
        if (factory[5].values[j] != factory[0].values[j])
            expected.push_back ({ j, factory[5].values[j] });
    ASSERT_EQ (expected.size(), 3u) << "VoiceBackings differs from the defaults in Gain, PeakRedc and Mode";
    EXPECT_EQ (engine.changes, expected);
}

namespace
{
// The smallest processor with an empty program table: it creates no parameters and names its state
// tree by hand.
struct NoProgramsProcessor : BaseProcessor
{
    NoProgramsProcessor() { parameters.state = juce::ValueTree ("OK"); }
    void createParameters() override {}
};
} // namespace

TEST (Programs, AProcessorWithoutProgramsNeverReadsTheEmptyTable)
{
    NoProgramsProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 0);
    // With a count of 0, a clamp to the last index would end at -1, so both calls have to leave
    // the selection at 0 without reading an entry.
    processor.setCurrentProgram (0);
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
}

namespace
{
// The host's gain-reduction reading (0 none, 1 full) after half a second of a 1 kHz tone at
// −6 dBFS RMS, loud enough for even the slightest program to level, through a factory program.
double reductionOnAToneThrough (int program)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    auto processor = makeProcessor();
    processor->setPlayConfigDetails (2, 2, rate, block);
    processor->prepareToPlay (rate, block);
    // Applied directly, since setCurrentProgram would swallow this first change: no block has run
    // since the preparation.
    processor->applyProgram (program);

    // A sine's peak is its RMS times the square root of 2: −6 dBFS is about 0.501, which gives an
    // amplitude of about 0.709.
    const double amplitude = std::sqrt (2.0) * std::pow (10.0, -6.0 / 20.0);
    const double step = 2.0 * juce::MathConstants<double>::pi * 1000.0 / rate;
    juce::AudioBuffer<double> buffer (2, block);
    juce::MidiBuffer midi;

    // Half a second is 24000 samples, so the loop runs 47 blocks, the last starting at 23552.
    // Using start + i for the phase keeps the tone unbroken across block edges.
    for (int start = 0; start < (int) (0.5 * rate); start += block)
    {
        for (int i = 0; i < block; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, amplitude * std::sin (step * (start + i)));

        processor->processBlock (buffer, midi);
    }

    return processor->dsp->getHostMeterValue (0);
}
} // namespace

TEST (Programs, EachLevelsAsItsNamePromises)
{
    double reduction[OPX7Programs::count] = {};
    int slight = -1;
    for (int i = 0; i < OPX7Programs::count; ++i)
    {
        reduction[i] = reductionOnAToneThrough (i);
        if (std::string (factory[i].name) == "SlightCompression")
            slight = i;
    }

    EXPECT_EQ (reduction[0], 0.0) << "Default levels nothing";
    // Stops the test if no program bears the name, because slight would still be -1 and is used as
    // an index below.
    ASSERT_GE (slight, 0);

    for (int i = 1; i < OPX7Programs::count; ++i)
    {
        EXPECT_GT (reduction[i], 0.0) << factory[i].name << " levels";
        if (i != slight)
        {
            EXPECT_LT (reduction[slight], reduction[i]) << "SlightCompression levels least, less than " << factory[i].name;
        }
    }
}
