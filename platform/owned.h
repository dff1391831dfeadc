// Blocks owned to the end of a scope: the one way the code here gives back a
// block however a function ends (return or exception). Free is the function
// that gives the block back: platform::LocalFree, or the global-memory
// helpers of the stream layer.
//
//   platform::LocalOwned<char> work(static_cast<char*>(platform::LocalAlloc(0, n)));
//   if (!work) return TAV_E_NO_MEMORY;
#pragma once

#ifndef TAV_PLATFORM_INTERNAL
#error "an internal header of the platform layer: hosts include <tav/...> only"
#endif

#include <memory>

#include "platform/platform.h"

namespace tavpcx::platform {

// The deleter: calls Free on a block that is not null.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* block) const {
    Free(block);
  }
};

template <typename T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

// A block of the local heap.
template <typename T>
using LocalOwned = Owned<T, LocalFree>;

}  // namespace tavpcx::platform
