#include "fixtures/EditorFixtures.h"
#include "fixtures/Signals.h"
#include <OPX7PanelLayout.h>

using namespace QLM;
using namespace QLM::Test;

namespace
{
struct CountingMeter : Meter
{
    CountingMeter()
        : Meter ({ 0, 0, 20, 20 })
    {
    }
    void paint (juce::Graphics&) override { ++paints; }
    int paints = 0;
};
} // namespace

TEST (Meter, ClampsAndPicksTheTruncatedFrame)
{
    ImageMeter needle ("VUNeedle_png", OPX7PanelLayout::needleFrames, { 384, 80, 170, 130 });
    EXPECT_EQ (needle.frameWidth, 340);
    EXPECT_EQ (needle.frameHeight, 260);
    EXPECT_EQ (needle.meterValue, 0.0);
    EXPECT_EQ (needle.getBounds(), juce::Rectangle<int> (384, 80, 170, 130));

    const std::pair<double, int> cases[] = {
        { 0.0, 0 },
        { 0.5, 50 },
        { 0.5099, 50 },
        { 0.9999, 99 },
        { 1.0, 100 },
        { 7.0, 100 },
        { -3.0, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
        { std::numeric_limits<double>::infinity(), 100 },
    };

    for (const auto& [value, frame] : cases)
    {
        needle.setValue (0.25);
        needle.setValue (value);
        EXPECT_GE (needle.meterValue, 0.0) << value;
        EXPECT_LE (needle.meterValue, 1.0) << value;
        EXPECT_EQ (needle.currentFrame(), frame) << value;
    }

    ImageMeter missing ("vuneedle_png", OPX7PanelLayout::needleFrames, { 0, 0, 10, 10 });
    EXPECT_FALSE (missing.image.isValid());
    EXPECT_EQ (missing.frameHeight, 0);
}

TEST (Meter, RepaintsOnlyWhenTheReadingMoves)
{
    juce::Component window;
    window.setBounds (0, 0, 60, 40);
    window.addToDesktop (0);
    window.setVisible (true);

    // A second meter beside it that never moves: the window system's own exposures (which
    // arrive late, and at any time, on a loaded machine) paint both, the meter's repaints
    // only the meter. What the meter asked for is the difference.
    CountingMeter meter, bystander;
    bystander.setBounds (40, 0, 20, 20);
    window.addAndMakeVisible (meter);
    window.addAndMakeVisible (bystander);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    // Paints reach the window through the event loop; let it settle around every flush.
    const auto paintNow = [peer]
    {
        for (int i = 0; i < 20; ++i)
        {
            dispatchPendingMessages();
            peer->performAnyPendingRepaintsNow();
            juce::Thread::sleep (2);
        }
    };
    const auto ownPaints = [&meter, &bystander]
    { return meter.paints - bystander.paints; };

    paintNow();
    const int start = ownPaints();

    meter.setValue (0.5);
    paintNow();
    EXPECT_EQ (ownPaints() - start, 1);

    meter.setValue (0.5);
    paintNow();
    EXPECT_EQ (ownPaints() - start, 1) << "the same reading again";

    meter.setValue (std::nextafter (0.5, 1.0));
    paintNow();
    EXPECT_EQ (ownPaints() - start, 1) << "within the approximate equality";

    meter.setValue (0.6);
    paintNow();
    EXPECT_EQ (ownPaints() - start, 2);

    window.removeChildComponent (&meter);
    window.removeChildComponent (&bystander);
}

TEST (Meter, PollingStartsWithTheFirstMeterAndReplacesByIndex)
{
    ScopedTemporaryHome home;
    auto processor = makeProcessor();
    BaseEditor shell (*processor);
    EXPECT_FALSE (shell.isTimerRunning());

    auto* first = new CountingMeter();
    shell.addMeter (first, 3);
    EXPECT_TRUE (shell.isTimerRunning());
    EXPECT_EQ (shell.getTimerInterval(), 41);
    EXPECT_EQ (shell.getChildComponent (shell.getNumChildComponents() - 1), first);

    juce::Component::SafePointer<juce::Component> watch (first);
    auto* second = new CountingMeter();
    shell.addMeter (second, 3);
    EXPECT_EQ (shell.meters[3], second);
    EXPECT_EQ (watch, nullptr) << "the replaced meter is deleted, not leaked";
}

TEST (Meter, NeedleFollowsTheEngineWithinOneTickAndRestsWithPowerOff)
{
    OpenEditor open;
    auto& processor = *open.processor;
    auto& needle = open.needle();
    // Before the first tick and with no block processed (a Standalone with no audio device):
    // the needle stands where the idle engine holds it, on 0 VU, not on its stop.
    EXPECT_EQ (needle.meterValue, processor.dsp->getMeterValue (0));
    EXPECT_EQ (needle.currentFrame(), 71);

    processor.setPlayConfigDetails (2, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    // The selector on Output: a loud tone drives the needle up.
    processor.parameters.getParameter ("VULevel")->setValueNotifyingHost (1.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 60; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.0654f * (float) (block * 512 + i)));
        processor.processBlock (buffer, midi);
    }

    open.editor->timerCallback();
    const double reading = processor.dsp->getMeterValue (0);
    EXPECT_GT (reading, 0.0);
    EXPECT_EQ (needle.meterValue, juce::jlimit (0.0, 1.0, reading));
    EXPECT_EQ (needle.currentFrame(), (int) (100.0 * needle.meterValue));
    EXPECT_GT (needle.currentFrame(), 0);

    processor.parameters.getParameter ("Power")->setValueNotifyingHost (0.0f);
    processor.processBlock (buffer, midi);
    open.editor->timerCallback();
    EXPECT_EQ (needle.currentFrame(), 0);
}
