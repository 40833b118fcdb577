/*
  ==============================================================================

   BEGIN_JUCE_MODULE_DECLARATION

    ID:               qlm_dsp
    vendor:           Quillmoor Audio
    version:          3.0.0
    name:             Quillmoor shared DSP layer
    description:      The engine interface every Quillmoor processor drives, and the
                      mirrored ring buffer engines use for delay lines and filter histories.
    license:          GPLv3
    minimumCppStandard: 17

    dependencies:     juce_core

   END_JUCE_MODULE_DECLARATION

  ==============================================================================
*/

#pragma once
#define QLM_DSP_H_INCLUDED

#include <juce_core/juce_core.h>

#include "BaseDsp.h"
#include "CircularBuffer.h"
