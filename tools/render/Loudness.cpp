#include "Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace QLM::Render
{

namespace
{
/** BS.1770's absolute gate, as libebur128 sets it: blocks under -70 LUFS do not count. */
constexpr double kAbsoluteGateLufs = -70.0;
/** Bins a hundredth of an LU wide from the absolute gate to +80 LUFS (louder blocks share
    the last). Only the blocks in the bin the relative gate falls in are decided together,
    and they lie within 0.01 LU of the gate, ten LU under the loudness. */
constexpr double kBinLu = 0.01;
constexpr size_t kGateBins = 15000;

double energyOf (double lufs) { return std::pow (10.0, (lufs + 0.691) / 10.0); }
double lufsOf (double energy) { return 10.0 * std::log10 (energy) - 0.691; }

size_t binOf (double lufs)
{
    const auto index = std::floor ((lufs - kAbsoluteGateLufs) / kBinLu);
    return index <= 0.0 ? 0 : std::min (kGateBins - 1, (size_t) index);
}

void require (int result, const char* call)
{
    if (result == EBUR128_SUCCESS)
        return;

    if (result == EBUR128_ERROR_NOMEM)
        throw std::bad_alloc();

    throw std::runtime_error ("the loudness measurement failed (libebur128's " + std::string (call) + " returned " + std::to_string (result) + ")");
}
} // namespace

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
    , gate (kGateBins)
{
    // A mono file counts as one channel, as BS.1770 weighs it (not as dual mono, which
    // would read 3 dB louder). Without EBUR128_MODE_I the library keeps no list of blocks,
    // so adding frames allocates nothing.
    const auto rate = (unsigned long) std::lround (sampleRate);
    state->meter = ebur128_init ((unsigned int) numChannels, rate, EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK);

    if (state->meter == nullptr)
        throw std::bad_alloc();

    // The library's 100 ms, rounded as it rounds them, so that each feed ends where it
    // completes a gating block and the momentary loudness is that block's.
    framesPerStep = (size_t) ((rate + 5) / 10);
    framesUntilBlock = 4 * framesPerStep;
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    if (failed)
        throw std::runtime_error ("the loudness measurement failed earlier");

    if (numSamples <= 0)
        return;

    if (buffer.getNumChannels() < channels || start < 0 || numSamples > buffer.getNumSamples() - start)
        throw std::invalid_argument ("a block outside the buffer given to the loudness meter");

    try
    {
        interleaved.resize (std::max (interleaved.size(), (size_t) numSamples * (size_t) channels));

        for (int c = 0; c < channels; ++c)
        {
            const auto* samples = buffer.getReadPointer (c, start);

            // A NaN or infinity in a float file would poison the whole measurement.
            for (int i = 0; i < numSamples; ++i)
                interleaved[(size_t) (i * channels + c)] = std::isfinite (samples[i]) ? samples[i] : 0.0f;
        }

        feed (interleaved.data(), (size_t) numSamples);
    }
    catch (...)
    {
        // A failed call can leave the library's buffer index where the next call writes
        // past the buffer's end.
        failed = true;
        throw;
    }
}

void LoudnessMeter::feed (const float* frames, size_t numFrames)
{
    while (numFrames > 0)
    {
        const auto taken = std::min (numFrames, framesUntilBlock);
        require (ebur128_add_frames_float (state->meter, frames, taken), "ebur128_add_frames_float");
        frames += taken * (size_t) channels;
        numFrames -= taken;
        framesUntilBlock -= taken;

        if (framesUntilBlock == 0)
        {
            gateLatestBlock();
            framesUntilBlock = framesPerStep;
        }
    }
}

void LoudnessMeter::gateLatestBlock()
{
    double lufs = 0.0;
    require (ebur128_loudness_momentary (state->meter, &lufs), "ebur128_loudness_momentary");

    if (! (lufs >= kAbsoluteGateLufs))
        return;

    auto& bin = gate[binOf (lufs)];
    bin.energy += energyOf (lufs);
    ++bin.blocks;
}

double LoudnessMeter::integratedLufs() const
{
    if (failed)
        throw std::runtime_error ("the loudness measurement failed");

    double energy = 0.0;
    std::uint64_t blocks = 0;

    for (const auto& bin : gate)
    {
        energy += bin.energy;
        blocks += bin.blocks;
    }

    if (blocks == 0)
        return -std::numeric_limits<double>::infinity();

    // The relative gate, 10 LU under the loudness of the blocks past the absolute gate.
    const auto threshold = energy / (double) blocks / 10.0;
    const auto first = binOf (lufsOf (threshold));
    energy = 0.0;
    blocks = 0;

    for (auto i = first; i < kGateBins; ++i)
    {
        // The bin the gate falls in goes in or out whole, by its blocks' mean.
        if (i == first && gate[i].energy < threshold * (double) gate[i].blocks)
            continue;

        energy += gate[i].energy;
        blocks += gate[i].blocks;
    }

    return blocks > 0 ? lufsOf (energy / (double) blocks) : -std::numeric_limits<double>::infinity();
}

double LoudnessMeter::truePeakDbtp() const
{
    if (failed)
        throw std::runtime_error ("the loudness measurement failed");

    double peak = 0.0;

    for (int c = 0; c < channels; ++c)
    {
        double channelPeak = 0.0;
        require (ebur128_true_peak (state->meter, (unsigned int) c, &channelPeak), "ebur128_true_peak");
        peak = std::max (peak, channelPeak);
    }

    return peak > 0.0 ? 20.0 * std::log10 (peak) : -std::numeric_limits<double>::infinity();
}

RunLoudness::RunLoudness (int numChannels, double sampleRate)
    : inputMeter (numChannels, sampleRate)
    , outputMeter (numChannels, sampleRate)
{
    try
    {
        worker = std::thread ([this]
                              { measure(); });
    }
    catch (const std::system_error& e)
    {
        // The thread's stack is the first thing a tight memory limit refuses, and
        // pthread_create says "Resource temporarily unavailable" for it.
        if (e.code() == std::errc::resource_unavailable_try_again)
            throw std::bad_alloc();

        throw;
    }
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
                  { return queue.size() < 64 || failure != nullptr; });

    if (failure != nullptr)
        std::rethrow_exception (failure);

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
            staging[i].samples.setSize (staging[i].samples.getNumChannels(), stagedSamples[i], true);
            send (staging[i]);
            stagedSamples[i] = 0;
        }
    }

    std::unique_lock<std::mutex> held (lock);
    changed.wait (held, [this]
                  { return (queue.empty() && ! measuring) || failure != nullptr; });

    if (failure != nullptr)
        std::rethrow_exception (failure);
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
        held.unlock();
        changed.notify_all();

        std::exception_ptr failed;

        try
        {
            (block.isOutput ? outputMeter : inputMeter).add (block.samples, 0, block.samples.getNumSamples());
        }
        catch (...)
        {
            failed = std::current_exception();
        }

        held.lock();
        measuring = false;

        // The render hears of it at its next block, and nothing more is measured: the
        // meter that failed refuses more, and a figure from the other alone would be half
        // the summary.
        if (failed != nullptr)
        {
            failure = failed;
            queue.clear();
        }

        held.unlock();
        changed.notify_all();

        if (failed != nullptr)
            return;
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
