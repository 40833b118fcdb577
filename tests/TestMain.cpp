#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace
{
/** A bare virtual display runs no window manager, so the atoms one registers do not exist, and
    the framework's window code then asks the server about atom 0 and is killed by its error
    reply. Registering them (and staying connected, so the server does not reset and forget
    them) lets editor tests put windows on the virtual desktop as on a real one. */
class WindowManagerAtoms
{
public:
    WindowManagerAtoms()
    {
        if ((display = XOpenDisplay (nullptr)) == nullptr)
            return;

        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS", "_NET_WM_ICON" })
            XInternAtom (display, name, False);

        XSync (display, False);
    }

    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

private:
    Display* display = nullptr;
};
} // namespace

// One framework initialiser for the whole run, so parameter trees, timers and
// components work as they do inside a host.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    WindowManagerAtoms atoms;
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
