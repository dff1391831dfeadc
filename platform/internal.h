// Pieces shared by both back-ends of the platform layer; not for callers.
#pragma once

#include "platform/platform.h"

namespace tavpcx::platform::internal {

// Counts one allocation and says whether the test hook wants it to fail.
bool AllocationShouldFail();

// The hook installed by SetMessageBoxHook, or null.
MessageBoxHook CurrentMessageBoxHook();

}  // namespace tavpcx::platform::internal
