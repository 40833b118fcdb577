#include "fixtures/AllocationCounter.h"
#include "fixtures/EditorFixtures.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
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
    if (const char* text = std::getenv ("OPX7_STRESS_SCALE"))
        return juce::jlimit (0.01, 100.0, juce::String (text).getDoubleValue());

    return 1.0;
}

int scaled (int count, int minimum) { return juce::jmax (minimum, (int) (count * stressScale())); }

constexpr double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };
constexpr int blockSizes[] = { 1, 7, 32, 64, 480, 512, 1024, 4096 };

/** +24 dBFS: no block may go above it while the input stays at or below full scale. */
constexpr double outputCeiling = 15.848931924611133;

/** A thread that runs the jobs handed to it one at a time; run() waits for each. */
class Worker
{
public:
    Worker()
        : thread ([this]
                  { loop(); })
    {
    }

    ~Worker()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    void run (std::function<void()> newJob)
    {
        std::unique_lock<std::mutex> lock (mutex);
        job = std::move (newJob);
        wake.notify_all();
        wake.wait (lock, [this]
                   { return job == nullptr; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock (mutex);

        for (;;)
        {
            wake.wait (lock, [this]
                       { return quit || job != nullptr; });

            if (quit)
                return;

            lock.unlock();
            job();
            lock.lock();
            job = nullptr;
            wake.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> job;
    bool quit = false;
    std::thread thread;
};

/** What the audio thread saw, checked on the test's thread afterwards. */
struct AudioReport
{
    std::atomic<long> blocks{ 0 }, samples{ 0 };
    std::atomic<int> faults{ 0 };
    std::mutex firstFaultLock;
    std::string firstFault;

    void fault (const std::string& what)
    {
        if (faults.fetch_add (1) == 0)
        {
            const std::lock_guard<std::mutex> lock (firstFaultLock);
            firstFault = what;
        }
    }
};

/** The processor as a host runs it: buffers made when it prepares, blocks of any length up to
    the prepared size in either precision, bypassed or not, each checked as it comes out. */
class HostAudio
{
public:
    HostAudio (OPX7Processor& p, AudioReport& r)
        : processor (p)
        , report (r)
    {
    }

    /** On the message thread with no block running, as hosts do. */
    void prepare (double rate, int blockSize, int numChannels)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (processor.setBusesLayout (layout));

        channels = numChannels;
        maximumBlock = blockSize;
        floats.setSize (channels, blockSize);
        doubles.setSize (channels, blockSize);
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        meter = processor.parameters.getParameter (processor.hostMeterIds[0]);
    }

    /** On the audio thread: the locks the framework takes to publish a changed host meter
        value (its listener locks, and the parameter tree's when the value moved), the only
        ones a block may take. */
    void measureMeterPublication()
    {
        // Twice: a thread's first use of the framework may set something up once.
        for (int i = 0; i < 2; ++i)
        {
            const float previous = meter->getValue();
            AllocationCounter::Scope scope;
            meter->beginChangeGesture();
            meter->setValueNotifyingHost (previous < 0.5f ? 0.75f : 0.25f);
            meter->endChangeGesture();
            locksPerPublication = scope.locks();
            meter->setValueNotifyingHost (previous);
        }
    }

    /** One block on the audio thread. `level` ≤ 1 keeps the input at or below full scale. */
    void block (juce::Random& random, int length, bool useDouble, bool bypassed, int signal, float level)
    {
        fill (random, length, useDouble, signal, level);

        std::size_t allocations = 0, locks = 0;
        {
            AllocationCounter::Scope scope;
            juce::MidiBuffer midi;

            if (useDouble)
            {
                juce::AudioBuffer<double> view (doubles.getArrayOfWritePointers(), channels, length);
                bypassed ? processor.processBlockBypassed (view, midi) : processor.processBlock (view, midi);
            }
            else
            {
                juce::AudioBuffer<float> view (floats.getArrayOfWritePointers(), channels, length);
                bypassed ? processor.processBlockBypassed (view, midi) : processor.processBlock (view, midi);
            }

            allocations = scope.allocations();
            locks = scope.locks();
        }

        check (length, useDouble, bypassed, allocations, locks);
        report.blocks++;
        report.samples += length;
    }

    /** Every output sample of the run, folded into one number. */
    std::uint64_t hash = 1469598103934665603ull;
    int channels = 2;
    int maximumBlock = 0;

private:
    void fill (juce::Random& random, int length, bool useDouble, int signal, float level)
    {
        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < length; ++i)
            {
                double x = 0.0;

                switch (signal)
                {
                    case 0:
                        x = level * (2.0 * random.nextDouble() - 1.0);
                        break;
                    case 1:
                        x = level * std::sin (0.031 * (phase + i) * (c + 1));
                        break;
                    case 2:
                        x = ((phase + i) / 50) % 2 == 0 ? level : -level;
                        break;
                    default:
                        break;
                }

                if (useDouble)
                    doubles.setSample (c, i, x);
                else
                    floats.setSample (c, i, (float) x);
            }
        }

        phase += length;
    }

    void check (int length, bool useDouble, bool bypassed, std::size_t allocations, std::size_t locks)
    {
        const auto where = [&]
        { return "block " + std::to_string (report.blocks.load()) + " (" + std::to_string (length) + (useDouble ? " double" : " float") + (bypassed ? ", bypassed): " : "): "); };

        if (allocations != 0)
            report.fault (where() + std::to_string (allocations) + " allocations");

        if (locks > (bypassed ? 0 : locksPerPublication))
            report.fault (where() + std::to_string (locks) + " locks, at most " + std::to_string (locksPerPublication) + " expected");

        if (processor.getLatencySamples() != 32)
            report.fault (where() + "latency " + std::to_string (processor.getLatencySamples()));

        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < length; ++i)
            {
                const double y = useDouble ? doubles.getSample (c, i) : (double) floats.getSample (c, i);

                if (! std::isfinite (y) || std::abs (y) > outputCeiling)
                {
                    report.fault (where() + "sample " + std::to_string (y));
                    return;
                }

                const auto bits = useDouble ? (std::uint64_t) std::hash<double>() (y) : (std::uint64_t) std::hash<float>() ((float) y);
                hash = (hash ^ bits) * 1099511628211ull;
            }
        }
    }

    OPX7Processor& processor;
    AudioReport& report;
    juce::AudioBuffer<float> floats;
    juce::AudioBuffer<double> doubles;
    juce::AudioProcessorParameter* meter = nullptr;
    std::size_t locksPerPublication = 0;
    long phase = 0;
};

/** A normalised value as hosts send them: the ends, anything between, and out of range. */
float hostValue (juce::Random& random)
{
    switch (random.nextInt (6))
    {
        case 0:
            return 0.0f;
        case 1:
            return 1.0f;
        case 2:
            return -0.5f - random.nextFloat();
        case 3:
            return 1.0f + 3.0f * random.nextFloat();
        default:
            return random.nextFloat();
    }
}

juce::AudioProcessorParameter& randomParameter (OPX7Processor& processor, juce::Random& random)
{
    return *processor.parameters.getParameter (processor.parameterIds[random.nextInt (5)]);
}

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
    std::unique_ptr<OPX7Editor> editor;
    juce::Random random ((juce::int64) seed);
    bool bypassed = false;

    for (int s = 0; s < numScenarios; ++s)
    {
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

            const int pick = random.nextInt (20);
            const int length = pick == 0 ? 0 : (pick < 4 ? blockSize : random.nextInt (blockSize + 1));
            const bool useDouble = random.nextBool();
            const int signal = random.nextInt (4);
            const float level = random.nextFloat();
            audioThread.run ([&]
                             { audio.block (random, length, useDouble, bypassed, signal, level); });

            if (editor != nullptr && b % 8 == 0)
            {
                dispatchPendingMessages();
                editor->timerCallback();
            }
        }
    }

    editor.reset();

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
        processor->getStateInformation (savedChunk);
        std::mutex chunkLock;

        std::thread audioThread ([&]
                                 {
            juce::Random audioRandom (1000 + s);
            audio.measureMeterPublication();
            int count = 0;

            while (running.load())
            {
                const int length = audioRandom.nextInt (audio.maximumBlock + 1);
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
                    const std::lock_guard<std::mutex> lock (chunkLock);
                    chunk = savedChunk;
                }
                processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
                ++restores;
                std::this_thread::sleep_for (std::chrono::milliseconds (3));
            } });

        // The message thread: windows opened and closed, programs picked, states saved.
        const auto until = std::chrono::steady_clock::now() + runFor;
        std::unique_ptr<OPX7Editor> editor;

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
