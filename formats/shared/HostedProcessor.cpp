#include "HostedProcessor.h"

#include <OPX7HostMeter.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <cmath>

namespace QLM::Formats
{

HostedProcessor::HostedProcessor (juce::AudioProcessor::WrapperType format)
{
    auto created = juce::createPluginFilterOfType (format);
    owned.reset (dynamic_cast<BaseProcessor*> (created.get()));
    jassert (owned != nullptr);
    created.release();

    // The parameter tree copies the parameters' values into itself on a 10 Hz timer, which
    // in a host keeps the framework's timer thread posting messages that only a panel's idle
    // calls would ever dispatch. Every state save copies them first anyway, so the timer has
    // nothing to add here and is stopped (the tree's timer is a private base: only a C-style
    // cast reaches it).
    ((juce::Timer*) &owned->parameters)->stopTimer();

    view.setSize (2, 0);
}

HostedProcessor::~HostedProcessor()
{
    if (auto* editor = owned->getActiveEditor())
        owned->editorBeingDeleted (editor);
}

void HostedProcessor::prepare (double sampleRate, int maximumBlock)
{
    maximumBlockSize = maximumBlock >= 1 && maximumBlock <= largestMaximumBlockSize ? maximumBlock : defaultMaximumBlockSize;
    owned->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    owned->prepareToPlay (sampleRate, maximumBlockSize);
}

float HostedProcessor::toShown (int index, float normalised) noexcept
{
    return OPX7Parameters::table[index].shownFromNormalised (normalised);
}

float HostedProcessor::toNormalised (int index, float shown) noexcept
{
    const auto& control = OPX7Parameters::table[index];
    const double limited = juce::jlimit ((double) control.shownMinimum(), (double) control.shownMaximum(), (double) shown);

    if (control.isChoice())
        return control.normalisedFromShown ((float) limited);

    // To the knob's shown precision, in which the panel writes values and the factory
    // programs are given: a value on the panel's scale in single precision (65.9 is
    // 65.9000015) would otherwise land one float away from the program's 0.659. The step
    // (0.01 of 100) is the smallest change that reaches the engine anyway.
    const double scale = std::pow (10.0, control.decimals);
    const double shownExactly = std::round (limited * scale) / scale;
    return (float) ((shownExactly - control.minimum) / ((double) control.maximum - control.minimum));
}

void HostedProcessor::setFromHost (int index, float shownValue) noexcept
{
    if (index < 0 || index >= OPX7Parameters::count || std::isnan (shownValue))
        return;

    if (heldByPanel[index].load (std::memory_order_relaxed))
        return;

    owned->setParameterFromHost (index, toNormalised (index, shownValue));
}

float HostedProcessor::shownValue (int index) const noexcept
{
    if (auto* control = owned->getControl (index))
        return toShown (index, control->getValue());

    return 0.0f;
}

void HostedProcessor::process (float* const* channels, int numChannels, int numSamples, bool bypassed) noexcept
{
    numChannels = juce::jmin (numChannels, owned->getTotalNumOutputChannels());

    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        const int length = juce::jmin (maximumBlockSize, numSamples - start);
        view.setDataToReferTo (channels, numChannels, start, length);

        if (bypassed)
            owned->processBlockBypassed (view, noMidi);
        else
            owned->processBlock (view, noMidi);
    }
}

float HostedProcessor::gainReductionDb() const noexcept
{
    const double value = owned->dsp != nullptr ? owned->dsp->getHostMeterValue (0) : 0.0;
    const double db = OPX7HostMeter::gainReductionDb (value);

    // A meter that non-finite input left undefined reads as fully closed, never as a NaN.
    constexpr double most = OPX7HostMeter::shownMaximumDb;
    return (float) (std::isnan (db) ? most : juce::jlimit (0.0, most, db));
}

void HostedProcessor::saveState (juce::MemoryBlock& destination) { owned->getStateInformation (destination); }

bool HostedProcessor::restoreState (const void* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return false;

    if (! owned->restoreState (data, (int) size))
        return false;

    restores.fetch_add (1);
    return true;
}

} // namespace QLM::Formats
