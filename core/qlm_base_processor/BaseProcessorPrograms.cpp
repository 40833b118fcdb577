/*
 * Serves the host's program calls from the preset list and writes a preset's normalised values
 * into the parameters, matched by their position in parameterIds. A host's change and a user's
 * pick both end in applyProgram, but just the pick becomes an undo step.
 */
namespace QLM
{

void BaseProcessor::createPresets() {}

int BaseProcessor::getNumPrograms() { return numPresets; }

int BaseProcessor::getCurrentProgram() { return currentPreset; }

namespace
{
// The count must be above zero, since index 0 with count 0 would give -1; both callers return
// early on an empty list. With count 8, index 12 gives 7 and -3 gives 0.
int clampProgramIndex (int index, int count) noexcept
{
    if (index >= count)
        return count - 1;

    return index < 0 ? 0 : index;
}
} // namespace

void BaseProcessor::setCurrentProgram (int index)
{
    // Hosts recall a program right after creating or first preparing a plug-in, which
    // would overwrite the state they restore next; that first change is swallowed.
    if (ignoreProgramChange.exchange (false, std::memory_order_relaxed))
        return;

    applyProgram (index);
}

void BaseProcessor::applyProgram (int index)
{
    if (numPresets <= 0)
        return;

    currentPreset = clampProgramIndex (index, numPresets);
    const auto& preset = presets[currentPreset];

    for (int j = 0; j < preset.numValues; ++j)
        if (auto* parameter = parameters.getParameter (parameterIds[j]))
            parameter->setValueNotifyingHost (preset.values[j]);
}

void BaseProcessor::pickProgram (int index)
{
    history.beginMove (getControlIds());
    applyProgram (index);
    history.endMove();
}

bool BaseProcessor::programMatches (int index) const
{
    if (index < 0 || index >= numPresets)
        return false;

    const auto& preset = presets[index];

    // The preset value is snapped to the parameter's range first: 0.4 on a three-way choice is
    // held as 0.5 and must still match.
    for (int j = 0; j < preset.numValues; ++j)
        if (auto* parameter = parameters.getParameter (parameterIds[j]))
            if (std::abs (parameter->getValue() - parameter->convertTo0to1 (parameter->convertFrom0to1 (preset.values[j]))) > 1.0e-6f)
                return false;

    return true;
}

const juce::String BaseProcessor::getProgramName (int index)
{
    if (numPresets <= 0)
        return {};

    return presets[clampProgramIndex (index, numPresets)].name;
}

void BaseProcessor::changeProgramName (int, const juce::String&) {}

} // namespace QLM
