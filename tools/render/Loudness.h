#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace QLM::Render
{

/** Integrated loudness and true peak of a stream, measured as EBU R 128 and ITU-R BS.1770
    define them (libebur128, the reference implementation), added block by block. */
class LoudnessMeter
{
public:
    /** Any rate opx7-render reads (kLowestRate to kHighestRate); throws std::bad_alloc when
        the library cannot set up the measurement. */
    LoudnessMeter (int numChannels, double sampleRate);
    ~LoudnessMeter();

    void add (const juce::AudioBuffer<float>& buffer, int start, int numSamples);

    /** Gated integrated loudness in LUFS; minus infinity for silence or a stream shorter
        than one 400 ms block. */
    double integratedLufs() const;

    /** Largest true peak over the channels in dBTP (the samples 4x oversampled). */
    double truePeakDbtp() const;

private:
    struct State;
    std::unique_ptr<State> state;
    int channels;
    std::vector<float> interleaved;

    JUCE_DECLARE_NON_COPYABLE (LoudnessMeter)
};

/** The loudness of a render's input and output, measured on a thread of its own beside the
    render: the true-peak measurement oversamples every channel 4 times and would otherwise
    double a render's time. Blocks are copied into a bounded queue, so a slow measurement
    holds the render back rather than taking memory without end. */
class RunLoudness
{
public:
    RunLoudness (int numChannels, double sampleRate);
    ~RunLoudness();

    void addInput (const juce::AudioBuffer<float>& buffer, int start, int numSamples) { push (false, buffer, start, numSamples); }
    void addOutput (const juce::AudioBuffer<float>& buffer, int start, int numSamples) { push (true, buffer, start, numSamples); }

    /** Waits until every block added is measured; the meters may be read after it. */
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
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (RunLoudness)
};

/** "-23.0 LUFS" / "-inf LUFS", "+0.4 dBTP". */
juce::String lufsText (double lufs);
juce::String dbtpText (double dbtp);

} // namespace QLM::Render
