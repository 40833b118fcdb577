/*
 * Proves that the audio path makes no heap allocations, with a counter of allocations and locks
 * that works within a scope. The first two tests check the counter itself, so that a zero in the
 * last one means something. That last test mixes float, double and bypassed blocks with automation
 * and meter polling.
 */
#include "fixtures/AllocationCounter.h"
#include "fixtures/ProcessorFixtures.h"
#include "fixtures/Signals.h"

#include <OPX7Dsp.h>

#include <mutex>
#include <thread>

using namespace QLM;
using namespace QLM::Test;

TEST (RealTimeSafety, TheCounterSeesAnAllocation)
{
    AllocationCounter::Scope scope;
    const auto text = juce::String::repeatedString ("allocated", 100); // made inside the framework
    EXPECT_EQ (scope.allocations(), 1u);
    EXPECT_EQ (text.length(), 900);
}

TEST (RealTimeSafety, TheCounterSeesALockOnItsOwnThreadOnly)
{
    if (! AllocationCounter::countsLocks())
        GTEST_SKIP() << "the mutex calls belong to the thread sanitizer here";

    juce::CriticalSection frameworkLock;
    std::mutex standardLock;
    AllocationCounter::Scope scope;

    {
        const juce::ScopedLock sl (frameworkLock);
    }
    {
        const std::lock_guard<std::mutex> lg (standardLock);
    }
    EXPECT_EQ (scope.locks(), 2u);

    // The second thread can take standardLock because it was released above, and join() makes sure
    // that lock has happened before the count is read again.
    std::thread elsewhere ([&standardLock]
                           { const std::lock_guard<std::mutex> lg (standardLock); });
    elsewhere.join();
    EXPECT_EQ (scope.locks(), 2u) << "another thread's locks are not this thread's";
}

TEST (RealTimeSafety, TheAudioPathAllocatesNothing)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (44100.0, 512);
    processSilence (*processor); // past the program-change guard

    // Buffers, noise and parameter references are all made before the scope opens, since building
    // them inside it would count as allocations.
    juce::AudioBuffer<float> floats (2, 512);
    juce::AudioBuffer<double> doubles (2, 512);
    const auto noise = seededNoise (512, 1, 0.9);
    juce::MidiBuffer midi;
    auto& gain = parameter (*processor, "Gain");
    auto& peakReduction = parameter (*processor, "PeakRedc");

    AllocationCounter::Scope scope;

    for (int block = 0; block < 50; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                floats.setSample (c, i, (float) noise[(size_t) i]);
                doubles.setSample (c, i, noise[(size_t) i]);
            }

        // What the host's automation and the editor's meter poll do between blocks.
        gain.setValueNotifyingHost ((float) (block % 10) / 10.0f);
        // The gain repeats after 10 blocks, the peak reduction after 7 and the kind of processing
        // call after 3. These share no factor, so the 50 blocks keep meeting new combinations.
        peakReduction.setValueNotifyingHost ((float) (block % 7) / 7.0f);
        processor->dsp->getMeterValue (0);

        if (block % 3 == 0)
            processor->processBlock (doubles, midi);
        else if (block % 3 == 1)
            processor->processBlock (floats, midi);
        else
            processor->processBlockBypassed (floats, midi);
    }

    EXPECT_EQ (scope.allocations(), 0u);
}
