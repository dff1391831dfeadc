// Pieces shared by both back-ends of the platform layer; not for callers.
#pragma once

#ifndef TAV_PLATFORM_INTERNAL
#error "an internal header of the platform layer: hosts include <tav/...> only"
#endif

#include "platform/platform.h"

namespace tavpcx::platform::internal {

// Counts one allocation and says whether the test hook wants it to fail.
bool AllocationShouldFail();

// The hook installed by SetMessageBoxHook, or null.
MessageBoxHook CurrentMessageBoxHook();

}  // namespace tavpcx::platform::internal
