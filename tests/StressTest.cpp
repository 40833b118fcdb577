/*
 * Drives a processor as a host and a user do, with audio blocks, automation, program changes,
 * state restores and an editor that opens and closes, and expects the AudioReport to end without
 * faults. runLockstep takes its actions one after another from a single random sequence, so two
 * runs can be compared by hash. The second test lets audio, automation and restore threads run
 * freely against the test's own thread, which plays the message thread, and joins them before each
 * scenario ends.
 */
#include "fixtures/EditorFixtures.h"
#include "fixtures/HostSimulation.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace QLM;
using namespace QLM::Test;

namespace
{
/** Shrinks or grows every bound of this suite (OPX7_STRESS_SCALE, default 1), so that slow
    instrumented builds run the same scenarios in less time. */
double stressScale()
{
    // Text that is not a number reads as 0 and is raised to 0.01, so a mistyped scale gives the
    // shortest run, not the default one.
    if (const char* text = std::getenv ("OPX7_STRESS_SCALE"))
        return juce::jlimit (0.01, 100.0, juce::String (text).getDoubleValue());

    return 1.0;
}

int scaled (int count, int minimum) { return juce::jmax (minimum, (int) (count * stressScale())); }

constexpr double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };
constexpr int blockSizes[] = { 1, 7, 32, 64, 480, 512, 1024, 4096 };

struct Coverage
{
    int scenarios = 0;
    long blocks = 0;
    long samples = 0;
};

/** Runs `numScenarios` scenarios of seed `seed` in lockstep: every host and user action
    happens on its own thread between two blocks, so the output depends on the seed alone. */
std::uint64_t runLockstep (std::uint64_t seed, int numScenarios, int blocksPerScenario, Coverage& coverage)
{
    ScopedTemporaryHome home;
    auto processor = makeProcessor();
    AudioReport report;
    HostAudio audio (*processor, report);
    Worker audioThread, automationThread, restoreThread;
    HostOpenedEditor editor;
    // The single source of choices. Lambdas on other threads draw from it too, which works only
    // because each one is over before the next draw; adding, removing or reordering a draw changes
    // everything after it.
    juce::Random random ((juce::int64) seed);
    bool bypassed = false;

    for (int s = 0; s < numScenarios; ++s)
    {
        // The block size index moves in steps of 5, which shares no factor with 8, so eight
        // scenarios in a row use each rate and each block size once. Seed 1 starts with 44100 Hz
        // and 7 samples, then 48000 Hz and 1024.
        const double rate = rates[(size_t) (s + (int) seed) % 8];
        const int blockSize = blockSizes[(size_t) (s * 5 + (int) seed) % 8];
        audio.prepare (rate, blockSize, random.nextBool() ? 2 : 1);
        audioThread.run ([&]
                         { audio.measureMeterPublication(); });

        for (int b = 0; b < blocksPerScenario; ++b)
        {
            const int action = random.nextInt (100);

            if (action < 12)
            {
                const float value = hostValue (random);
                auto& parameter = randomParameter (*processor, random);
                automationThread.run ([&]
                                      { parameter.setValueNotifyingHost (value); });
            }
            else if (action < 15)
            {
                processor->setCurrentProgram (random.nextInt (processor->getNumPrograms()));
            }
            else if (action < 18 && editor != nullptr)
            {
                editor->presetManager.comboBox.setSelectedItemIndex (random.nextInt (processor->getNumPrograms()), juce::sendNotificationSync);
            }
            else if (action < 21)
            {
                // Actions 15 to 17 also land here while no editor is open, since the branch above
                // then refuses them. The automation between save and restore gives the restore
                // something to undo.
                juce::MemoryBlock chunk;
                processor->getStateInformation (chunk);
                automationThread.run ([&]
                                      { randomParameter (*processor, random).setValueNotifyingHost (random.nextFloat()); });
                restoreThread.run ([&]
                                   { processor->setStateInformation (chunk.getData(), (int) chunk.getSize()); });
            }
            else if (action < 24)
            {
                if (editor == nullptr)
                    editor.reset (dynamic_cast<OPX7Editor*> (processor->createEditorIfNeeded()));
                else
                    editor.reset();
            }
            else if (action < 28)
            {
                bypassed = ! bypassed;
            }

            // One block in 20 is empty and three in 20 are full; the rest have any length from 0
            // to blockSize, both included, because nextInt leaves out its upper bound.
            const int pick = random.nextInt (20);
            const int length = pick == 0 ? 0 : (pick < 4 ? blockSize : random.nextInt (blockSize + 1));
            // Drawn into locals first: C++ does not fix the order in which arguments are
            // evaluated, so draws inside the call could differ between compilers.
            const bool useDouble = random.nextBool();
            const int signal = random.nextInt (4);
            const float level = random.nextFloat();
            audioThread.run ([&]
                             { audio.block (random, length, useDouble, bypassed, signal, level); });

            // No message loop runs here, so queued messages and the editor's timer callback are
            // served by hand, at blocks 0, 8, 16 and so on.
            if (editor != nullptr && b % 8 == 0)
            {
                dispatchPendingMessages();
                editor->timerCallback();
            }
        }
    }

    editor.reset();

    // EXPECT rather than ASSERT, which returns without a value and would not compile in a function
    // that returns the hash.
    EXPECT_EQ (report.faults.load(), 0) << "seed " << seed << ": " << report.firstFault;
    coverage.scenarios += numScenarios;
    coverage.blocks += report.blocks.load();
    coverage.samples += report.samples.load();
    return audio.hash;
}
} // namespace

TEST (ThreadedStress, LockstepScenariosHoldEveryRuleAndRepeatBySeed)
{
    const int scenarios = scaled (16, 8);
    const int blocks = scaled (120, 12);
    Coverage coverage;

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto first = runLockstep (1, scenarios, blocks, coverage);
    const auto again = runLockstep (1, scenarios, blocks, coverage);
    const auto other = runLockstep (2, scenarios, blocks, coverage);

    EXPECT_EQ (first, again) << "the same seed gives the same output";
    // Guards against a hash that ignores the audio, which would let the comparison above pass for
    // nothing.
    EXPECT_NE (first, other);

    std::cout << "lockstep: " << coverage.scenarios << " scenarios, " << coverage.blocks << " blocks, " << coverage.samples << " samples in "
              << (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0 << " s\n";
}

TEST (ThreadedStress, HostAndUserAgainstRunningAudio)
{
    const int scenarios = scaled (8, 8);
    const auto runFor = std::chrono::milliseconds (scaled (400, 150));

    ScopedTemporaryHome home;
    auto processor = makeProcessor();
    AudioReport report;
    HostAudio audio (*processor, report);
    juce::Random random (99);
    long automations = 0, restores = 0, openings = 0, programChanges = 0;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (int s = 0; s < scenarios; ++s)
    {
        audio.prepare (rates[(size_t) s], blockSizes[(size_t) (s * 5) % 8], s % 2 == 0 ? 2 : 1);
        std::atomic<bool> running{ true };
        juce::MemoryBlock savedChunk;
        // Filled before the threads start, so the first restore has a state to load; from then on
        // chunkLock guards savedChunk.
        processor->getStateInformation (savedChunk);
        std::mutex chunkLock;

        std::thread audioThread ([&]
                                 {
            // Each thread has its own generator, as juce::Random is not made for sharing between
            // threads. The draws repeat from run to run, the interleaving does not.
            juce::Random audioRandom (1000 + s);
            audio.measureMeterPublication();
            int count = 0;

            while (running.load())
            {
                const int length = audioRandom.nextInt (audio.maximumBlock + 1);
                // Bypass is on while count modulo 17 is 0, 1 or 2: on for blocks 1 and 2, off for
                // 3 to 16, on again for 17 to 19.
                audio.block (audioRandom, length, audioRandom.nextBool(), ++count % 17 < 3, audioRandom.nextInt (4), audioRandom.nextFloat());
            } });

        std::thread automationThread ([&]
                                      {
            juce::Random automationRandom (2000 + s);

            while (running.load())
            {
                randomParameter (*processor, automationRandom).setValueNotifyingHost (hostValue (automationRandom));
                ++automations;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            } });

        std::thread restoreThread ([&]
                                   {
            while (running.load())
            {
                juce::MemoryBlock chunk;
                {
                    // The lock covers the copy alone, so the message thread can save a new state
                    // while this one is being restored.
                    const std::lock_guard<std::mutex> lock (chunkLock);
                    chunk = savedChunk;
                }
                processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
                ++restores;
                std::this_thread::sleep_for (std::chrono::milliseconds (3));
            } });

        // The message thread: windows opened and closed, programs picked, states saved.
        const auto until = std::chrono::steady_clock::now() + runFor;
        // Belongs to the scenario: a window still open at the end closes after the joins below,
        // and the next scenario starts without one.
        HostOpenedEditor editor;

        while (std::chrono::steady_clock::now() < until)
        {
            switch (random.nextInt (4))
            {
                case 0:
                    if (editor == nullptr)
                    {
                        editor.reset (dynamic_cast<OPX7Editor*> (processor->createEditorIfNeeded()));
                        ++openings;
                    }
                    else
                        editor.reset();
                    break;

                case 1:
                    processor->setCurrentProgram (random.nextInt (processor->getNumPrograms()));
                    ++programChanges;
                    break;

                case 2:
                    if (editor != nullptr)
                    {
                        editor->presetManager.comboBox.setSelectedItemIndex (random.nextInt (processor->getNumPrograms()), juce::sendNotificationSync);
                        ++programChanges;
                    }
                    break;

                default:
                {
                    juce::MemoryBlock chunk;
                    processor->getStateInformation (chunk);
                    const std::lock_guard<std::mutex> lock (chunkLock);
                    savedChunk = chunk;
                    break;
                }
            }

            dispatchPendingMessages();
            if (editor != nullptr)
                editor->timerCallback();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        // The lambdas hold references to this scenario's locals, so the threads must end before
        // those go; destroying a std::thread that is still joinable would also end the program.
        running.store (false);
        audioThread.join();
        automationThread.join();
        restoreThread.join();
    }

    EXPECT_EQ (report.faults.load(), 0) << report.firstFault;
    EXPECT_GT (report.blocks.load(), scenarios * 10);

    std::cout << "concurrent: " << scenarios << " scenarios, " << report.blocks.load() << " blocks, " << report.samples.load() << " samples, "
              << automations << " automations, " << restores << " restores, " << openings << " editor openings, " << programChanges
              << " program changes in " << (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0 << " s\n";
}
