/*
 * Drives the OPX-7 editor from outside, as a host and a user would: child order and placement,
 * clicks, drags and automation between controls and parameters, then the about overlay, value
 * plates and alerts. The tests work on an OpenEditor, or on a bare BaseEditor where the shell
 * alone matters. Controls are fetched by parameter id, and a second argument picks a further
 * control on the same parameter, so toggle ("Power", 1) is the lamp. Positions are logical
 * coordinates and hold at any scale. Scale factor, environment and menus belong to the whole
 * process, so the order of steps within a test matters.
 */
#include "../tools/artwork/ArtworkGeometry.h"
#include "fixtures/EditorFixtures.h"

#include <OPX7PanelLayout.h>

using namespace QLM;
using namespace QLM::Test;

TEST (Editor, KeepsItsSizeAtEveryScaleAndAgainstResizing)
{
    OpenEditor open;
    auto& editor = *open.editor;

    // The global factor scales how the desktop shows components, while getBounds() stays in
    // logical units. A bound that moved here would mean the editor had resized itself in answer to
    // the scale.
    for (const float scale : { 0.8f, 0.9f, 1.0f, 1.1f, 1.5f, 2.0f })
    {
        juce::Desktop::getInstance().setGlobalScaleFactor (scale);
        EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 933, 283)) << scale;
    }

    // The request differs from the fixed size in both directions, narrower and taller, so neither
    // a minimum nor a maximum alone would be enough to pass.
    editor.setSize (400, 700);
    EXPECT_EQ (editor.getWidth(), 933);
    EXPECT_EQ (editor.getHeight(), 283);
    EXPECT_TRUE (editor.isOpaque());
}

TEST (Editor, ChildrenBackToFrontAndTheirBounds)
{
    OpenEditor open;
    auto& e = *open.editor;

    // Index 0 is the backmost child. The about overlay starts there, behind a background of the
    // same bounds, which is what keeps it out of sight. The controls follow the shell's children
    // in the order OPX7Editor's constructor adds them, and aboutButton comes last because that
    // constructor brings it to the front afterwards. Reordering the addKnob, addToggle and
    // addMeter calls changes this list.
    const std::vector<juce::Component*> expected = {
        &e.about,
        &e.background,
        &e.bannerButton,
        &e.settingsButton,
        &e.presetManager,
        &e.undoButton,
        &e.redoButton,
        &e.comparisonButton,
        &e.copyButton,
        &e.alert,
        &open.toggle ("Power"),
        &open.toggle ("Mode"),
        &open.knob ("Gain"),
        &open.needle(),
        &open.knob ("PeakRedc"),
        &open.toggle ("Power", 1),
        &open.knob ("VULevel"),
        &e.aboutButton,
    };

    // An assertion rather than an expectation, so the loop below never indexes past the children
    // that exist.
    ASSERT_EQ (e.getNumChildComponents(), (int) expected.size());
    for (int i = 0; i < (int) expected.size(); ++i)
        EXPECT_EQ (e.getChildComponent (i), expected[(size_t) i]) << "child " << i;

    struct Placed
    {
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };

    // The panel picture takes the top 254 of the 283 units and the bar's controls start at 255 or
    // 256, so the two never share a row. Only the hidden alert spans both. The bar's places are
    // written out here, while the panel's come from OPX7PanelLayout, the same source the editor
    // uses.
    const Placed layout[] = {
        { &e.background, { 0, 0, 933, 254 } },
        { &e.about, { 0, 0, 933, 254 } },
        { &e.bannerButton, { 2, 256, 171, 27 } },
        { &e.undoButton, { 290, 255, 46, 20 } },
        { &e.redoButton, { 340, 255, 46, 20 } },
        { &e.comparisonButton, { 398, 255, 46, 20 } },
        { &e.copyButton, { 448, 255, 50, 20 } },
        { &e.presetManager, { 510, 255, 130, 20 } },
        { &e.alert, { 0, 0, 933, 283 } },
        { &e.settingsButton, { 887, 255, 23, 27 } },
        { &e.aboutButton, OPX7PanelLayout::aboutArea() },
        { &open.toggle ("Power"), OPX7PanelLayout::powerSwitch() },
        { &open.toggle ("Mode"), OPX7PanelLayout::compSwitch() },
        { &open.knob ("Gain"), OPX7PanelLayout::gainKnob() },
        { &open.needle(), OPX7PanelLayout::needle() },
        { &open.knob ("PeakRedc"), OPX7PanelLayout::peakKnob() },
        { &open.toggle ("Power", 1), OPX7PanelLayout::powerLamp() },
        { &open.knob ("VULevel"), OPX7PanelLayout::meterSelector() },
        { &e.about.versionLabel, juce::Rectangle<int> (e.about.versionLabel.getWidth(), 14).withPosition (OPX7PanelLayout::versionLabel()) },
    };

    for (const auto& placed : layout)
        EXPECT_EQ (placed.component->getBounds(), placed.bounds) << placed.component->getName() << " " << placed.component->getComponentID();

    // These bounds are relative to presetManager, so the combo box fills its 130 by 20 parent
    // exactly.
    EXPECT_EQ (e.presetManager.comboBox.getBounds(), juce::Rectangle<int> (0, 0, 130, 20));
    EXPECT_FALSE (e.alert.isVisible()) << "the alert waits, hidden, for something to say";
    EXPECT_TRUE (open.toggle ("Power", 1).inverted);
    EXPECT_FALSE (open.toggle ("Power").inverted);
    EXPECT_EQ (open.knob ("VULevel").numFrames, OPX7PanelLayout::selectorFrames);
    EXPECT_EQ (open.needle().numFrames, OPX7PanelLayout::needleFrames);
    EXPECT_EQ (open.knob ("Gain").numFrames, OPX7PanelLayout::knobFrames);
    EXPECT_EQ (open.knob ("PeakRedc").numFrames, OPX7PanelLayout::knobFrames);
}

TEST (Editor, TheArtworkDrawsEveryControlAtTwiceItsPlace)
{
    OpenEditor open;
    auto& e = *open.editor;

    // Doubles the position as well as the size: the Gain knob's { 163, 44, 162, 162 } must be
    // drawn at { 326, 88, 324, 324 }.
    const auto twice = [] (juce::Rectangle<int> r)
    { return juce::Rectangle<int> (2 * r.getX(), 2 * r.getY(), 2 * r.getWidth(), 2 * r.getHeight()); };

    // The editor's side comes from live components, not from OPX7PanelLayout, so a control moved
    // after construction is caught too. For the background the artwork has to be 1866 by 508,
    // twice 933 by 254.
    const std::pair<juce::Component*, juce::Rectangle<int>> drawn[] = {
        { &e.background, { 0, 0, Artwork::panelWidth, Artwork::panelHeight } },
        { &open.toggle ("Power"), Artwork::powerSwitchBounds },
        { &open.toggle ("Mode"), Artwork::compSwitchBounds },
        { &open.knob ("Gain"), Artwork::gainKnobBounds },
        { &open.needle(), Artwork::needleBounds },
        { &open.knob ("PeakRedc"), Artwork::peakKnobBounds },
        { &open.toggle ("Power", 1), Artwork::powerLampBounds },
        { &open.knob ("VULevel"), Artwork::selectorBounds },
        { &e.aboutButton, Artwork::aboutAreaBounds },
    };

    for (const auto& [component, artwork] : drawn)
        EXPECT_EQ (artwork, twice (component->getBounds())) << component->getName() << " " << component->getComponentID();
}

TEST (Editor, ShellAloneHasOnlyItsChrome)
{
    // Locals are destroyed in reverse order: the shell goes first, then the processor it refers
    // to, and the temporary home outlasts both.
    ScopedTemporaryHome home;
    auto processor = makeProcessor();
    BaseEditor shell (*processor);

    // Here aboutButton keeps its place among the bar's children. It is OPX7Editor that raises it
    // above the controls and moves it from the shell's own position to aboutArea().
    const juce::Component* expected[] = { &shell.about, &shell.background, &shell.bannerButton, &shell.settingsButton, &shell.aboutButton, &shell.presetManager, &shell.undoButton, &shell.redoButton, &shell.comparisonButton, &shell.copyButton, &shell.alert };
    ASSERT_EQ (shell.getNumChildComponents(), (int) std::size (expected));
    for (int i = 0; i < (int) std::size (expected); ++i)
        EXPECT_EQ (shell.getChildComponent (i), expected[i]) << "child " << i;

    EXPECT_EQ (shell.aboutButton.getBounds(), juce::Rectangle<int> (115, 105, 75, 75));
    EXPECT_EQ (shell.getBounds(), juce::Rectangle<int> (0, 0, 933, 283));
    EXPECT_EQ (shell.bannerButton.numFrames, 2);
    EXPECT_EQ (shell.settingsButton.numFrames, 2);
    EXPECT_FALSE (shell.isTimerRunning()) << "no meter, no polling";
    EXPECT_FALSE (home.settingsFile().exists());
}

TEST (Editor, ControlsAnswerWithTheirHostParameterIndex)
{
    OpenEditor open;
    auto& e = *open.editor;

    // The host's numbers are one above the processor's own, because createParameters() adds the
    // gain-reduction meter first and it takes host index 0. Power, processor index 0, answers 1,
    // and VULevel, index 4, answers 5. Lever and lamp share a parameter and so an answer. The
    // needle shows a meter, not a parameter, and gives -1 like the chrome.
    const std::pair<juce::Component*, int> cases[] = {
        { &open.toggle ("Power"), 1 },
        { &open.toggle ("Power", 1), 1 },
        { &open.knob ("Gain"), 2 },
        { &open.knob ("PeakRedc"), 3 },
        { &open.toggle ("Mode"), 4 },
        { &open.knob ("VULevel"), 5 },
        { &e.background, -1 },
        { &e.bannerButton, -1 },
        { &e.settingsButton, -1 },
        { &e.aboutButton, -1 },
        { &e.about, -1 },
        { &open.needle(), -1 },
    };

    for (const auto& [component, index] : cases)
        EXPECT_EQ (e.getControlParameterIndex (*component), index) << component->getComponentID();

    // Neither a child of the editor nor named after a parameter: an unknown id has to give -1
    // rather than some valid index.
    juce::Component stranger;
    stranger.setComponentID ("NoSuchParameter");
    EXPECT_EQ (e.getControlParameterIndex (stranger), -1);
}

TEST (Editor, RightClickOnPanelOrBarOpensTheMenuButNotOnAControl)
{
    OpenEditor open;
    auto& peer = open.showInWindow();
    closeMenus();

    struct Case
    {
        juce::Point<int> where;
        juce::ModifierKeys button;
        bool opensMenu;
    };

    // Points are in editor coordinates. { 600, 230 } is bare picture, left of and below the Peak
    // Reduction knob, and { 200, 270 } lies between the banner, which ends at 173, and the undo
    // button at 290. The others are the centres of their controls, for example 163 + 81 and 44 +
    // 81 for the Gain knob.
    const Case cases[] = {
        { { 600, 230 }, juce::ModifierKeys::rightButtonModifier, true }, // panel picture
        { { 200, 270 }, juce::ModifierKeys::rightButtonModifier, true }, // bottom bar
        { { 313, 265 }, juce::ModifierKeys::rightButtonModifier, true }, // a bar button
        { { 600, 230 }, juce::ModifierKeys::leftButtonModifier, false },
        { { 200, 270 }, juce::ModifierKeys::leftButtonModifier, false },
        { { 244, 125 }, juce::ModifierKeys::rightButtonModifier, false }, // gain knob
        { { 94, 119 }, juce::ModifierKeys::rightButtonModifier, false }, // power switch
        { { 898, 268 }, juce::ModifierKeys::leftButtonModifier, true }, // the gear
    };

    for (const auto& c : cases)
    {
        clickInWindow (peer, c.where, c.button);
        // closeMenus() both tells whether a menu was open and closes it, so each case starts with
        // none showing.
        EXPECT_EQ (closeMenus(), c.opensMenu) << c.where.toString() << (c.button.isRightButtonDown() ? " right" : " left");
    }
}

TEST (Editor, AboutOverlayComesForwardFromTheLogoAndGoesBackOnAClick)
{
    OpenEditor open;
    auto& e = *open.editor;
    auto& peer = open.showInWindow();
    closeMenus();

    // Looks the front child up afresh at each call, since the clicks below change the order.
    const auto front = [&e]
    { return e.getChildComponent (e.getNumChildComponents() - 1); };

    EXPECT_EQ (e.getChildComponent (0), &e.about) << "hidden at opening";
    // { 465, 199 } is the centre of aboutArea() and also inside the needle, which spans 384 to 554
    // across and 80 to 210 down. The click reaches the logo because aboutButton lies in front.
    EXPECT_EQ (e.getComponentAt (465, 199), &e.aboutButton) << "the logo area lies over the needle";

    clickInWindow (peer, { 465, 199 });
    EXPECT_EQ (front(), &e.about);
    EXPECT_EQ (e.about.versionLabel.getText(), "VERSION " OPX7_VERSION " BUILD " + juce::String (OPX7_BUILD_NUMBER));

    // The overlay is 254 high and the gear begins at 255, so the gear stays uncovered and its
    // click does not dismiss the overlay.
    clickInWindow (peer, { 898, 268 });
    EXPECT_TRUE (closeMenus()) << "the gear works while the overlay is shown";
    EXPECT_EQ (front(), &e.about);

    clickInWindow (peer, { 244, 125 });
    EXPECT_EQ (e.getChildComponent (0), &e.about) << "a click on the overlay hides it";
    EXPECT_FLOAT_EQ (open.value ("Gain"), 0.25f) << "the click went to the overlay, not the knob under it";
}

TEST (Editor, ControlsWhereTheyOverlapGoToTheOneAddedLater)
{
    OpenEditor open;
    // getComponentAt() finds nothing in a component that is not visible, and no window has been
    // opened here.
    open.editor->setVisible (true);
    // The lamp reaches down to 110 and the selector starts at 102, so y = 105 lies in both and the
    // later child wins. At y = 60 there is only the lamp.
    EXPECT_EQ (open.editor->getComponentAt (820, 105), &open.knob ("VULevel"));
    EXPECT_EQ (open.editor->getComponentAt (820, 60), &open.toggle ("Power", 1));
}

TEST (Editor, EveryControlDrivesItsParameterAndFollowsIt)
{
    OpenEditor open;

    // From the panel to the parameter.
    open.knob ("Gain").setValue (0.8, juce::sendNotificationSync);
    // The synchronous notification runs the listeners before setValue() returns, so the parameter
    // can be read straight afterwards without dispatching messages.
    open.knob ("PeakRedc").setValue (0.3, juce::sendNotificationSync);
    open.knob ("VULevel").setValue (0.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (open.value ("Gain"), 0.8f);
    EXPECT_FLOAT_EQ (open.value ("PeakRedc"), 0.3f);
    EXPECT_FLOAT_EQ (open.value ("VULevel"), 0.0f);

    click (open.toggle ("Mode"));
    EXPECT_FLOAT_EQ (open.value ("Mode"), 1.0f);
    click (open.toggle ("Power", 1));
    EXPECT_FLOAT_EQ (open.value ("Power"), 0.0f) << "the lamp switches power like the switch";
    EXPECT_FALSE (open.toggle ("Power").getToggleState()) << "lever and lamp agree";
    // A plain toggle draws frame 1 when off, whereas the inverted lamp draws frame 0 when off and
    // 1 when on. One power state therefore gives the two pictures opposite frames.
    EXPECT_EQ (open.toggle ("Power").currentFrame(), 1);
    EXPECT_EQ (open.toggle ("Power", 1).currentFrame(), 0) << "dark lamp";
    click (open.toggle ("Power"));
    EXPECT_FLOAT_EQ (open.value ("Power"), 1.0f);
    EXPECT_EQ (open.toggle ("Power", 1).currentFrame(), 1) << "lit lamp";

    // From the host to the panel.
    const auto automate = [&open] (const char* id, float normalised)
    { open.processor->parameters.getParameter (id)->setValueNotifyingHost (normalised); };

    automate ("Gain", 0.379f);
    // The frame is cut down, not rounded: 0.379 of the 100 steps between 101 frames is 37.9, which
    // gives 37. A value of 1.0 must land on the last frame, 100 here and 2 for the three-frame
    // selector, and not one past it.
    EXPECT_EQ (open.knob ("Gain").currentFrame(), 37);
    automate ("PeakRedc", 1.0f);
    EXPECT_EQ (open.knob ("PeakRedc").currentFrame(), 100);
    automate ("VULevel", 1.0f);
    EXPECT_EQ (open.knob ("VULevel").currentFrame(), 2);
    automate ("Mode", 0.0f);
    EXPECT_EQ (open.toggle ("Mode").currentFrame(), 1) << "Compress: lever down";
    automate ("Power", 0.0f);
    EXPECT_FALSE (open.toggle ("Power").getToggleState());
    EXPECT_FALSE (open.toggle ("Power", 1).getToggleState());
}

TEST (Editor, KnobsDragLinearlyWith215PixelsByDefault)
{
    OpenEditor open;
    auto& gain = open.knob ("Gain");
    const auto centre = gain.getLocalBounds().getCentre().toFloat();

    // One whole gesture from the knob's centre: the press fixes the starting value, the drag is
    // measured from it, and the release carries no buttons. Negative y is up.
    const auto drag = [&gain, centre] (juce::Point<float> by)
    {
        gain.mouseDown (mouseEventAt (gain, centre));
        gain.mouseDrag (mouseEventAt (gain, centre + by));
        gain.mouseUp (mouseEventAt (gain, centre + by, juce::ModifierKeys()));
    };

    // The selector is included, so all three knobs share the style and the travel.
    for (auto* knob : open.editor->knobs)
    {
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob->getMouseDragSensitivity(), 215);
    }

    open.processor->parameters.getParameter ("Gain")->setValueNotifyingHost (0.0f);
    drag ({ 0.0f, -215.0f });
    EXPECT_FLOAT_EQ (open.value ("Gain"), 1.0f) << "215 px up from the minimum";

    open.processor->parameters.getParameter ("Gain")->setValueNotifyingHost (0.0f);
    // Half of 215 is 107.5, so half the range. The parameter is set back to 0 first, because the
    // drag before left it at the top, where a further rise could not show.
    drag ({ 107.5f, 0.0f });
    EXPECT_NEAR (open.value ("Gain"), 0.5f, 1.0e-6f) << "right moves it too";

    // Starts from the 0.5 left by the last drag. Either direction alone would move the value by
    // 100 / 215, about 0.47, and stay within the range, so an uncancelled part could not hide
    // behind a limit.
    drag ({ -100.0f, -100.0f });
    EXPECT_NEAR (open.value ("Gain"), 0.5f, 1.0e-6f) << "up and left together cancel";

    gain.mouseDown (mouseEventAt (gain, centre));
    gain.mouseUp (mouseEventAt (gain, centre, juce::ModifierKeys()));
    EXPECT_NEAR (open.value ("Gain"), 0.5f, 1.0e-6f) << "a press alone changes nothing";
}

TEST (Editor, CircularKnobFollowsTheAngleAndResetsToDefault)
{
    OpenEditor open;
    open.editor->menu.setKnobMode (KnobModeCircular);
    auto& peak = open.knob ("PeakRedc");
    EXPECT_EQ (peak.getSliderStyle(), juce::Slider::Rotary);

    // The y is half the height, level with the centre, so the angle is exactly a quarter turn from
    // the top.
    const auto threeOClock = juce::Point<float> ((float) peak.getWidth() - 1.0f, (float) peak.getHeight() / 2.0f);
    // In circular mode the press itself sets the value, with no drag needed. On an arc from 1.2π
    // to 2.8π clockwise from the top, three o'clock counts as 2.5π, and 1.3 / 1.6 is 0.8125.
    peak.mouseDown (mouseEventAt (peak, threeOClock));
    peak.mouseUp (mouseEventAt (peak, threeOClock, juce::ModifierKeys()));
    EXPECT_NEAR (open.value ("PeakRedc"), 0.8125f, 1.0e-6f);

    // Reset: a double-click, or a press with Alt.
    const auto centre = peak.getLocalBounds().getCentre().toFloat();
    peak.mouseDoubleClick (mouseEventAt (peak, centre, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_FLOAT_EQ (open.value ("PeakRedc"), 0.0f);

    // Back to linear, where a plain press leaves the value alone, so the change below can come
    // only from Alt.
    open.editor->menu.setKnobMode (KnobModeLinear);
    auto& gain = open.knob ("Gain");
    gain.setValue (0.9, juce::sendNotificationSync);
    const auto altPress = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    // The centre was taken from the Peak Reduction knob. It serves here because both knobs are 162
    // by 162.
    gain.mouseDown (mouseEventAt (gain, centre, altPress));
    gain.mouseUp (mouseEventAt (gain, centre, juce::ModifierKeys::altModifier));
    EXPECT_FLOAT_EQ (open.value ("Gain"), 0.25f);
}

TEST (Editor, OpensWithTheSavedSettingsOrTheDefaults)
{
    {
        // The inner scopes close the first editor before the second opens, so the saved settings
        // meet a new editor rather than one already showing.
        OpenEditor open;
        EXPECT_EQ (open.editor->menu.knobMode, KnobModeLinear);
        EXPECT_EQ (open.editor->menu.knobSensitivity, SensitivityNormal);
        EXPECT_EQ (open.editor->menu.uiSize, SizeM);
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
        EXPECT_FALSE (open.home.settingsFile().exists()) << "opening writes nothing";
    }
    {
        OpenEditor open (R"({ "knob_mode": "circular", "knob_sensitivity": "low", "gui_size": "xl" })");
        for (auto* knob : open.editor->knobs)
        {
            EXPECT_EQ (knob->getSliderStyle(), juce::Slider::Rotary);
            // The drag distance is applied in circular mode as well, though the angle sets the
            // value there. Low sensitivity means a longer way, 370 pixels against 215.
            EXPECT_EQ (knob->getMouseDragSensitivity(), 370);
        }
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.5f);
        EXPECT_EQ (open.editor->getBounds(), juce::Rectangle<int> (0, 0, 933, 283));
    }
}

TEST (Editor, KnobShowsItsValueWhileDraggedOrRestedOnAndNoLonger)
{
    OpenEditor open;
    auto& peer = open.showInWindow();
    closeMenus();
    auto& gain = open.knob ("Gain");
    auto& selector = open.knob ("VULevel");
    juce::int64 time = 2000000;

    // Gives the window a pointer state, not a named event: the peer works out press, drag, release
    // or plain movement from how the buttons differ from the last call. The time stamp grows by 20
    // ms each call, so events stay in order.
    const auto send = [&peer, &time] (juce::Point<int> at, juce::ModifierKeys buttons)
    {
        time += 20;
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), buttons, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    };
    // Waits past the hover delay with 300 ms to spare. JUCE timers fire through the message loop,
    // so sleeping without dispatching would never let a delayed plate appear.
    const auto rest = []
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) Knob::hoverDelayMs + 300;
        while (juce::Time::getMillisecondCounter() < until)
        {
            dispatchPendingMessages();
            juce::Thread::sleep (10);
        }
    };
    const auto left = juce::ModifierKeys::leftButtonModifier;

    // Pressed and dragged: the value at once, in the bar below the knob, in front of
    // everything, following the drag; gone on release, and not back while the hand rests.
    send ({ 244, 125 }, {});
    EXPECT_FALSE (gain.valueLabel.isShowing()) << "a pointer passing over shows nothing yet";
    send ({ 244, 125 }, left);
    ASSERT_TRUE (gain.valueLabel.isShowing());
    EXPECT_EQ (gain.valueLabel.getParentComponent(), open.editor.get());
    // The last child is the front one. The label joins the editor's own children, not the knob's,
    // since it is drawn outside the knob's bounds.
    EXPECT_EQ (open.editor->getChildren().getLast(), &gain.valueLabel);
    EXPECT_EQ (gain.valueLabel.getText(), "25.00");
    EXPECT_EQ (gain.valueLabel.getBounds().getCentreX(), 244);
    EXPECT_EQ (gain.valueLabel.getY(), 256) << "in the bottom bar";
    EXPECT_FALSE (gain.valueLabel.getBounds().intersects (gain.getBounds()));
    // Both start true, so the expectation below fails unless the label really reports false.
    bool takesClicks = true, childrenTakeClicks = true;
    gain.valueLabel.getInterceptsMouseClicks (takesClicks, childrenTakeClicks);
    EXPECT_FALSE (takesClicks);

    // From 125 up to 82 is 43 pixels, and 43 / 215 adds 0.2 to the default 0.25. The text shows
    // the value on the panel's scale of 0 to 100.
    send ({ 244, 82 }, left);
    EXPECT_EQ (gain.valueLabel.getText(), "45.00") << "43 px of 215 up";
    // Same place, no buttons: a release with the pointer still over the knob. That is why rest()
    // follows, to see that hovering does not bring the plate back.
    send ({ 244, 82 }, {});
    EXPECT_FALSE (gain.valueLabel.isShowing());
    rest();
    EXPECT_FALSE (gain.valueLabel.isShowing());
    // The shell's eleven children and the seven controls. A label merely hidden but still attached
    // would make 19.
    EXPECT_EQ (open.editor->getNumChildComponents(), 18) << "the plate leaves nothing behind";

    // A right press is the menu's, not a drag.
    send ({ 244, 125 }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_FALSE (gain.valueLabel.isShowing());
    send ({ 244, 125 }, {});
    closeMenus();

    // Rested on: the value after a moment, following the host's automation; gone when the
    // pointer leaves.
    send ({ 823, 150 }, {});
    // The first event enters the selector and the second moves within it. Neither is enough, since
    // the delay has to pass first.
    send ({ 824, 152 }, {});
    EXPECT_FALSE (selector.valueLabel.isShowing());
    rest();
    ASSERT_TRUE (selector.valueLabel.isShowing());
    EXPECT_EQ (selector.valueLabel.getText(), "GainRed");
    // The pointer stays where it is, so the new text can come only from the parameter. 1.0 is the
    // last of the selector's three positions.
    open.processor->parameters.getParameter ("VULevel")->setValueNotifyingHost (1.0f);
    dispatchPendingMessages();
    EXPECT_EQ (selector.valueLabel.getText(), "Output");
    send ({ 600, 230 }, {});
    EXPECT_FALSE (selector.valueLabel.isShowing());
}

namespace
{
constexpr MenuChoice everyGuiSize[] = { SizeXS, SizeS, SizeM, SizeL, SizeXL, SizeXXL };
} // namespace

TEST (Editor, ValuePlatesHideNothingAtEveryGuiSize)
{
    OpenEditor open;
    open.showInWindow();
    auto& e = *open.editor;

    for (const auto size : everyGuiSize)
    {
        e.menu.setUiSize (size);

        for (auto* knob : e.knobs)
        {
            // Both ends and the middle: every text of the selector, the knobs' widest ("100.0").
            for (const double value : { knob->getMinimum(), 0.5 * (knob->getMinimum() + knob->getMaximum()), knob->getMaximum() })
            {
                knob->setValue (value, juce::sendNotificationSync);
                const auto centre = knob->getLocalBounds().getCentre().toFloat();
                // A press shows the plate at once, which spares the hover delay for each of the
                // many combinations.
                knob->mouseDown (mouseEventAt (*knob, centre));
                ASSERT_TRUE (knob->valueLabel.isShowing());

                const auto plate = knob->valueLabel.getBounds();
                const auto where = "size " + juce::String ((int) size) + " " + knob->getComponentID() + " at " + knob->valueLabel.getText();
                EXPECT_TRUE (e.barArea().contains (plate)) << where << ": in the bar, off the panel's legends";
                EXPECT_EQ (plate.getCentreX(), knob->getBounds().getCentreX()) << where;

                // The plate's room is what the bar leaves free. Gain's centre, 244, lies between
                // the banner's end at 173 and the undo button at 290, so its plate may reach about
                // 46 to either side. Hidden children are skipped because the waiting alert covers
                // the whole editor and would meet every plate.
                for (auto* child : e.getChildren())
                {
                    if (child != &knob->valueLabel && child->isVisible())
                    {
                        EXPECT_FALSE (child->getBounds().intersects (plate)) << where << " covers " << child->getName() << child->getComponentID();
                    }
                }

                // Released before the next value, so that no other knob's plate is among the
                // children compared.
                knob->mouseUp (mouseEventAt (*knob, centre, juce::ModifierKeys()));
            }
        }
    }
}

TEST (Editor, AlertsAreThePanelsOwnAndFitAtEveryGuiSize)
{
    OpenEditor open;
    open.showInWindow();
    auto& e = *open.editor;
    // Kept so the loop can put it back right after each alert is raised. The environment is the
    // process's, and later tests would otherwise run with an empty PATH.
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});

    const std::pair<const char*, std::function<void()>> alerts[] = {
        { "an address no opener took", [&e]
          {
              ::setenv ("PATH", "", 1);
              // With PATH empty, a helper program looked up by name is not found, so opening fails
              // and the alert appears instead of a browser.
              e.menu.opener.open ("https://quillmoor-audio.example/manuals/QuillmoorAudio_OPX-7_Manual.pdf");
          } },
        { "the information report", [&e]
          { e.menu.handleResult (ShowInfo); } },
    };

    for (const auto size : everyGuiSize)
    {
        e.menu.setUiSize (size);

        for (const auto& [what, show] : alerts)
        {
            show();
            ::setenv ("PATH", path.toRawUTF8(), 1);
            const auto where = "size " + juce::String ((int) size) + ", " + what;
            ASSERT_TRUE (e.alert.isOpen()) << where;
            // The alert is a child of the editor, not a modal window, so it must block the panel
            // by lying over it.
            EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << where;

            // Inside the editor, all of it: nothing is left to the window's edges.
            const auto plate = e.alert.getPlateBounds();
            EXPECT_EQ (e.alert.getBounds(), e.getLocalBounds()) << where;
            EXPECT_TRUE (e.alert.getLocalBounds().reduced (8).contains (plate)) << where;
            // With 8 units kept free above and below, the most a plate could have is 283 - 16 =
            // 267. Staying under that shows its height came from the content, not from the limit.
            EXPECT_LT (plate.getHeight(), e.getHeight() - 16) << where << ": nothing squeezed to fit";
            EXPECT_TRUE (plate.contains (e.alert.okButton.getBounds())) << where;
            EXPECT_TRUE (plate.contains (e.alert.copyableText.getBounds())) << where;
            EXPECT_FALSE (e.alert.okButton.getBounds().intersects (e.alert.copyableText.getBounds())) << where;
            EXPECT_LE (e.alert.copyableText.getTextHeight(), e.alert.copyableText.getHeight() - 4) << where << ": every line shows";

            // In front of the panel, which takes no clicks while it shows.
            auto* hit = e.getComponentAt (open.knob ("Gain").getBounds().getCentre());
            // The hit may be the alert itself or something on it, such as its text or button. The
            // alert was added before the controls, so it has to come forward when it opens for
            // this to hold.
            EXPECT_TRUE (hit == &e.alert || e.alert.isParentOf (hit)) << where;
            e.alert.close();
            // Closing must give the panel its clicks back, and it leaves the alert shut for the
            // next case.
            EXPECT_EQ (e.getComponentAt (open.knob ("Gain").getBounds().getCentre()), &open.knob ("Gain")) << where;
        }
    }
}
