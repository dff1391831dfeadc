/*
 * Fills a caller's stream table with the built-in entries and sends each stream call through
 * whichever table it is given. A wrapper first checks that its slot is filled; create, open and
 * remove then pass the name through one shared helper, while the handle calls go straight to the
 * entry. No state is kept here.
 */
#include "io/io_table.h"

#include <cstring>
#include <new>

#include "io/file_stream.h"
#include "io/name_convert.h"
#include "io/tav_exception.h"

namespace tavpcx::io {
namespace {

// Calls call(name) with the name in the table's flavour: as it is for a wide
// table, narrowed for any other. The narrowed copy lives until call returns.
template <typename Call>
int32_t WithTableName(const IoFns& io, const char16_t* name, Call call) {
  // A null name skips the conversion, which would throw and come back as TAV_E_NO_MEMORY; this way
  // the entry itself answers for it.
  if (io.version == TAV_IO_VERSION_WIDE || name == nullptr) {
    return call(static_cast<const void*>(name));
  }
  try {
    const std::string narrow = WideToNarrow(name);
    return call(static_cast<const void*>(narrow.c_str()));
  } catch (const TavException& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    // Reached when, for instance, the system's conversion succeeded but copying it into the string
    // ran out of memory.
    return TAV_E_NO_MEMORY;
  }
}

}  // namespace

int32_t InitDefaultIo(IoFns* io) {
  std::memset(io, 0, sizeof *io);
  io->version = TAV_IO_VERSION_WIDE;
  io->create = FileCreate;
  io->remove = FileRemove;
  io->open = FileOpen;
  io->close = FileClose;
  io->write = FileWrite;
  io->read = FileRead;
  io->seek = FileSeek;
  return 0;
}

void InitAnsiIo(IoFns* io) {
  std::memset(io, 0, sizeof *io);
  io->version = TAV_IO_VERSION_ANSI;
  // The A entries must go with the ANSI version: it makes the wrappers narrow each name, which
  // these entries widen again.
  io->create = FileCreateA;
  io->remove = FileRemoveA;
  io->open = FileOpenA;
  // These four take handles, not names, so both tables share them, and IsBuiltInPlainFile, which
  // compares three of them, accepts either table.
  io->close = FileClose;
  io->write = FileWrite;
  io->read = FileRead;
  io->seek = FileSeek;
}

int32_t IoCreate(const IoFns& io, const char16_t* name, int32_t kind, int32_t signature,
                 TavBase base, uint32_t flags) {
  if (io.create == nullptr) return TAV_E_MISSING_FUNCTION;
  return WithTableName(io, name,
                       [&](const void* n) { return io.create(n, kind, signature, base, flags); });
}

int32_t IoOpen(const IoFns& io, const char16_t* name, int32_t kind, int32_t signature, TavBase base,
               uint32_t flags) {
  if (io.open == nullptr) return TAV_E_MISSING_FUNCTION;
  // For the built-in ANSI table base must already be ANSI or 0, since FileOpenA widens it.
  return WithTableName(io, name,
                       [&](const void* n) { return io.open(n, kind, signature, base, flags); });
}

int32_t IoRemove(const IoFns& io, const char16_t* name, int32_t reserved) {
  if (io.remove == nullptr) return TAV_E_MISSING_FUNCTION;
  return WithTableName(io, name, [&](const void* n) { return io.remove(n, reserved); });
}

int32_t IoClose(const IoFns& io, int32_t handle) {
  if (io.close == nullptr) return TAV_E_MISSING_FUNCTION;
  return io.close(handle);
}

int32_t IoRead(const IoFns& io, int32_t handle, void* buffer, int32_t count) {
  if (io.read == nullptr) return TAV_E_MISSING_FUNCTION;
  return io.read(handle, buffer, count);
}

int32_t IoWrite(const IoFns& io, int32_t handle, const void* buffer, int32_t count) {
  if (io.write == nullptr) return TAV_E_MISSING_FUNCTION;
  // A count of 0 must reach the entry: FileWrite then cuts the file at its position.
  return io.write(handle, buffer, count);
}

int32_t IoSeek(const IoFns& io, int32_t handle, int32_t offset, int32_t origin) {
  if (io.seek == nullptr) return TAV_E_MISSING_FUNCTION;
  return io.seek(handle, offset, origin);
}

}  // namespace tavpcx::io
