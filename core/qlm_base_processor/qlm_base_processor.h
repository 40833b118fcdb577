/*
  ==============================================================================

   BEGIN_JUCE_MODULE_DECLARATION

    ID:               qlm_base_processor
    vendor:           Quillmoor Audio
    version:          3.0.0
    name:             Quillmoor generic processor
    description:      The processor every Quillmoor plug-in derives from: buses and layouts,
                      block dispatch to a QLM::BaseDsp engine, parameters, factory programs
                      and the state chunk.
    license:          GPLv3
    minimumCppStandard: 17

    dependencies:     juce_audio_processors, qlm_dsp

   END_JUCE_MODULE_DECLARATION

  ==============================================================================
*/

#pragma once
#define QLM_BASE_PROCESSOR_H_INCLUDED

#include <juce_audio_processors/juce_audio_processors.h>
#include <qlm_dsp/qlm_dsp.h>

// The processor keeps the history of the user's moves.
#include "MessageThreadCall.h"
#include "ParameterHistory.h"

#include "BaseProcessor.h"
