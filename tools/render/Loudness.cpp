/*
 * Measures integrated loudness and true peak with libebur128, either directly or on a worker
 * thread fed by a render. Samples pushed for the input or output gather in one staging block per
 * stream, pass through a shared bounded queue and reach the matching meter on the worker. The
 * staging blocks are used without the lock, so pushes and finish() must come from one thread; the
 * mutex guards the queue and the two flags. Results are read after finish(), which sends the
 * partly filled blocks and waits until the worker is idle.
 */
#include "Loudness.h"

#include <ebur128.h>

#include <cmath>
#include <limits>

namespace QLM::Render
{

struct LoudnessMeter::State
{
    ebur128_state* meter = nullptr;
    ~State()
    {
        // Null when ebur128_init failed: the constructor then throws, and this still runs as the
        // state member is destroyed.
        if (meter != nullptr)
            ebur128_destroy (&meter);
    }
};

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate)
    : state (std::make_unique<State>())
    , channels (numChannels)
{
    // A mono file counts as one channel, as BS.1770 weighs it (not as dual mono, which
    // would read 3 dB louder).
    state->meter = ebur128_init ((unsigned int) numChannels, (unsigned long) std::lround (sampleRate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);

    if (state->meter == nullptr)
        throw std::bad_alloc();
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    if (numSamples <= 0)
        return;

    // Grows to the largest block seen and never shrinks, so blocks of equal size reuse the memory.
    interleaved.resize (std::max (interleaved.size(), (size_t) numSamples * (size_t) channels));

    for (int c = 0; c < channels; ++c)
    {
        const auto* samples = buffer.getReadPointer (c, start);

        // A NaN or infinity in a float file would poison the whole measurement.
        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t) (i * channels + c)] = std::isfinite (samples[i]) ? samples[i] : 0.0f;
    }

    ebur128_add_frames_float (state->meter, interleaved.data(), (size_t) numSamples);
}

double LoudnessMeter::integratedLufs() const
{
    double lufs = 0.0;

    if (ebur128_loudness_global (state->meter, &lufs) != EBUR128_SUCCESS || ! std::isfinite (lufs))
        return -std::numeric_limits<double>::infinity();

    return lufs;
}

double LoudnessMeter::truePeakDbtp() const
{
    double peak = 0.0;

    for (int c = 0; c < channels; ++c)
    {
        double channelPeak = 0.0;

        if (ebur128_true_peak (state->meter, (unsigned int) c, &channelPeak) == EBUR128_SUCCESS)
            peak = std::max (peak, channelPeak);
    }

    return peak > 0.0 ? 20.0 * std::log10 (peak) : -std::numeric_limits<double>::infinity();
}

// The worker is declared last in the class, so the meters, mutex and queue it uses exist before it
// starts.
RunLoudness::RunLoudness (int numChannels, double sampleRate)
    : inputMeter (numChannels, sampleRate)
    , outputMeter (numChannels, sampleRate)
    , worker ([this]
              { measure(); })
{
}

RunLoudness::~RunLoudness()
{
    {
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        const std::lock_guard<std::mutex> held (lock);
        stopping = true;
    }

    changed.notify_all();
    worker.join();
}

void RunLoudness::push (bool isOutput, const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    auto& staged = staging[isOutput ? 1 : 0];
    auto& filled = stagedSamples[isOutput ? 1 : 0];

    while (numSamples > 0)
    {
        // True on first use and after send(), which leaves an empty block behind.
        if (staged.samples.getNumSamples() != kBatchSamples)
        {
            staged.isOutput = isOutput;
            staged.samples.setSize (buffer.getNumChannels(), kBatchSamples);
        }

        // With nothing staged, 20000 samples are taken as 8192, 8192 and 3616, and the last part
        // stays staged.
        const auto taken = std::min (numSamples, kBatchSamples - filled);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            staged.samples.copyFrom (c, filled, buffer, c, start, taken);

        filled += taken;
        start += taken;
        numSamples -= taken;

        if (filled == kBatchSamples)
        {
            send (staged);
            filled = 0;
        }
    }
}

void RunLoudness::send (Block& staged)
{
    std::unique_lock<std::mutex> held (lock);
    // A few seconds of audio in hand at most.
    changed.wait (held, [this]
                  { return queue.size() < 64; });
    queue.push_back (std::move (staged));
    held.unlock();
    changed.notify_all();
    staged = Block();
}

void RunLoudness::finish()
{
    for (int i = 0; i < 2; ++i)
    {
        if (stagedSamples[i] > 0)
        {
            // Cuts the batch to the samples really filled; the final argument keeps their
            // contents.
            staging[i].samples.setSize (staging[i].samples.getNumChannels(), stagedSamples[i], true);
            send (staging[i]);
            stagedSamples[i] = 0;
        }
    }

    std::unique_lock<std::mutex> held (lock);
    // An empty queue is not enough, because the worker removes a block before measuring it.
    changed.wait (held, [this]
                  { return queue.empty() && ! measuring; });
}

void RunLoudness::measure()
{
    for (;;)
    {
        std::unique_lock<std::mutex> held (lock);
        changed.wait (held, [this]
                      { return stopping || ! queue.empty(); });

        // Stopped before finish(): the run failed, and what is left is not worth measuring.
        if (stopping)
            return;

        auto block = std::move (queue.front());
        queue.pop_front();
        measuring = true;
        // Measuring runs unlocked, so the render can go on queueing meanwhile.
        held.unlock();
        changed.notify_all();

        (block.isOutput ? outputMeter : inputMeter).add (block.samples, 0, block.samples.getNumSamples());

        held.lock();
        measuring = false;
        held.unlock();
        changed.notify_all();
    }
}

juce::String lufsText (double lufs)
{
    return (std::isfinite (lufs) ? juce::String (lufs, 1) : juce::String ("-inf")) + " LUFS";
}

juce::String dbtpText (double dbtp)
{
    // Only peaks above full scale get a plus sign.
    return (std::isfinite (dbtp) ? (dbtp > 0.0 ? "+" : "") + juce::String (dbtp, 1) : juce::String ("-inf")) + " dBTP";
}

} // namespace QLM::Render
