#include "qlm_base_processor.h"

#include "BaseProcessor.cpp"
#include "BaseProcessorParameters.cpp"
#include "BaseProcessorPrograms.cpp"
#include "BaseProcessorState.cpp"
