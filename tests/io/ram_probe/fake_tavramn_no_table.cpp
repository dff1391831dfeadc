// A stand-in for tavramn that loads but offers no stream table at all.
#include <tav/tavbase.h>

extern "C" TAV_API int32_t TAV_CALL FakeRamNothingHere(void) { return 0; }
