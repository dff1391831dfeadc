// The stream I/O table: the built-in tables and the seven wrappers through
// which the rest of the driver reaches a stream. Names are always wide here;
// the wrappers narrow them for a table whose version is not 4.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <tav/tavbase.h>

#include <cstdint>
#include <string>

namespace tavpcx::io {

// Zeroes the table and installs the built-in wide (version 4) entries; 0.
int32_t InitDefaultIo(IoFns* io);
// Zeroes the table and installs the built-in ANSI (version 3) entries, the
// table handed out to hosts that ask for narrow names.
void InitAnsiIo(IoFns* io);

// Each passes its arguments to the table's entry and returns the entry's
// result unchanged: no error mapping, no position bookkeeping. Two failures
// are their own: a name that cannot be converted for an ANSI table gives
// TAV_E_NO_MEMORY, and a null entry gives TAV_E_MISSING_FUNCTION instead of a
// call through a null pointer. base is never converted.
int32_t IoCreate(const IoFns& io, const char16_t* name, int32_t kind, int32_t signature,
                 TavBase base, uint32_t flags);
int32_t IoOpen(const IoFns& io, const char16_t* name, int32_t kind, int32_t signature, TavBase base,
               uint32_t flags);
int32_t IoRemove(const IoFns& io, const char16_t* name, int32_t reserved);
int32_t IoClose(const IoFns& io, int32_t handle);
int32_t IoRead(const IoFns& io, int32_t handle, void* buffer, int32_t count);
int32_t IoWrite(const IoFns& io, int32_t handle, const void* buffer, int32_t count);
int32_t IoSeek(const IoFns& io, int32_t handle, int32_t offset, int32_t origin);

inline int32_t IoCreate(const IoFns& io, const std::u16string& name, int32_t kind,
                        int32_t signature, TavBase base, uint32_t flags) {
  return IoCreate(io, name.c_str(), kind, signature, base, flags);
}
inline int32_t IoOpen(const IoFns& io, const std::u16string& name, int32_t kind, int32_t signature,
                      TavBase base, uint32_t flags) {
  return IoOpen(io, name.c_str(), kind, signature, base, flags);
}
inline int32_t IoRemove(const IoFns& io, const std::u16string& name, int32_t reserved) {
  return IoRemove(io, name.c_str(), reserved);
}

}  // namespace tavpcx::io
