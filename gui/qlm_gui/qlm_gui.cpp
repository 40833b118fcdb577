#include "qlm_gui.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <locale>
#include <sstream>

#if ! JUCE_WINDOWS
    #include <unistd.h>
#endif

// The product's pictures and the maker's shared chrome and typeface.
#include <CommonBinaryData.h>
#include <PluginBinaryData.h>

#include "About.cpp"
#include "AddressOpener.cpp"
#include "Alert.cpp"
#include "BarButton.cpp"
#include "BaseEditor.cpp"
#include "Filmstrip.cpp"
#include "ImageButton.cpp"
#include "Knob.cpp"
#include "Menu.cpp"
#include "Meter.cpp"
#include "PanelStyle.cpp"
#include "PresetListing.cpp"
#include "PresetManager.cpp"
#include "SettingsFile.cpp"
#include "Toggle.cpp"
#include "ValueLabel.cpp"
