#include "qlm_gui.h"

#include "ImageButton.cpp"
#include "Knob.cpp"
