/*
 * Checks the undo history and the A/B comparison, mostly through the open panel. Drags, clicks and
 * program picks become steps that undo and redo walk through; changes from the host, the audio or
 * a restored state must not. The history belongs to the processor and the buttons only show its
 * state, so tests run the message loop or the editor's timer callback before reading a button that
 * lags behind. HostView counts what the host is told meanwhile.
 */
#include "fixtures/EditorFixtures.h"
#include "fixtures/Signals.h"

#include <OPX7Parameters.h>

#include <thread>

using namespace QLM;
using namespace QLM::Test;

namespace
{
/** What the host learns of the parameters: value changes and gestures. */
struct HostView : juce::AudioProcessorListener
{
    explicit HostView (juce::AudioProcessor& p)
        : processor (p)
    {
        // The processor keeps a bare pointer to its listener, so the destructor has to remove it,
        // and a HostView must be destroyed before its processor.
        processor.addListener (this);
    }

    ~HostView() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begun; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }

    juce::AudioProcessor& processor;
    // Plain counters are enough: while a HostView listens, the tests change parameters from their
    // own thread only.
    int changes = 0, begun = 0, ended = 0;
};

/** Drags `knob` by `dy` pixels (negative: up) in four moves, as a hand does. */
void dragKnob (Knob& knob, float dy)
{
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    knob.mouseDown (mouseEventAt (knob, centre));

    // Offsets are measured from the press and not added up: -43 gives -10.75, -21.5, -32.25 and
    // -43. The value changes several times within one gesture, which has to count as one step.
    for (int i = 1; i <= 4; ++i)
        knob.mouseDrag (mouseEventAt (knob, centre + juce::Point<float> (0.0f, dy * (float) i / 4.0f)));

    knob.mouseUp (mouseEventAt (knob, centre + juce::Point<float> (0.0f, dy), juce::ModifierKeys()));
}

// Ctrl+Z undoes; Ctrl+Shift+Z and Ctrl+Y both redo.
juce::KeyPress ctrl (char key, bool shift = false)
{
    return juce::KeyPress (key, juce::ModifierKeys::ctrlModifier | (shift ? juce::ModifierKeys::shiftModifier : 0), 0);
}

} // namespace

// Makes three moves that touch one, one and three values, then walks back and forth through them
// by keyboard, comparing parameters and panel after each key.
TEST (EditorHistory, EachMoveOnThePanelIsOneStepUndoneAndRedoneAsTheUsers)
{
    OpenEditor open;
    auto& e = *open.editor;
    EXPECT_FALSE (e.undoButton.isEnabled());
    EXPECT_FALSE (e.redoButton.isEnabled());

    dragKnob (open.knob ("Gain"), -43.0f);
    ASSERT_NEAR (open.value ("Gain"), 0.45f, 1.0e-6f) << "43 px of 215 up";
    click (open.toggle ("Power"));
    ASSERT_EQ (open.value ("Power"), 0.0f);
    const int voice = 4;
    e.presetManager.comboBox.setSelectedItemIndex (voice, juce::sendNotificationSync);
    // The pick writes this program's gain and peak reduction and also turns power back on, so its
    // undo has to bring back power off as well.
    const auto& program = open.processor->presets[voice];
    EXPECT_TRUE (e.undoButton.isEnabled());
    EXPECT_FALSE (e.redoButton.isEnabled());

    struct Step
    {
        juce::KeyPress key;
        float gain, peakReduction, power;
        const char* what;
    };

    // Rows build on each other, each giving the state after its key. The fourth has nothing to
    // undo, yet keyPressed() still has to return true, so that the shortcut isn't passed on.
    const Step steps[] = {
        { ctrl ('z'), 0.45f, 0.0f, 0.0f, "the program pick undone, every value of it at once" },
        { ctrl ('z'), 0.45f, 0.0f, 1.0f, "the switch's click undone" },
        { ctrl ('z'), 0.25f, 0.0f, 1.0f, "the whole drag undone in one step" },
        { ctrl ('z'), 0.25f, 0.0f, 1.0f, "nothing left to undo" },
        { ctrl ('z', true), 0.45f, 0.0f, 1.0f, "the drag redone" },
        { ctrl ('y'), 0.45f, 0.0f, 0.0f, "the click redone" },
        { ctrl ('z', true), program.values[OPX7Parameters::gain], program.values[OPX7Parameters::peakReduction], 1.0f, "the pick redone" },
    };

    // Added after the moves, so it counts only the gestures of undo and redo: 1 + 1 + 3 values
    // back and as many forward, 10 in all.
    HostView host (*open.processor);

    for (const auto& step : steps)
    {
        EXPECT_TRUE (e.keyPressed (step.key)) << step.what;
        EXPECT_NEAR (open.value ("Gain"), step.gain, 1.0e-6f) << step.what;
        EXPECT_NEAR (open.value ("PeakRedc"), step.peakReduction, 1.0e-6f) << step.what;
        EXPECT_EQ (open.value ("Power"), step.power) << step.what;
        EXPECT_NEAR (open.knob ("Gain").getValue(), step.gain, 1.0e-6) << "the panel follows: " << step.what;
    }

    // Each value an undo or redo set came to the host inside a gesture of its own.
    EXPECT_EQ (host.begun, 10) << "three, one and one value undone, as many redone";
    EXPECT_EQ (host.ended, host.begun);
    EXPECT_FALSE (e.redoButton.isEnabled());
    EXPECT_TRUE (e.undoButton.isEnabled());
    EXPECT_FALSE (e.keyPressed (juce::KeyPress ('z'))) << "without Ctrl the key goes on to the host";

    // A press that moves nothing leaves no step; the history is the processor's, so a closed
    // and reopened panel undoes what was done before.
    click (open.knob ("Gain"));
    // The new editor is created before reset() deletes the old one. From here on e refers to a
    // deleted editor, so the lines below go through open.editor.
    open.editor.reset (dynamic_cast<OPX7Editor*> (open.processor->createEditor()));
    // triggerClick() only posts the click; it takes effect when the messages are dispatched.
    open.editor->undoButton.triggerClick();
    dispatchPendingMessages();
    EXPECT_EQ (open.value ("Power"), 0.0f) << "the pick undone from the new panel's button";
}

TEST (EditorHistory, OnlyThePanelsMovesAreRecorded)
{
    OpenEditor open;
    auto& processor = *open.processor;
    auto other = makeProcessor();
    parameter (*other, "Gain").setValueNotifyingHost (0.9f);
    const auto otherState = stateOf (*other);

    processor.setPlayConfigDetails (2, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    // The sources run in this order on one processor with nothing reset between them, so the state
    // restored last decides the final Gain of 0.9, not the 0.6 set by automation.
    const std::pair<const char*, std::function<void()>> sources[] = {
        { "automation", [&]
          { parameter (processor, "Gain").setValueNotifyingHost (0.6f); } },
        { "a gesture of the host's own", [&]
          { processor.setParameterValue (OPX7Parameters::peakReduction, 0.8f); } },
        { "the host's program change", [&]
          {
              processSilence (processor);
              processor.setCurrentProgram (3);
          } },
        { "the meters, moving under a loud tone", [&]
          {
              juce::AudioBuffer<float> buffer (2, 512);
              juce::MidiBuffer midi;
              for (int block = 0; block < 40; ++block)
              {
                  // The sample index runs on across blocks, so the phase has no jump. At 48 kHz,
                  // 0.0654 radians a sample is a tone of about 500 Hz, and 40 blocks last about
                  // 0.43 s.
                  for (int ch = 0; ch < 2; ++ch)
                      for (int i = 0; i < 512; ++i)
                          buffer.setSample (ch, i, 0.9f * std::sin (0.0654f * (float) (block * 512 + i)));
                  processor.processBlock (buffer, midi);
              }
              // Called directly, so the meter is polled now without waiting for the timer.
              open.editor->timerCallback();
          } },
        { "the tree written out for a save", [&]
          { stateOf (processor); } },
        { "a restored state", [&]
          { restore (processor, otherState); } },
    };

    for (const auto& [what, source] : sources)
    {
        source();
        dispatchPendingMessages();
        EXPECT_FALSE (processor.history.canUndo()) << what;
        EXPECT_FALSE (open.editor->undoButton.isEnabled()) << what;
    }

    EXPECT_FLOAT_EQ (open.value ("Gain"), 0.9f) << "the sources did reach the parameters";

    // A restore forgets the steps before it, wherever the host restores: undoing them would mix
    // the old setting into the new one.
    dragKnob (open.knob ("Gain"), 40.0f);
    ASSERT_TRUE (processor.history.canUndo());
    // Restores from a second thread, as a host may. join() waits for it to finish, so the checks
    // below don't race with it.
    std::thread ([&]
                 { restore (processor, otherState); })
        .join();
    // The timer callback brings the button up to date on the message thread after the restore.
    open.editor->timerCallback();
    EXPECT_FALSE (open.editor->undoButton.isEnabled());
    EXPECT_FALSE (processor.history.undo());
}

TEST (EditorHistory, KeepsTheLatestStepsUpToItsBound)
{
    auto processor = makeProcessor();
    auto& history = processor->history;
    auto& gain = parameter (*processor, "Gain");
    // Normalised values end at 1.0, so steps of 1/200 stay distinct only up to move 200, which
    // means a maxSteps of at most 150.
    constexpr int moves = ParameterHistory::maxSteps + 50;

    for (int i = 1; i <= moves; ++i)
    {
        history.beginMove ({ "Gain" });
        gain.setValueNotifyingHost ((float) i / 200.0f);
        history.endMove();
    }

    int undone = 0;
    // undo() returns false once nothing is left, which ends the loop.
    while (history.undo())
        ++undone;

    EXPECT_EQ (undone, ParameterHistory::maxSteps);
    // The 50 oldest moves have been dropped, so undoing stops at the value set by move 50: 50 /
    // 200 = 0.25.
    EXPECT_FLOAT_EQ (gain.getValue(), (float) (moves - ParameterHistory::maxSteps) / 200.0f) << "the oldest went first";

    // A move begun and never ended (a press let go off the switch) is dropped by the next one.
    history.beginMove ({ "Power" });
    // This replaces the open move on Power. Power then changes while only Gain is being watched,
    // and Gain stays put, so endMove() has nothing to record.
    history.beginMove ({ "Gain" });
    parameter (*processor, "Power").setValueNotifyingHost (0.0f);
    history.endMove();
    EXPECT_FALSE (history.canUndo());
}

TEST (EditorComparison, SwitchesAndCopiesCompleteSettingsAsTheUsersMoves)
{
    OpenEditor open;
    auto& e = *open.editor;
    auto& processor = *open.processor;

    // Written the way a host writes, outside a move, so these changes add no steps and the undos
    // at the end meet only switches and copies.
    const auto set = [&processor] (float gain, float peakReduction, float mode)
    {
        parameter (processor, "Gain").setValueNotifyingHost (gain);
        parameter (processor, "PeakRedc").setValueNotifyingHost (peakReduction);
        parameter (processor, "Mode").setValueNotifyingHost (mode);
    };
    const auto expectShown = [&open, &e] (bool b, float gain, float peakReduction, float mode, const char* what)
    {
        EXPECT_EQ (e.comparisonButton.showsB(), b) << what;
        // The copy button names its direction, from the setting shown to the other one, so its
        // text has to turn round with each switch.
        EXPECT_EQ (e.copyButton.getButtonText(), juce::String::fromUTF8 (b ? "B \u2192 A" : "A \u2192 B")) << what;
        EXPECT_NEAR (open.value ("Gain"), gain, 1.0e-6f) << what;
        EXPECT_NEAR (open.value ("PeakRedc"), peakReduction, 1.0e-6f) << what;
        EXPECT_EQ (open.value ("Mode"), mode) << what;
        EXPECT_NEAR (open.knob ("Gain").getValue(), gain, 1.0e-6) << what;
    };

    set (0.7f, 0.3f, 1.0f);
    expectShown (false, 0.7f, 0.3f, 1.0f, "A at first");
    click (e.comparisonButton);
    expectShown (true, 0.7f, 0.3f, 1.0f, "B starts as a copy of A");
    set (0.2f, 0.6f, 0.0f);

    HostView host (processor);
    click (e.comparisonButton);
    expectShown (false, 0.7f, 0.3f, 1.0f, "back to A");
    // Gain goes from 0.2 to 0.7, peak reduction from 0.6 to 0.3 and mode from 0 to 1. Parameters
    // that are equal in A and B get no gesture.
    EXPECT_EQ (host.begun, 3) << "one gesture for each value that changed";
    EXPECT_EQ (host.ended, 3);
    EXPECT_GE (host.changes, 3);

    click (e.comparisonButton);
    expectShown (true, 0.2f, 0.6f, 0.0f, "B kept its own");
    // Copies B, the one shown, over the stored A. Nothing changes on the panel until the next
    // click switches to A.
    click (e.copyButton);
    click (e.comparisonButton);
    expectShown (false, 0.2f, 0.6f, 0.0f, "A took B's copy");

    // Switches and copies are steps of the history like every other move.
    e.undo();
    // After the copy A and B hold the same values, so only the buttons can tell that the switch
    // was undone.
    expectShown (true, 0.2f, 0.6f, 0.0f, "the switch undone");
    // This restores the stored A while B is on show, so a click is needed to bring A up and see
    // its old values.
    e.undo();
    click (e.comparisonButton);
    expectShown (false, 0.7f, 0.3f, 1.0f, "the copy undone: A as it was");
}
