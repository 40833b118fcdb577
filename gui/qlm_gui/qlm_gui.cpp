#include "qlm_gui.h"

// The product's pictures, looked up by name by the knobs and switches.
#include <PluginBinaryData.h>

#include "Filmstrip.cpp"
#include "ImageButton.cpp"
#include "Knob.cpp"
#include "Toggle.cpp"
