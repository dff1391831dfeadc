// The stream table that the driver fetches through RIOGetIOFuncsW: the
// store's entries behind the registry's lock. An allocation that fails is
// TAV_E_NO_MEMORY, never an exception through the table.
#include "stream_registry.h"
#include "tav/tavramn.h"

namespace tavpcx::host::ram {
namespace {

// Runs the store's entry under the lock.
template <typename Entry>
int32_t Locked(Entry entry) {
  // The mutex is held for the whole entry and is not recursive, so an entry that called Locked
  // again would deadlock. The entry's own result passes through unchanged; an exception of any
  // kind becomes TAV_E_NO_MEMORY.
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  try {
    return entry(r.store);
  } catch (...) {
    return TAV_E_NO_MEMORY;
  }
}

int32_t TAV_CALL RamCreate(const void* name, int32_t, int32_t, TavBase, uint32_t flags) {
  // The name is copied into key before the lock is taken, so a long name keeps no other thread
  // waiting. Flags go to the store unmasked, unlike in RamOpen.
  const auto key = NameOf(name);
  if (!key) return TAV_E_CANNOT_CREATE;
  return Locked([&](mem::StreamStore& s) { return s.Create(*key, flags); });
}

int32_t TAV_CALL RamOpen(const void* name, int32_t, int32_t, TavBase, uint32_t flags) {
  const auto key = NameOf(name);
  if (!key) return TAV_E_CANNOT_OPEN;
  const uint32_t access = flags & 3;  // 0 read, 1 write, 2 or 3 both
  // Only the low two bits choose the access: flags of 6 give 2, so both arguments are true, while
  // 0 gives true, false and 1 gives false, true.
  return Locked([&](mem::StreamStore& s) { return s.Open(*key, access != 1, access != 0); });
}

int32_t TAV_CALL RamRemove(const void* name, int32_t) {
  const auto key = NameOf(name);
  if (!key) return TAV_E_CANNOT_DELETE;
  return Locked([&](mem::StreamStore& s) { return s.Remove(*key); });
}

int32_t TAV_CALL RamClose(int32_t handle) {
  return Locked([&](mem::StreamStore& s) { return s.Close(handle); });
}

int32_t TAV_CALL RamRead(int32_t handle, void* buffer, int32_t count) {
  return Locked([&](mem::StreamStore& s) { return s.Read(handle, buffer, count); });
}

int32_t TAV_CALL RamWrite(int32_t handle, const void* buffer, int32_t count) {
  return Locked([&](mem::StreamStore& s) { return s.Write(handle, buffer, count); });
}

int32_t TAV_CALL RamSeek(int32_t handle, int32_t offset, int32_t origin) {
  return Locked([&](mem::StreamStore& s) { return s.Seek(handle, offset, origin); });
}

// Filled by position, so the order must follow the fields of IoFns. RamCreate and RamOpen have the
// same signature: swapping them would still compile.
const IoFns kTable = {TAV_IO_VERSION_WIDE,
                      0,
                      RamCreate,
                      RamRemove,
                      RamOpen,
                      RamClose,
                      RamWrite,
                      RamRead,
                      RamSeek,
                      {}};

}  // namespace
}  // namespace tavpcx::host::ram

// The table is a constant of this library, so the caller must not free it or use it after the
// library is unloaded.
extern "C" TAV_API const IoFns* TAV_CALL RIOGetIOFuncsW(void) { return &tavpcx::host::ram::kTable; }
