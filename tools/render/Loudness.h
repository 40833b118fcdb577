#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace QLM::Render
{

/** Integrated loudness and true peak of a stream, measured as EBU R 128 and ITU-R BS.1770
    define them, added block by block, in memory that does not grow with the stream's
    length. libebur128 (the reference implementation) K-weighs the samples, gives each
    400 ms gating block's energy and finds the true peak; the gating is done here, over a
    histogram that keeps each bin's exact energy sum. The library's own histogram mode
    rounds every block to its bin's centre, which moves a steady tone by up to 0.05 LU,
    onto the summary's rounding step (a -23.0 LUFS tone read -23.1). */
class LoudnessMeter
{
public:
    /** Any rate opx7-render reads (kLowestRate to kHighestRate); throws std::bad_alloc when
        the library cannot set up the measurement. */
    LoudnessMeter (int numChannels, double sampleRate);
    ~LoudnessMeter();

    /** Throws std::bad_alloc when the library runs out of memory and std::runtime_error
        for any other failure it reports; after either, every call throws again, as the
        library's state is no longer whole. */
    void add (const juce::AudioBuffer<float>& buffer, int start, int numSamples);

    /** Gated integrated loudness in LUFS; minus infinity for silence or a stream shorter
        than one 400 ms block. Equal to the library's own figure from its full history to
        well under the 0.1 LU the summary shows. */
    double integratedLufs() const;

    /** Largest true peak over the channels in dBTP (the samples 4x oversampled). */
    double truePeakDbtp() const;

private:
    struct GateBin
    {
        double energy = 0.0;
        std::uint64_t blocks = 0;
    };

    void feed (const float* frames, size_t numFrames);
    void gateLatestBlock();

    struct State;
    std::unique_ptr<State> state;
    int channels;
    size_t framesPerStep, framesUntilBlock;
    std::vector<float> interleaved;
    std::vector<GateBin> gate;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (LoudnessMeter)
};

/** The loudness of a render's input and output, measured on a thread of its own beside the
    render: the true-peak measurement oversamples every channel 4 times and would otherwise
    double a render's time. Blocks are copied into a bounded queue, so a slow measurement
    holds the render back rather than taking memory without end. A failed measurement
    stops the thread, and the render's next add or finish() throws its exception. */
class RunLoudness
{
public:
    /** Throws std::bad_alloc when there is no memory for the meters or the thread's stack. */
    RunLoudness (int numChannels, double sampleRate);
    ~RunLoudness();

    void addInput (const juce::AudioBuffer<float>& buffer, int start, int numSamples) { push (false, buffer, start, numSamples); }
    void addOutput (const juce::AudioBuffer<float>& buffer, int start, int numSamples) { push (true, buffer, start, numSamples); }

    /** Waits until every block added is measured; the meters may be read after it. Throws
        what a failed measurement threw. */
    void finish();

    const LoudnessMeter& input() const { return inputMeter; }
    const LoudnessMeter& output() const { return outputMeter; }

private:
    struct Block
    {
        bool isOutput = false;
        juce::AudioBuffer<float> samples;
    };

    void push (bool isOutput, const juce::AudioBuffer<float>& buffer, int start, int numSamples);
    void send (Block& staged);
    void measure();

    /** Blocks are gathered to this many samples before they are queued, so that small
        render blocks cost no more hand-overs than large ones. */
    static constexpr int kBatchSamples = 8192;

    LoudnessMeter inputMeter, outputMeter;
    Block staging[2];
    int stagedSamples[2]{};
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Block> queue;
    bool stopping = false, measuring = false;
    std::exception_ptr failure;
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (RunLoudness)
};

/** "-23.0 LUFS" / "-inf LUFS", "+0.4 dBTP". */
juce::String lufsText (double lufs);
juce::String dbtpText (double dbtp);

} // namespace QLM::Render
