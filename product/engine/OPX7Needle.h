#pragma once

#include <algorithm>

namespace QLM::OPX7Needle
{

/** The panel meter's scale: needle positions (0 … 1 across the window) at meter values
    0, 1/14, 2/14 … 1. The engine reads its needle through it, and the artwork tool prints
    the scale's marks where it leaves the needle. */
inline constexpr double law[15] = { 0.052, 0.078, 0.154, 0.227, 0.301, 0.367, 0.449, 0.522, 0.592, 0.648, 0.709, 0.774, 0.833, 0.909, 0.965 };
inline constexpr int numSegments = 14;

/** Needle position for a meter value, interpolated along the law and rounded to float, as
    the panel shows it. Written so that a NaN reading rests the needle at the law's start
    instead of indexing outside it; beyond 1 it stays on the last point. */
inline double position (double meterValue) noexcept
{
    const double scaled = meterValue > 1.0 ? (double) numSegments : (meterValue > 0.0 ? meterValue * numSegments : 0.0);
    const int i = (int) scaled;
    const double fraction = scaled - i;
    const int next = std::min (i, numSegments - 1) + 1;

    return (double) (float) (law[i] + (law[next] - law[i]) * fraction);
}

} // namespace QLM::OPX7Needle
