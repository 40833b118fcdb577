/*
  ==============================================================================

   BEGIN_JUCE_MODULE_DECLARATION

    ID:               qlm_gui
    vendor:           Quillmoor Audio
    version:          3.0.0
    name:             Quillmoor shared editor layer
    description:      The editor pieces every Quillmoor product shares: filmstrip knobs,
                      two-frame switches, picture buttons and invisible click areas. A product
                      supplies its pictures as the PluginBinaryData registry.
    license:          GPLv3
    minimumCppStandard: 17

    dependencies:     juce_gui_basics

   END_JUCE_MODULE_DECLARATION

  ==============================================================================
*/

#pragma once
#define QLM_GUI_H_INCLUDED

#include <juce_gui_basics/juce_gui_basics.h>

#include "Filmstrip.h"
#include "ImageButton.h"
#include "Knob.h"
#include "Toggle.h"
