#include "Loudness.h"

#include <ebur128.h>

#include <cmath>
#include <limits>

namespace QLM::Render
{

struct LoudnessMeter::State
{
    ebur128_state* meter = nullptr;
    ~State() { ebur128_destroy (&meter); }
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

    interleaved.resize (std::max (interleaved.size(), (size_t) numSamples * (size_t) channels));

    for (int c = 0; c < channels; ++c)
    {
        const auto* samples = buffer.getReadPointer (c, start);

        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t) (i * channels + c)] = samples[i];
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

juce::String lufsText (double lufs)
{
    return (std::isfinite (lufs) ? juce::String (lufs, 1) : juce::String ("-inf")) + " LUFS";
}

juce::String dbtpText (double dbtp)
{
    return (std::isfinite (dbtp) ? (dbtp > 0.0 ? "+" : "") + juce::String (dbtp, 1) : juce::String ("-inf")) + " dBTP";
}

} // namespace QLM::Render
