// The record of one open stream of the built-in table, and the registry that
// turns records into stream handles. A handle is a small positive number that
// names a registry slot and that slot's generation, so that a closed (stale)
// or made-up handle is recognised and refused instead of being followed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace tavpcx::io {

struct StreamAdapter;
struct StreamDriverEntry;

// Room for a stream name: 259 characters and the terminator.
constexpr size_t kStreamNameChars = 260;

struct StreamRec {
  const StreamAdapter* adapter;  // the kind of stream, chosen when it is opened
  StreamDriverEntry* driver;     // the RAM-stream library serving the stream, or null
  int32_t driverHandle;          // the library's own handle
  platform::FileHandle file;     // the open file of a plain file stream
  void* inetSession;             // URL streams
  void* inetUrl;
  platform::ModuleHandle inetModule;
  void* inetRead;
  void* inetSetPointer;
  uint32_t forwardOnly;
  int32_t position;
  int32_t length;
  uint32_t reopenForWrite;          // 1 while a file wanted for writing is open for reading
  char16_t name[kStreamNameChars];  // the name as opened; empty for a created plain file
  uint32_t wantedAccess;            // system access asked for by FileOpen
  uint32_t shareMode;               // system sharing granted by FileOpen
  int32_t handle;                   // this record's handle in the registry
};

// Allocates a zero-filled record from the local heap and registers it.
// TAV_E_NO_MEMORY when memory is short, TAV_E_RESOURCES when every handle is
// in use; *record is set only on success (result 0).
int32_t NewStreamRec(StreamRec** record);
// The record of a live handle; null for 0, negative, stale or made-up handles.
StreamRec* StreamOf(int32_t handle);
// Releases the record's internet resources, unregisters it and frees it. It
// does not close file.
void FreeStreamRec(StreamRec* record);
// Number of live records, for tests that check that nothing leaks.
int32_t LiveStreamCount();

}  // namespace tavpcx::io
