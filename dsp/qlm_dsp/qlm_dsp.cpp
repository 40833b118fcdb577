#include "qlm_dsp.h"

#include "CircularBuffer.cpp"
