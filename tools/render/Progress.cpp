/*
 * Draws a one-line percentage bar by rewriting the same terminal line and wipes it when finished
 * or destroyed; shownPercent ties the two together, with -1 meaning that no bar is on screen.
 */
#include "Progress.h"

#include <cstdio>
#include <unistd.h>

namespace QLM::Render
{

ProgressBar::ProgressBar (bool enabled)
    : active (enabled && ::isatty (STDERR_FILENO) == 1)
{
}

ProgressBar::~ProgressBar()
{
    finish();
}

void ProgressBar::update (juce::int64 done, juce::int64 total)
{
    if (! active || total <= 0)
        return;

    const auto percent = (int) (100 * done / total);

    if (percent == shownPercent)
        return;

    shownPercent = percent;
    constexpr int width = 40;
    // Integer division fills whole cells only: 37 percent gives 37 * 40 / 100 = 14.
    const int filled = percent * width / 100;
    char bar[width + 1];

    for (int i = 0; i < width; ++i)
        bar[i] = i < filled ? '#' : '.';

    bar[width] = 0;
    std::fprintf (stderr, "\rrendering [%s] %3d%%", bar, percent);
    std::fflush (stderr);
}

void ProgressBar::finish()
{
    if (active && shownPercent >= 0)
    {
        std::fprintf (stderr, "\r%60s\r", "");
        std::fflush (stderr);
    }

    shownPercent = -1;
}

} // namespace QLM::Render
