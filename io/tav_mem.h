// Blocks of global memory used within one operation and freed before it returns.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <cstddef>
#include <cstdint>

namespace tavpcx::io {

enum : uint32_t { kMemZeroFill = 1 };

// A fixed block of global memory, or null when the system has none. With
// kMemZeroFill the block is zeroed; no other flag bit means anything.
void* MemAlloc(size_t bytes, uint32_t flags);
// Returns the block to the system; 0 also for a null block.
int32_t MemFree(void* block);

// What these helpers and the converted names' buffers share: a block of
// global memory made with these system flags and locked (null when none can
// be had), and its return, the handle found again from the pointer (0 also
// for null).
void* LockedGlobalBlock(uint32_t systemFlags, size_t bytes);
int32_t FreeLockedBlock(const void* pointer);

}  // namespace tavpcx::io
