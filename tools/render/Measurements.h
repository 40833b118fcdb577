#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace QLM::Render
{

/** Level in dBFS of a linear value (1.0 = full scale); minus infinity for silence. */
double toDb (double linear);

/** Gain reduction in dB shown by the host meter value v (0..1), as every format's meter
    reads it (OPX7HostMeter). */
double gainReductionDb (double hostMeterValue);

/** One point of a static curve: a steady tone's level in and out, and the gain reduction
    it settled at. */
struct CurvePoint
{
    double inputDb = 0.0, outputDb = 0.0, gainReductionDb = 0.0;
};

/** Peak and RMS over every channel of a stream, added block by block. */
class LevelMeter
{
public:
    void add (const juce::AudioBuffer<float>& buffer, int start, int numSamples);

    double peakLinear() const { return peak; }
    double peakDb() const { return toDb (peak); }
    double rmsLinear() const;
    double rmsDb() const { return toDb (rmsLinear()); }

    /** Samples, over every channel, whose magnitude is above full scale. */
    juce::int64 samplesOverFullScale() const { return overs; }

private:
    double peak = 0.0;
    juce::int64 overs = 0;
    double sumOfSquares = 0.0;
    juce::int64 count = 0;
};

/** Peak envelope of a stream of known length in a fixed number of equal time bins,
    allocated up front. */
class Envelope
{
public:
    Envelope (juce::int64 streamLength, int numBins);

    /** Samples [start, start + numSamples) of the buffer sit at stream position `position`. */
    void add (const juce::AudioBuffer<float>& buffer, int start, int numSamples, juce::int64 position);

    /** Largest magnitude per bin, linear. */
    const std::vector<float>& peaksLinear() const { return peaks; }

private:
    juce::int64 length;
    std::vector<float> peaks;
};

/** The host meter's reading after each block, as gain reduction in dB, kept at a bounded
    resolution: one point per block while they fit in `maxPoints`, then each point the
    largest reduction of 2, 4, 8, ... consecutive blocks (at the time the last of them
    ends), so a long file at a small block size takes no more memory than a short one and
    the plot still shows every peak. The maximum and the average are over every block. */
class GainReductionTrace
{
public:
    explicit GainReductionTrace (size_t maxPoints = 4096);

    /** The block ending at `endSeconds` covered `numSamples` input samples. */
    void add (double endSeconds, double reductionDb, int numSamples);

    const std::vector<double>& timesSeconds() const { return times; }
    const std::vector<double>& reductionsDb() const { return reductions; }

    /** Blocks each point stands for (1, then doubling as the trace fills). */
    juce::int64 blocksPerPoint() const { return stride; }

    double maximumDb() const { return maximum; }
    /** Average over time: each block weighted by the input samples it covered. */
    double averageDb() const;

private:
    size_t capacity;
    std::vector<double> times, reductions;
    juce::int64 stride = 1, inLastPoint = 0;
    double maximum = 0.0;
    double weightedSum = 0.0;
    juce::int64 weight = 0;
};

} // namespace QLM::Render
