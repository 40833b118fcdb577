#pragma once

#include <atomic>
#include <memory>
#include <vector>

namespace QLM
{

/** Sets a parameter the way a user's move on the panel reaches the host: one complete gesture. */
void setAsUserMove (juce::RangedAudioParameter& parameter, float normalisedValue);

/** The user's moves on the panel, to undo and redo: each move one step of the framework's
    undo manager, at most maxSteps of them. Only what the panel reports is recorded; host
    automation, the host's program changes, state restores and the meters' updates change
    the parameters without a word to it.

    The framework's own recording (an undo manager handed to the parameter tree) cannot tell
    these apart: it writes every changed value into the tree on a timer, whoever changed it,
    and so would record automation and the gain-reduction meter as the user's steps.

    Message thread only, except forget(). */
class ParameterHistory
{
public:
    explicit ParameterHistory (juce::AudioProcessorValueTreeState& parameters);
    ~ParameterHistory();

    /** A move of the parameters `ids` begins (a press on a control, a program pick): their
        values now are what undoing it returns to. A move begun before and never ended is
        dropped. */
    void beginMove (const juce::StringArray& ids);

    /** The move ends: one step of every parameter of it whose value changed, none if none did. */
    void endMove();

    /** Performs `action` and keeps it as one step of its own. */
    bool perform (std::unique_ptr<juce::UndoableAction> action);

    bool undo();
    bool redo();
    bool canUndo();
    bool canRedo();

    /** Every step is forgotten before the next use: the parameters were replaced as a whole
        (a restored state), and undoing a step would mix the old setting into the new one.
        Safe on any thread; the host restores state where it likes. */
    void forget() noexcept;

    /** Tells its listeners, on the message thread, whenever a step was added, undone or redone. */
    juce::UndoManager undoManager;

    static constexpr int maxSteps = 100;

private:
    void forgetIfAsked();

    struct Start
    {
        juce::RangedAudioParameter* parameter;
        float value;
    };

    juce::AudioProcessorValueTreeState& parameters;
    std::vector<Start> move;
    bool moving = false;
    std::atomic<bool> forgetPending{ false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterHistory)
};

} // namespace QLM
