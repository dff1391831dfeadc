// A tiny module for the platform layer's tests: one export, a version block.
#include "tav/tavbase.h"

extern "C" TAV_API int32_t TAV_CALL TavPlatTestAnswer(void) { return 42; }
