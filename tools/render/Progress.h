#pragma once

#include <juce_core/juce_core.h>

namespace QLM::Render
{

/** A progress bar on standard error, drawn only when standard error is a terminal (so logs
    and pipes stay clean) and redrawn only when the shown percentage changes. */
class ProgressBar
{
public:
    explicit ProgressBar (bool enabled);
    ~ProgressBar();

    void update (juce::int64 done, juce::int64 total);

    /** Clears the bar's line so the next output starts on an empty line. */
    void finish();

private:
    bool active;
    int shownPercent = -1;
};

} // namespace QLM::Render
