/*
 * Records parameter changes as undo steps. beginMove notes the starting values, and endMove turns
 * those that differ into one ParameterMove and hands it to perform, which opens a new transaction
 * so that one undo reverts one step. A request to forget the history is just a flag, carried out
 * at the next call that uses the undo manager.
 */
namespace QLM
{

void setAsUserMove (juce::RangedAudioParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

namespace
{
/** One move: where each parameter it changed started and ended. It is recorded once done,
    so the undo manager's first perform() changes nothing. */
class ParameterMove : public juce::UndoableAction
{
public:
    struct Change
    {
        juce::RangedAudioParameter* parameter;
        float before, after;
    };

    explicit ParameterMove (std::vector<Change> newChanges)
        : changes (std::move (newChanges))
    {
    }

    bool perform() override
    {
        // The undo manager performs an action as it is added, when the parameters already hold
        // their new values; a later call is a redo and must set them.
        if (std::exchange (recordedDone, false))
            return true;

        for (const auto& change : changes)
            setAsUserMove (*change.parameter, change.after);

        return true;
    }

    bool undo() override
    {
        for (auto change = changes.rbegin(); change != changes.rend(); ++change)
            setAsUserMove (*change->parameter, change->before);

        return true;
    }

    int getSizeInUnits() override { return 1; }

private:
    std::vector<Change> changes;
    bool recordedDone = true;
};
} // namespace

ParameterHistory::ParameterHistory (juce::AudioProcessorValueTreeState& tree)
    : parameters (tree)
{
    // Every step is one action of one unit, so the bound is on steps.
    undoManager.setMaxNumberOfStoredUnits (maxSteps, maxSteps);
}

ParameterHistory::~ParameterHistory() = default;

void ParameterHistory::beginMove (const juce::StringArray& ids)
{
    // A second begin without an end drops the first move's starting values.
    move.clear();
    moving = true;

    for (const auto& id : ids)
        if (auto* parameter = parameters.getParameter (id))
            move.push_back ({ parameter, parameter->getValue() });
}

void ParameterHistory::endMove()
{
    if (! std::exchange (moving, false))
        return;

    std::vector<ParameterMove::Change> changes;

    // Just the end points count: a parameter moved from 0.5 to 0.8 and back leaves no change, and
    // a move without changes adds no step.
    for (const auto& start : move)
        if (const auto now = start.parameter->getValue(); now != start.value)
            changes.push_back ({ start.parameter, start.value, now });

    move.clear();

    if (! changes.empty())
        perform (std::make_unique<ParameterMove> (std::move (changes)));
}

bool ParameterHistory::perform (std::unique_ptr<juce::UndoableAction> action)
{
    // A pending forget has to run before the new step is added, or it would later wipe that step
    // too.
    forgetIfAsked();
    undoManager.beginNewTransaction();
    return undoManager.perform (action.release());
}

bool ParameterHistory::undo()
{
    forgetIfAsked();
    return undoManager.undo();
}

bool ParameterHistory::redo()
{
    forgetIfAsked();
    return undoManager.redo();
}

bool ParameterHistory::canUndo()
{
    forgetIfAsked();
    return undoManager.canUndo();
}

bool ParameterHistory::canRedo()
{
    forgetIfAsked();
    return undoManager.canRedo();
}

// Touches nothing but the flag, so a state restore need not enter the undo manager from its own
// thread.
void ParameterHistory::forget() noexcept { forgetPending.store (true); }

void ParameterHistory::forgetIfAsked()
{
    if (forgetPending.exchange (false))
        undoManager.clearUndoHistory();
}

} // namespace QLM
