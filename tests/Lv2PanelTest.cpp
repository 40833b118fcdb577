// The LV2 UI in this process, as an LV2 host opens it: embedded in a window of the host's,
// reaching the plug-in through instance-access. What the panel changes must reach the host as
// control port writes inside touch gestures (so the host records automation from it), and
// what the host changes must move the panel, without the panel sending it back.

#include "fixtures/EditorFixtures.h"
#include "fixtures/Lv2Host.h"

#include <OPX7Programs.h>

#include <gtest/gtest.h>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <utility>

using namespace QLM;
using namespace QLM::Test;

namespace
{
/** What the host hears from its UI. */
struct HostSide
{
    std::vector<std::pair<uint32_t, float>> writes;
    std::vector<std::pair<uint32_t, bool>> touches;
    int width = 0, height = 0;

    // Searches from the newest write backwards. If the port was never written the result is NaN,
    // which fails any comparison a test makes with it.
    float lastWrite (uint32_t port) const
    {
        for (auto it = writes.rbegin(); it != writes.rend(); ++it)
            if (it->first == port)
                return it->second;

        return std::numeric_limits<float>::quiet_NaN();
    }

    size_t writesTo (uint32_t port) const
    {
        return (size_t) std::count_if (writes.begin(), writes.end(), [port] (const auto& w)
                                       { return w.first == port; });
    }
};

class Lv2Panel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (plugin.isValid());
        // The plug-in takes in its ports before the UI opens, so panel and host agree from the
        // start and opening has nothing to send.
        runSilence();

        parentWindow.setSize (1200, 500);
        // A component has a native window only once it is on the desktop, and that window's handle
        // is what the UI is given as its parent.
        parentWindow.addToDesktop (0);

        // The UI calls resize and touch long after it was opened, so both structs are members of
        // the fixture and not locals. Each carries the address of side as its handle, because a
        // plain C callback can capture nothing.
        resize = { &side, [] (LV2UI_Feature_Handle h, int w, int height)
                   {
                       static_cast<HostSide*> (h)->width = w;
                       static_cast<HostSide*> (h)->height = height;
                       return 0;
                   } };
        touch = { &side, [] (LV2UI_Feature_Handle h, uint32_t port, bool grabbed)
                  { static_cast<HostSide*> (h)->touches.emplace_back (port, grabbed); } };

        const LV2_Feature instanceAccess = { LV2_INSTANCE_ACCESS_URI, plugin.handle };
        const LV2_Feature parent = { LV2_UI__parent, parentWindow.getWindowHandle() };
        const LV2_Feature resizeFeature = { LV2_UI__resize, &resize };
        const LV2_Feature touchFeature = { LV2_UI__touch, &touch };
        const LV2_Feature map = { LV2_URID__map, &plugin.map.feature };
        const LV2_Feature* features[] = { &instanceAccess, &parent, &resizeFeature, &touchFeature, &map, nullptr };

        descriptor = lv2ui_descriptor (0);
        ASSERT_NE (descriptor, nullptr);
        EXPECT_STREQ (descriptor->URI, Lv2::uiUri);

        handle = descriptor->instantiate (descriptor, Lv2::pluginUri, "", write, &side, &widget, features);
        ASSERT_NE (handle, nullptr);
        idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
        ASSERT_NE (idle, nullptr);
        // The UI opens its editor on the plug-in's own processor, reached through instance-access,
        // so the processor can name it. The UI owns the editor, and this pointer is good only
        // until cleanup.
        editor = dynamic_cast<OPX7Editor*> (processor().getActiveEditor());
        ASSERT_NE (editor, nullptr);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp stopped early, so the UI may never have been
        // opened.
        if (handle != nullptr)
            descriptor->cleanup (handle);

        EXPECT_EQ (processor().getActiveEditor(), nullptr);
    }

    // Protocol 0 means a single float for a control port. The buffer belongs to the caller, so the
    // value is copied out during the call.
    static void write (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        ASSERT_EQ (size, sizeof (float));
        ASSERT_EQ (protocol, 0u);
        float value = 0.0f;
        std::memcpy (&value, buffer, sizeof (value));
        static_cast<HostSide*> (controller)->writes.emplace_back (port, value);
    }

    void runSilence()
    {
        std::vector<float> left (64), right (64);
        float* channels[2] = { left.data(), right.data() };
        plugin.run (channels, channels, 64);
    }

    /** The host's idle callback, with the host's copy of every port the UI wrote. */
    void hostCycle()
    {
        // The list is kept for the whole test, so each cycle sets every written port again, in
        // order, with the newest value last. A test that changes such a port itself will see it
        // overwritten by the next cycle.
        for (const auto& [port, value] : side.writes)
            plugin.controls[port] = value;

        // The plug-in runs first so that the parameters have the new port values by the time the
        // idle call brings the panel up to date.
        runSilence();
        idle->idle (handle);
    }

    BaseProcessor& processor() { return plugin.instance().hosted.processor(); }
    Knob& knob (const char* id)
    {
        for (auto* k : editor->knobs)
            if (k->getComponentID() == id)
                return *k;

        ADD_FAILURE() << "no knob " << id;
        // A reference has to be returned, so after the recorded failure the first knob stands in
        // for the one not found.
        return *editor->knobs.getFirst();
    }

    // Members are built in this order and destroyed in reverse, so the home is in place before the
    // plug-in is made and outlasts it.
    ScopedTemporaryHome home;
    Lv2Host plugin;
    juce::Component parentWindow;
    HostSide side;
    LV2UI_Resize resize{};
    LV2UI_Touch touch{};
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    OPX7Editor* editor = nullptr;
};
} // namespace

TEST_F (Lv2Panel, OpensInTheHostsWindowAtThePanelsSize)
{
    EXPECT_NE (widget, nullptr);
    EXPECT_EQ (side.width, editor->getWidth());
    EXPECT_EQ (side.height, editor->getHeight());
    EXPECT_GT (side.width, 0);
    EXPECT_EQ (side.writes.size(), 0u) << "the host's ports already hold the panel's values";

    // The panel's size setting scales the window's pixels.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.5f);
    // The UI notices the new scale during the idle call and asks the host for a window 1.5 times
    // the editor's own size, which itself does not change.
    idle->idle (handle);
    EXPECT_EQ (side.width, juce::roundToInt ((float) editor->getWidth() * 1.5f));
    EXPECT_EQ (side.height, juce::roundToInt ((float) editor->getHeight() * 1.5f));
    // The desktop is shared by the whole process, so the scale is put back for the tests that
    // follow.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
}

TEST_F (Lv2Panel, AMoveOnThePanelReachesTheHostInsideATouch)
{
    auto* gain = processor().getControl (OPX7Parameters::gain);
    const auto port = Lv2::controlPort (OPX7Parameters::gain);

    // What the knob's attachment does for a drag.
    gain->beginChangeGesture();
    EXPECT_TRUE (plugin.instance().hosted.heldByPanel[OPX7Parameters::gain].load());
    gain->setValueNotifyingHost (0.7f);
    hostCycle(); // the host's copy comes back late, mid-gesture
    gain->setValueNotifyingHost (0.8f);
    gain->endChangeGesture();
    hostCycle();

    EXPECT_FALSE (plugin.instance().hosted.heldByPanel[OPX7Parameters::gain].load());
    // Two value changes within one gesture still make one touch, opened once and closed once. The
    // check comes before the switch and the program, so only Gain's touches are in the list.
    EXPECT_EQ (side.touches, (std::vector<std::pair<uint32_t, bool>>{ { port, true }, { port, false } }));
    EXPECT_FLOAT_EQ (side.lastWrite (port), 80.0f);
    EXPECT_FLOAT_EQ (gain->getValue(), 0.8f) << "the host's late copy did not pull the knob back";
    EXPECT_FLOAT_EQ ((float) knob ("Gain").getValue(), 0.8f);

    // A switch too, and a program picked on the panel (every control it moves).
    processor().getControl (OPX7Parameters::mode)->setValueNotifyingHost (1.0f);
    // No cycle has run since the switch moved, so the write must go out from the change itself and
    // not wait for the idle call.
    EXPECT_FLOAT_EQ (side.lastWrite (Lv2::controlPort (OPX7Parameters::mode)), 1.0f);
    processor().pickProgram (5);
    hostCycle();

    // Reads the host's ports and not the list of writes, because a control that the program leaves
    // where it was need not be written at all. Its port then already holds the right value.
    for (const auto& control : OPX7Parameters::table)
        EXPECT_FLOAT_EQ (plugin.controls[Lv2::controlPort (control.index)], control.shownFromNormalised (OPX7Programs::factory[5].values[control.index])) << control.symbol;
}

TEST_F (Lv2Panel, TheHostsChangesMoveThePanelAndAreNotSentBack)
{
    const auto port = Lv2::controlPort (OPX7Parameters::peakReduction);
    plugin.controls[port] = 30.0f;
    hostCycle();
    EXPECT_FLOAT_EQ ((float) knob ("PeakRedc").getValue(), 0.3f);

    // A host that reports a change while it is not running the plug-in.
    float value = 55.0f;
    // The plug-in is not run between here and the check, so the value can reach the parameter only
    // through the UI.
    descriptor->port_event (handle, port, sizeof (float), 0, &value);
    idle->idle (handle);
    EXPECT_FLOAT_EQ (processor().getControl (OPX7Parameters::peakReduction)->getValue(), 0.55f);
    EXPECT_FLOAT_EQ ((float) knob ("PeakRedc").getValue(), 0.55f);

    // Not a control port, not a number: nothing.
    value = std::numeric_limits<float>::quiet_NaN();
    descriptor->port_event (handle, port, sizeof (float), 0, &value);
    value = 3.0f;
    descriptor->port_event (handle, Lv2::gainReduction, sizeof (float), 0, &value);
    EXPECT_FLOAT_EQ (processor().getControl (OPX7Parameters::peakReduction)->getValue(), 0.55f);

    // A write here would be the host's own change echoed back, which it could record as automation
    // made on the panel.
    EXPECT_EQ (side.writesTo (port), 0u);
}

TEST_F (Lv2Panel, ARestoredStateIsToldToTheHost)
{
    Lv2Host other;
    other.controls[Lv2::controlPort (OPX7Parameters::gain)] = 62.0f;
    other.controls[Lv2::controlPort (OPX7Parameters::meterSelector)] = 2.0f;
    std::vector<float> left (64), right (64);
    float* channels[2] = { left.data(), right.data() };
    // Without this run the port values would not have reached the parameters, and the saved state
    // would hold the defaults.
    other.run (channels, channels, 64);
    const auto saved = other.save();

    StoredState rekeyed;
    // The saved keys are numbers from the other host's map. Each is traced back to its URI there
    // and numbered again by this host. The string type is a URID as well, so it is mapped anew and
    // not copied.
    for (const auto& [key, value] : saved.values)
        for (const auto& [uri, id] : other.map.ids)
            if (id == key)
                rekeyed.values[plugin.map (uri.c_str())] = { value.bytes, plugin.map (LV2_ATOM__String) };

    ASSERT_EQ (plugin.restore (rekeyed), LV2_STATE_SUCCESS);
    hostCycle();

    // The host's ports still held the defaults after the restore, so the panel has to report the
    // restored values, and on the scale of the ports: 62 for a parameter at 0.62.
    EXPECT_FLOAT_EQ (side.lastWrite (Lv2::controlPort (OPX7Parameters::gain)), 62.0f);
    EXPECT_FLOAT_EQ (side.lastWrite (Lv2::controlPort (OPX7Parameters::meterSelector)), 2.0f);
    EXPECT_FLOAT_EQ ((float) knob ("Gain").getValue(), 0.62f);
}
