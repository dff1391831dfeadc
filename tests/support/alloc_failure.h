// Injected allocation failures of the platform layer, turned off when a test
// ends, however it ends.
#pragma once

#include "platform/platform.h"

namespace tavpcx::test {

struct AllocFailureGuard {
  AllocFailureGuard() = default;
  AllocFailureGuard(const AllocFailureGuard&) = delete;
  AllocFailureGuard& operator=(const AllocFailureGuard&) = delete;
  ~AllocFailureGuard() { platform::SetAllocFailure(0); }
};

}  // namespace tavpcx::test
