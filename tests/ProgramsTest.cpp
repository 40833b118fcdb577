#include "fixtures/ProcessorFixtures.h"

using namespace QLM;
using namespace QLM::Test;

namespace
{
struct ProgramRow
{
    const char* name;
    float power, gain, peakReduction, mode, meter;
};

const ProgramRow factoryPrograms[] = {
    { "Default", 1.0f, 0.25f, 0.0f, 0.0f, 0.5f },
    { "BassDrum", 1.0f, 0.45f, 0.557f, 0.0f, 0.5f },
    { "SnareDrum", 1.0f, 0.506f, 0.516f, 0.0f, 0.5f },
    { "Toms", 1.0f, 0.6f, 0.6f, 0.0f, 0.5f },
    { "Voice", 1.0f, 0.507f, 0.602f, 0.0f, 0.5f },
    { "VoiceBackings", 1.0f, 0.605f, 0.808f, 1.0f, 0.5f },
    { "BassShaper", 1.0f, 0.404f, 0.516f, 1.0f, 0.5f },
    { "NoisySnare", 1.0f, 0.659f, 0.757f, 0.0f, 0.5f },
    { "SlightCompression", 1.0f, 0.412f, 0.297f, 0.0f, 0.5f },
    { "ToneStabilizer", 1.0f, 0.452f, 0.506f, 1.0f, 0.5f },
};

void expectProgramApplied (BaseProcessor& processor, const ProgramRow& row)
{
    const float expected[] = { row.power, row.gain, row.peakReduction, row.mode, row.meter };

    for (int j = 0; j < 5; ++j)
        EXPECT_EQ (parameter (processor, processor.parameterIds[j]).getValue(), expected[j]) << row.name << " " << processor.parameterIds[j];
}

// A processor that has done what a host does before it selects programs for real.
std::unique_ptr<OPX7Processor> processorAfterOneBlock()
{
    auto processor = makeProcessor();
    processor->prepareToPlay (44100.0, 64);
    processSilence (*processor);
    return processor;
}
} // namespace

TEST (Programs, TenFactoryProgramsWithTheirNames)
{
    auto processor = makeProcessor();
    ASSERT_EQ (processor->getNumPrograms(), 10);
    EXPECT_EQ (processor->getCurrentProgram(), 0);

    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (processor->getProgramName (i), factoryPrograms[i].name);
        EXPECT_EQ (processor->presets[i].index, i);
        EXPECT_EQ (processor->presets[i].numValues, 5);
    }

    EXPECT_EQ (processor->getProgramName (-5), "Default");
    EXPECT_EQ (processor->getProgramName (42), "ToneStabilizer");

    processor->changeProgramName (0, "X");
    EXPECT_EQ (processor->getProgramName (0), "Default");
}

TEST (Programs, EveryProgramSetsItsValues)
{
    auto processor = processorAfterOneBlock();

    for (int i = 9; i >= 0; --i)
    {
        processor->setCurrentProgram (i);
        EXPECT_EQ (processor->getCurrentProgram(), i);
        expectProgramApplied (*processor, factoryPrograms[i]);
    }

    // Program 0 is the parameter set's defaults.
    for (auto* p : processor->getParameters())
        EXPECT_EQ (p->getValue(), p->getDefaultValue()) << p->getName (64);
}

TEST (Programs, TheFirstChangeAfterCreationIsSwallowed)
{
    auto processor = makeProcessor();
    processor->setCurrentProgram (3);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    expectProgramApplied (*processor, factoryPrograms[0]);

    processor->setCurrentProgram (3);
    EXPECT_EQ (processor->getCurrentProgram(), 3);
    expectProgramApplied (*processor, factoryPrograms[3]);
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
    processor->setCurrentProgram (5);
    EXPECT_EQ (processor->getCurrentProgram(), 5);
    expectProgramApplied (*processor, factoryPrograms[5]);
}

TEST (Programs, OutOfRangeIndicesAreClamped)
{
    struct Case
    {
        int requested, applied;
    };

    const Case cases[] = { { -1, 0 }, { 42, 9 }, { std::numeric_limits<int>::min(), 0 }, { 10, 9 } };

    for (const auto& c : cases)
    {
        auto processor = processorAfterOneBlock();
        processor->setCurrentProgram (4);
        processor->setCurrentProgram (c.requested);
        EXPECT_EQ (processor->getCurrentProgram(), c.applied) << c.requested;
        expectProgramApplied (*processor, factoryPrograms[c.applied]);
    }
}

TEST (Programs, TheEngineLearnsAProgramAtTheNextBlock)
{
    auto processor = processorAfterOneBlock();
    auto& engine = installRecordingDsp (*processor);

    processor->setCurrentProgram (5);
    EXPECT_TRUE (engine.changes.empty());

    processSilence (*processor);
    const std::vector<RecordingDsp::Change> expected = { { 1, 0.605f }, { 2, 0.808f }, { 3, 1.0f } };
    EXPECT_EQ (engine.changes, expected);
}

namespace
{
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
    processor.setCurrentProgram (0);
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
}
