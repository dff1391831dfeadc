// The library's load-time entry point: it only counts process attachments.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <cstdint>

namespace tavpcx::driver {

enum : uint32_t {
  kProcessDetach = 0,
  kProcessAttach = 1,
  kThreadAttach = 2,
  kThreadDetach = 3,
};

// The loader's notification; false refuses a detach that was never attached.
bool LibraryEntry(void* module, uint32_t reason, void* reserved);
int32_t AttachCount();

}  // namespace tavpcx::driver
