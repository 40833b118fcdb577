/*
  ==============================================================================

   BEGIN_JUCE_MODULE_DECLARATION

    ID:               qlm_gui
    vendor:           Quillmoor Audio
    version:          3.0.0
    name:             Quillmoor shared editor layer
    description:      The editor every Quillmoor product shares: the window with its bottom
                      bar, settings menu, preset strip and about overlay, filmstrip knobs,
                      two-frame switches, meters, picture buttons and invisible click areas. A
                      product supplies its pictures as the PluginBinaryData registry and
                      defines QLM_BUILD_NUMBER.
    license:          GPLv3
    minimumCppStandard: 17

    dependencies:     juce_gui_basics, juce_audio_processors, qlm_base_processor

   END_JUCE_MODULE_DECLARATION

  ==============================================================================
*/

#pragma once
#define QLM_GUI_H_INCLUDED

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <qlm_base_processor/qlm_base_processor.h>

// Each header uses the ones before it.
// clang-format off
#include "Filmstrip.h"
#include "PanelStyle.h"
#include "ImageButton.h"
#include "BarButton.h"
#include "ValueLabel.h"
#include "Knob.h"
#include "Toggle.h"
#include "Meter.h"
#include "ProductInfo.h"
#include "Alert.h"
#include "AddressOpener.h"
#include "PresetListing.h"
#include "Menu.h"
#include "SettingsFile.h"
#include "PresetManager.h"
#include "About.h"
#include "BaseEditor.h"
// clang-format on
