// The record of one open stream of the built-in table, and the registry that
// turns records into stream handles. A handle is a small positive number that
// names a registry slot and that slot's generation, so that a closed (stale)
// or made-up handle is recognised and refused instead of being followed.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <cstddef>
#include <cstdint>

namespace tavpcx::io {

struct StreamAdapter;

// Room for a stream name: 259 characters and the terminator.
constexpr size_t kStreamNameChars = 260;

// What every stream has; the rest is its adapter's, made by the adapter's
// open and freed by its close.
struct StreamRec {
  const StreamAdapter* adapter;     // the kind of stream, chosen when it is opened; null before
  void* state;                      // the adapter's own state, null before it is opened
  char16_t name[kStreamNameChars];  // the name as opened; empty for a created plain file
  int32_t handle;                   // this record's handle in the registry
};

// Allocates a zero-filled record from the local heap and registers it.
// TAV_E_NO_MEMORY when memory is short, TAV_E_RESOURCES when every handle is
// in use; *record is set only on success (result 0).
int32_t NewStreamRec(StreamRec** record);
// The record of a live handle; null for 0, negative, stale or made-up handles.
StreamRec* StreamOf(int32_t handle);
// Unregisters the record and frees it; its adapter has already freed the
// state (or never made it).
void FreeStreamRec(StreamRec* record);
// Number of live records, for tests that check that nothing leaks.
int32_t LiveStreamCount();

}  // namespace tavpcx::io
