#pragma once

#include "OPX7Steps.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace QLM
{

/** The bits of a whole number below 2^53 as an IEEE 754 double: its exponent and its digits
    below the leading one. */
constexpr std::uint64_t wholeDoubleBits (std::uint64_t n) noexcept
{
    int exponent = 0;
    while ((n >> (exponent + 1)) != 0)
        ++exponent;
    return (std::uint64_t) (1023 + exponent) << 52 | ((n << (52 - exponent)) & ((std::uint64_t (1) << 52) - 1));
}

/** A tube stage's static transfer curve: 2048 output voltages at evenly spaced inputs.

    Entry i belongs to the input x = (i/2047 − offset)/scale, so a lookup maps x to the
    position (x·scale + offset)·2047 and interpolates linearly between neighbours.
    Inputs beyond either end give the end value. */
struct StageTable
{
    static constexpr int kNumValues = 2048;
    /** The last entry's index, and as a position in entries. */
    static constexpr int kLastEntry = kNumValues - 1;
    static constexpr double kLastPosition = kLastEntry;
    /** kLastPosition's bits: positions from +0 to it are exactly the doubles whose bits, as
        an unsigned number, are no larger. */
    static constexpr std::uint64_t kLastPositionBits = wholeDoubleBits ((std::uint64_t) kLastEntry);

    /** Input scale, 1/V. */
    double scale = 0.0;
    /** 0.5 for curves centred on 0 V, 0 for the driver, whose input starts at 0 V. */
    double offset = 0.0;
    /** Output voltages, V. */
    double values[kNumValues] = {};

    /** For lookupStepped(), derived from the above by deriveSteps(): the position in
        entries as one multiply-add, and each entry's step to the next one. Held apart from
        values[], each is one load at the index times eight, which the processor's
        addressing forms without an instruction. */
    double positionScale = 0.0, positionOffset = 0.0;
    double steps[kNumValues] = {};

    void deriveSteps() noexcept
    {
        positionScale = scale * (kNumValues - 1);
        positionOffset = offset * (kNumValues - 1);

        for (int i = 0; i < kNumValues; ++i)
            steps[i] = i + 1 < kNumValues ? values[i + 1] - values[i] : 0.0;
    }
};

/** Linear interpolation in a stage table. The position is clamped to the table without a
    branch (these lookups sit on the model's longest dependency chains), with the operands
    ordered so that a NaN input reads the first entry instead of indexing outside the table. */
inline double lookup (const StageTable& table, double x) noexcept
{
    const double p = x * table.scale + table.offset;
    const double position = std::min (1.0, std::max (0.0, p)) * StageTable::kLastPosition;
    const int i = (int) position;
    const double fraction = position - i;
    const int next = std::min (i, StageTable::kLastEntry - 1) + 1;
    return table.values[i] + (table.values[next] - table.values[i]) * fraction;
}

/** The same interpolation, shorter for the engine's dependency chains: the position in one
    multiply-add (so it differs from lookup() by rounding only, far below a nanovolt), and
    the value and step read at one index with no arithmetic between. Clamped and NaN-safe like lookup(). lookupSteppedAt() takes the
    position in entries directly, for callers that fold the scaling into their own sums. */
template <bool Avx2Fma = false>
inline double lookupSteppedAt (const StageTable& table, double position) noexcept
{
    position = std::min (StageTable::kLastPosition, std::max (0.0, position));
    // A 64-bit index needs no widening before it addresses the tables.
    const auto i = (std::int64_t) position;
    return OPX7Steps::mulAdd<Avx2Fma> (table.steps[i], position - (double) i, table.values[i]);
}

#if defined(__SSE2__)
/** Two lookups side by side, one per lane, with the scalar form's operations in the same
    order (and its clamping, NaN included), so each lane gives the same bits. */
template <bool Avx2Fma = false>
OPX7_ALWAYS_INLINE __m128d lookupSteppedAt (const StageTable& table, __m128d position) noexcept
{
    position = _mm_min_pd (_mm_max_pd (position, _mm_setzero_pd()), _mm_set1_pd (StageTable::kLastPosition));
    const __m128i i = _mm_cvttpd_epi32 (position);
    const auto left = (std::uint32_t) _mm_cvtsi128_si32 (i);
    const auto right = (std::uint32_t) _mm_cvtsi128_si32 (_mm_shuffle_epi32 (i, 1));
    // Each lane's value and step loaded straight into place: no shifts to scale the indices
    // and no shuffles to sort values from steps.
    const __m128d values = _mm_loadh_pd (_mm_load_sd (&table.values[left]), &table.values[right]);
    const __m128d steps = _mm_loadh_pd (_mm_load_sd (&table.steps[left]), &table.steps[right]);
    return OPX7Steps::mulAdd<Avx2Fma> (steps, position - _mm_cvtepi32_pd (i), values);
}
#endif

template <typename V>
inline V lookupStepped (const StageTable& table, V x) noexcept
{
    return lookupSteppedAt (table, x * table.positionScale + table.positionOffset);
}

/** The five stage curves of the model; built once per process on first use, then shared,
    read-only, by every engine. */
struct OPX7StageTables
{
    /** Sidechain triode, 275 V supply: plate voltage against grid-to-cathode voltage, −7..+7 V. */
    StageTable OPX7SCTRIODE;
    /** Sidechain pentode, 275 V supply: plate voltage against grid-to-cathode voltage, −20..+20 V. */
    StageTable OPX7SCPENTODE;
    /** First audio triode, 205 V supply: plate voltage against grid voltage, −9..+9 V. */
    StageTable OPX7AUDIOTRIODE1;
    /** Second audio triode, 205 V supply: plate voltage against grid voltage, −9..+9 V. */
    StageTable OPX7AUDIOTRIODE2;
    /** Driver cathode follower: cathode voltage against grid voltage to ground, 0..275 V. */
    StageTable OPX7AUDIODRIVERWCF;

    /** The shared tables. The first call builds them (tens of milliseconds): make it from
        an engine's constructor, never from the audio thread. */
    static const OPX7StageTables& get();
};

/** Plate voltage of the sidechain pentode on its 275 V load line for grid-to-cathode
    voltage x, solved exactly by bisection. */
double sidechainPentodePlateVoltage (double x) noexcept;

} // namespace QLM
