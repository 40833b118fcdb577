#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace QLM::Render
{

/** Integrated loudness and true peak of a stream, measured as EBU R 128 and ITU-R BS.1770
    define them (libebur128, the reference implementation), added block by block. */
class LoudnessMeter
{
public:
    /** Throws std::bad_alloc when the library cannot set up the measurement. */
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

/** "-23.0 LUFS" / "-inf LUFS", "+0.4 dBTP". */
juce::String lufsText (double lufs);
juce::String dbtpText (double dbtp);

} // namespace QLM::Render
