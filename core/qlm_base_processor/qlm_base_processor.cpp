#include "qlm_base_processor.h"

#include <algorithm>
#include <utility>

#include "BaseProcessor.cpp"
#include "BaseProcessorComparison.cpp"
#include "BaseProcessorParameters.cpp"
#include "BaseProcessorPrograms.cpp"
#include "BaseProcessorState.cpp"
#include "MessageThreadCall.cpp"
#include "ParameterHistory.cpp"
