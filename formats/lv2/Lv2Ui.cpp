// The LV2 UI: the panel embedded in the host's X11 window, on the host's UI thread.
//
// The panel works on the processor itself (reached through instance-access), as in every
// other format. What the panel changes goes to the host as a control port write, inside a
// touch gesture where the host offers ui:touch, so hosts record automation from it; what
// the host changes reaches the parameters through the plug-in's run() (or port_event(), for
// a host that is not running the plug-in), and the panel follows the parameters.

#include "Lv2Instance.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace QLM::Lv2
{
namespace
{
/** The host's ui:scaleFactor, when it gives one (as an atom:Float). */
float offeredScale (const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));

    if (map == nullptr || options == nullptr)
        return 1.0f;

    const LV2_URID key = map->map (map->handle, LV2_UI__scaleFactor);
    const LV2_URID floatType = map->map (map->handle, LV2_ATOM__Float);

    for (auto* o = options; o->key != 0; ++o)
        if (o->key == key && o->type == floatType && o->size == sizeof (float) && o->value != nullptr)
        {
            float scale = 1.0f;
            std::memcpy (&scale, o->value, sizeof (scale));

            if (std::isfinite (scale) && scale >= 0.5f && scale <= 4.0f)
                return scale;
        }

    return 1.0f;
}
} // namespace

/** The framework, held before the panel's window exists and released after it is gone. */
struct FrameworkHeld
{
    Formats::FrameworkInHost framework;
};

class Panel : private FrameworkHeld
    , private juce::Component
    , private juce::ComponentListener
{
public:
    Panel (Instance& plugin, void* parentWindow, LV2UI_Write_Function writeFunction, LV2UI_Controller controllerIn, const LV2UI_Resize* resizeIn, const LV2UI_Touch* touchIn, float scale)
        : instance (plugin)
        , hosted (plugin.hosted)
        , write (writeFunction)
        , controller (controllerIn)
        , hostResize (resizeIn)
        , touch (touchIn)
    {
        Formats::FrameworkInHost::adoptCallingThread();

        for (int i = 0; i < OPX7Parameters::count; ++i)
        {
            links[i].panel = this;
            links[i].index = i;
            hosted.processor().getControl (i)->addListener (&links[i]);
        }

        editor.reset (hosted.processor().createEditorIfNeeded());
        jassert (editor != nullptr);

        setOpaque (true);
        addAndMakeVisible (*editor);
        editor->setScaleFactor (scale);
        editor->addComponentListener (this);
        fitEditor();

        addToDesktop (0, parentWindow);
        setVisible (true);

        // What the host shows must be what the panel shows: a session from before the control
        // ports, or a state the host restored without its port values, leaves them apart.
        seenRestores = hosted.restores.load();
        tellHostEverything();
    }

    ~Panel() override
    {
        for (int i = 0; i < OPX7Parameters::count; ++i)
        {
            hosted.processor().getControl (i)->removeListener (&links[i]);
            hosted.heldByPanel[i].store (false);
        }

        editor->removeComponentListener (this);
        hosted.processor().editorBeingDeleted (editor.get());
        editor.reset();
        removeFromDesktop();
    }

    LV2UI_Widget widget() { return (LV2UI_Widget) getWindowHandle(); }

    /** The host's idle call: host changes reach the panel, then the framework's waiting work
        runs. */
    int idle()
    {
        if (const auto restores = hosted.restores.load(); restores != seenRestores)
        {
            seenRestores = restores;
            tellHostEverything();
        }

        {
            const juce::ScopedValueSetter<bool> fromHost (relayingHost, true);
            hosted.processor().notifyHostChanges();
        }

        Formats::FrameworkInHost::dispatchPendingEvents();

        // The panel's size setting scales every window of the framework's at once. The
        // framework keeps an embedded window's pixels and shrinks its content to fit them, so
        // the window is fitted to the panel again and the host told its new pixels.
        if (getLocalBounds() != getLocalArea (editor.get(), editor->getLocalBounds()).withZeroOrigin())
            fitEditor();

        return 0;
    }

    /** A control port's value as the host changed it, for a host that does not run the
        plug-in meanwhile; the panel's own values coming back are left alone. */
    void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        if (! isControlPort (port) || format != 0 || size != sizeof (float) || buffer == nullptr)
            return;

        const int i = controlIndex (port);
        float value = 0.0f;
        std::memcpy (&value, buffer, sizeof (value));

        if (std::isnan (value) || hosted.heldByPanel[i].load() || value == lastWritten[i])
            return;

        auto* control = hosted.processor().getControl (i);
        const float normalised = Formats::HostedProcessor::toNormalised (i, value);

        if (control->getValue() != normalised)
        {
            const juce::ScopedValueSetter<bool> fromHost (relayingHost, true);
            control->setValueNotifyingHost (normalised);
        }
    }

    /** The host asks for a size: the panel keeps its own, which it tells the host again. */
    int resizeFromHost (int, int)
    {
        fitEditor();
        return 0;
    }

private:
    struct Link : juce::AudioProcessorParameter::Listener
    {
        Panel* panel = nullptr;
        int index = 0;

        void parameterValueChanged (int, float value) override { panel->valueChanged (index, value); }
        void parameterGestureChanged (int, bool starting) override { panel->gestureChanged (index, starting); }
    };

    void valueChanged (int index, float normalised)
    {
        // Host changes, and whatever reaches the listeners away from the UI thread (a state the
        // host saves elsewhere), are not the panel's to report.
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread() || relayingHost)
            return;

        tellHost (index, Formats::HostedProcessor::toShown (index, normalised));
    }

    void gestureChanged (int index, bool starting)
    {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            return;

        hosted.heldByPanel[index].store (starting);

        if (touch != nullptr && touch->touch != nullptr)
            touch->touch (touch->handle, controlPort (index), starting);

        // The gesture's last value, once more, so the host ends it where the panel did.
        if (! starting)
            tellHost (index, hosted.shownValue (index), true);
    }

    void tellHost (int index, float shown, bool evenIfSent = false)
    {
        if (! evenIfSent && shown == lastWritten[index])
            return;

        lastWritten[index] = shown;
        write (controller, controlPort (index), sizeof (float), 0, &shown);
    }

    void tellHostEverything()
    {
        for (int i = 0; i < OPX7Parameters::count; ++i)
        {
            const float shown = hosted.shownValue (i);

            if (shown != instance.portValues[i].load())
                tellHost (i, shown, true);
        }
    }

    void fitEditor()
    {
        const auto bounds = getLocalArea (editor.get(), editor->getLocalBounds());
        setSize (bounds.getWidth(), bounds.getHeight());
        toldSize = {};
        tellHostTheSize();
    }

    /** The window's size in the host's pixels, when it is not what the host was told last. */
    void tellHostTheSize()
    {
        const auto scale = getDesktopScaleFactor();
        const juce::Point<int> size (juce::roundToInt ((float) getWidth() * scale), juce::roundToInt ((float) getHeight() * scale));

        if (size == toldSize || hostResize == nullptr || hostResize->ui_resize == nullptr)
            return;

        toldSize = size;
        hostResize->ui_resize (hostResize->handle, size.x, size.y);
    }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            fitEditor();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    Instance& instance;
    Formats::HostedProcessor& hosted;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Resize* hostResize;
    const LV2UI_Touch* touch;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    Link links[OPX7Parameters::count];
    float lastWritten[OPX7Parameters::count] = {};
    juce::Point<int> toldSize;
    unsigned seenRestores = 0;
    bool relayingHost = false;
};

} // namespace QLM::Lv2

namespace
{
using QLM::Lv2::Panel;

Panel* panelOf (LV2UI_Handle handle) { return static_cast<Panel*> (handle); }

const void* uiExtensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idle = { [] (LV2UI_Handle h)
                                               { return panelOf (h)->idle(); } };
    static const LV2UI_Resize resize = { nullptr, [] (LV2UI_Feature_Handle h, int width, int height)
                                         { return panelOf (h)->resizeFromHost (width, height); } };

    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idle;

    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resize;

    return nullptr;
}
} // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static const LV2UI_Descriptor descriptor = {
        QLM::Lv2::uiUri,
        [] (const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) -> LV2UI_Handle
        {
            using namespace QLM::Lv2;

            if (pluginUri == nullptr || std::strcmp (pluginUri, QLM::Lv2::pluginUri) != 0 || write == nullptr || widget == nullptr)
                return nullptr;

            auto* plugin = static_cast<Instance*> (const_cast<void*> (findFeature (features, instanceAccessUri)));
            auto* parent = const_cast<void*> (findFeature (features, LV2_UI__parent));

            if (plugin == nullptr || parent == nullptr)
                return nullptr;

            try
            {
                auto* panel = new Panel (*plugin,
                                         parent,
                                         write,
                                         controller,
                                         static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize)),
                                         static_cast<const LV2UI_Touch*> (findFeature (features, LV2_UI__touch)),
                                         offeredScale (features));
                *widget = panel->widget();
                return panel;
            }
            catch (const std::bad_alloc&)
            {
                return nullptr;
            }
        },
        [] (LV2UI_Handle h)
        { delete panelOf (h); },
        [] (LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
        { panelOf (h)->portEvent (port, size, format, buffer); },
        uiExtensionData
    };

    return index == 0 ? &descriptor : nullptr;
}
