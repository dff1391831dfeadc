// The entries of the built-in stream table: plain files by path, "mem:" names
// handed to the RAM-stream library, and (through url_stream) URLs. Each keeps
// the contract of its IoFns slot; names are wide (char16_t) strings, or ANSI
// strings for the three A entries of the version-3 table.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <tav/tavbase.h>

#include <cstdint>

namespace tavpcx::io {

// Open flags (low 16 bits of the stream flags) and create flags.
enum : uint32_t {
  kOpenAccessMask = 0x3,  // 0 read, 1 write, 2 or 3 read and write
  kOpenShareMask = 0xF0,  // 0x10 none, 0x20 read, 0x30 write, else read and write
  kOpenShareNone = 0x10,
  kOpenShareRead = 0x20,
  kOpenShareWrite = 0x30,
  kCreateReadOnly = 0x1,  // read-only access and attribute
  kCreateAttributeMask = 0x7,
  kCreateNewOnly = 0x8000,  // fail when the file exists
};

// A new stream: read and write access (read only with kCreateReadOnly), an
// existing file emptied unless kCreateNewOnly. Plain names of 260 characters
// or more are refused with TAV_E_CANNOT_CREATE.
int32_t TAV_CALL FileCreate(const void* name, int32_t kind, int32_t signature, TavBase base,
                            uint32_t flags);
// An existing stream: a RAM-stream library's, a URL, or a file (after a
// leading "file://" in any case is dropped). A file wanted for writing is
// opened for reading and reopened at the first write. Names of 260 characters
// or more are refused with TAV_E_CANNOT_OPEN.
int32_t TAV_CALL FileOpen(const void* name, int32_t kind, int32_t signature, TavBase base,
                          uint32_t flags);
// Deletes a file, or a library's stream; the name is used as given.
int32_t TAV_CALL FileRemove(const void* name, int32_t reserved);
// 0 for handle 0; TAV_E_INVALID_HANDLE for a handle that is not open. A failed
// close of a file keeps the stream open.
int32_t TAV_CALL FileClose(int32_t handle);
// 0 when all bytes were written; count 0 cuts the file at the position.
int32_t TAV_CALL FileWrite(int32_t handle, const void* buffer, int32_t count);
// Bytes read, 0 at the end.
int32_t TAV_CALL FileRead(int32_t handle, void* buffer, int32_t count);
// The new position from the start; origin 0, 1 or 2.
int32_t TAV_CALL FileSeek(int32_t handle, int32_t offset, int32_t origin);

// The same for ANSI names (base of FileOpenA an ANSI base URL or 0); a name
// that cannot be converted gives TAV_E_NO_MEMORY.
int32_t TAV_CALL FileCreateA(const void* name, int32_t kind, int32_t signature, TavBase base,
                             uint32_t flags);
int32_t TAV_CALL FileOpenA(const void* name, int32_t kind, int32_t signature, TavBase base,
                           uint32_t flags);
int32_t TAV_CALL FileRemoveA(const void* name, int32_t reserved);

}  // namespace tavpcx::io
