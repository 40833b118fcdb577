/*
 * Reduces a stream to figures small enough to report and plot: level totals, the peak of each time
 * bin and a bounded gain-reduction history. The accumulators take audio or readings block by block
 * and keep running state, so blocks may be of any size. Envelope needs the stream's length up
 * front and each block's position, whereas GainReductionTrace relies on its blocks arriving in
 * time order.
 */
#include "Measurements.h"

#include <OPX7HostMeter.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace QLM::Render
{

double toDb (double linear)
{
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
}

double gainReductionDb (double hostMeterValue) { return OPX7HostMeter::gainReductionDb (hostMeterValue); }

void LevelMeter::add (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* samples = buffer.getReadPointer (c, start);

        for (int i = 0; i < numSamples; ++i)
        {
            const double s = samples[i];

            // A float file may hold NaN or infinity; they are no level (and would make
            // every figure and the plot's scale meaningless).
            if (! std::isfinite (s))
                continue;

            peak = std::max (peak, std::abs (s));
            sumOfSquares += s * s;
            overs += std::abs (s) > 1.0 ? 1 : 0;
        }
    }

    // Skipped NaN and infinite samples still count, so they weigh in the RMS like zeros.
    count += (juce::int64) numSamples * buffer.getNumChannels();
}

double LevelMeter::rmsLinear() const
{
    return count > 0 ? std::sqrt (sumOfSquares / (double) count) : 0.0;
}

Envelope::Envelope (juce::int64 streamLength, int numBins)
    : length (std::max<juce::int64> (streamLength, 1))
    , peaks ((size_t) std::max (numBins, 1), 0.0f)
{
}

void Envelope::add (const juce::AudioBuffer<float>& buffer, int start, int numSamples, juce::int64 position)
{
    const auto bins = (juce::int64) peaks.size();

    for (int i = 0; i < numSamples; ++i)
    {
        // With 1000 samples and 10 bins, position 250 gives 250 * 10 / 1000 = bin 2; position
        // 1000, past the declared length, would give 10 and is held to the last bin, 9.
        const auto bin = std::min (bins - 1, (position + i) * bins / length);
        auto& peak = peaks[(size_t) bin];

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            if (const auto s = buffer.getSample (c, start + i); std::isfinite (s))
                peak = std::max (peak, std::abs (s));
    }
}

// Merging needs whole pairs, so the capacity is even and at least 2: 4097 becomes 4096, and 1
// becomes 2.
GainReductionTrace::GainReductionTrace (size_t maxPoints)
    : capacity (std::max<size_t> (2, maxPoints & ~(size_t) 1))
{
    times.reserve (capacity);
    reductions.reserve (capacity);
}

void GainReductionTrace::add (double endSeconds, double reductionDb, int numSamples)
{
    maximum = std::max (maximum, reductionDb);
    weightedSum += reductionDb * numSamples;
    weight += numSamples;

    // At a stride of 4, a new point takes three more blocks here before the next one opens.
    if (inLastPoint > 0 && inLastPoint < stride)
    {
        times.back() = endSeconds;
        reductions.back() = std::max (reductions.back(), reductionDb);
        ++inLastPoint;
        return;
    }

    // The last point is complete by now, so each merged pair covers exactly 2 * stride blocks.
    if (times.size() == capacity)
    {
        // Full: every two neighbouring points become one, the later time and the larger
        // reduction, and each point stands for twice as many blocks from now on.
        for (size_t i = 0; i < capacity / 2; ++i)
        {
            times[i] = times[2 * i + 1];
            reductions[i] = std::max (reductions[2 * i], reductions[2 * i + 1]);
        }

        times.resize (capacity / 2);
        reductions.resize (capacity / 2);
        stride *= 2;
    }

    times.push_back (endSeconds);
    reductions.push_back (reductionDb);
    inLastPoint = 1;
}

double GainReductionTrace::averageDb() const
{
    return weight > 0 ? weightedSum / (double) weight : 0.0;
}

} // namespace QLM::Render
