// The stream table that the driver fetches through RIOGetIOFuncsW.
#include <algorithm>
#include <cstring>

#include "stream_registry.h"
#include "tav/tavramn.h"

namespace tavpcx::host::ram {
namespace {

constexpr uint32_t kCreateNew = 0x8000;  // fail when the name exists, as for files
constexpr int64_t kMaxSize = INT32_MAX;

int32_t TAV_CALL RamCreate(const void* name, int32_t, int32_t, TavBase, uint32_t flags) {
  const auto key = NameOf(name);
  if (!key) return TAV_E_CANNOT_CREATE;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  try {
    auto found = r.byName.find(*key);
    std::shared_ptr<Stream> stream;
    if (found != r.byName.end()) {
      if (flags & kCreateNew) return TAV_E_CANNOT_CREATE;
      stream = found->second;
      std::vector<unsigned char>().swap(stream->bytes);
    } else {
      stream = std::make_shared<Stream>();
      r.byName.emplace(*key, stream);
    }
    return OpenHandle(r, std::move(stream), true, true);
  } catch (...) {
    return TAV_E_NO_MEMORY;
  }
}

int32_t TAV_CALL RamOpen(const void* name, int32_t, int32_t, TavBase, uint32_t flags) {
  const auto key = NameOf(name);
  if (!key) return TAV_E_CANNOT_OPEN;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const auto found = r.byName.find(*key);
  if (found == r.byName.end()) return TAV_E_NOT_FOUND;
  const uint32_t access = flags & 3;
  try {
    return OpenHandle(r, found->second, access != 1, access != 0);
  } catch (...) {
    return TAV_E_NO_MEMORY;
  }
}

int32_t TAV_CALL RamRemove(const void* name, int32_t) {
  const auto key = NameOf(name);
  if (!key) return TAV_E_CANNOT_DELETE;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.byName.erase(*key) ? 0 : TAV_E_NOT_FOUND;
}

int32_t TAV_CALL RamClose(int32_t handle) {
  if (handle == 0) return 0;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.handles.erase(handle) ? 0 : TAV_E_INVALID_HANDLE;
}

int32_t TAV_CALL RamRead(int32_t handle, void* buffer, int32_t count) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const auto found = r.handles.find(handle);
  if (found == r.handles.end()) return TAV_E_INVALID_HANDLE;
  OpenStream& open = found->second;
  if (count < 0) return TAV_E_NO_ROOM;
  if (!open.canRead) return TAV_E_ACCESS_DENIED;
  const auto& bytes = open.stream->bytes;
  const auto position = static_cast<std::size_t>(open.position);
  if (count == 0 || position >= bytes.size()) return 0;
  if (!buffer) return TAV_E_NO_ROOM;
  const std::size_t n = std::min(bytes.size() - position, static_cast<std::size_t>(count));
  std::memcpy(buffer, bytes.data() + position, n);
  open.position += static_cast<int32_t>(n);
  return static_cast<int32_t>(n);
}

int32_t TAV_CALL RamWrite(int32_t handle, const void* buffer, int32_t count) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const auto found = r.handles.find(handle);
  if (found == r.handles.end()) return TAV_E_INVALID_HANDLE;
  OpenStream& open = found->second;
  if (count < 0) return TAV_E_NO_ROOM;
  if (!open.canWrite) return TAV_E_ACCESS_DENIED;
  auto& bytes = open.stream->bytes;
  const auto position = static_cast<std::size_t>(open.position);
  try {
    if (count == 0) {
      bytes.resize(position, 0);
      return 0;
    }
    if (!buffer) return TAV_E_NO_ROOM;
    const int64_t end = static_cast<int64_t>(open.position) + count;
    if (end > kMaxSize) return TAV_E_DISK_FULL;
    if (static_cast<std::size_t>(end) > bytes.size())
      bytes.resize(static_cast<std::size_t>(end), 0);
  } catch (...) {
    return TAV_E_NO_MEMORY;
  }
  std::memcpy(bytes.data() + position, buffer, static_cast<std::size_t>(count));
  open.position += count;
  return 0;
}

int32_t TAV_CALL RamSeek(int32_t handle, int32_t offset, int32_t origin) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const auto found = r.handles.find(handle);
  if (found == r.handles.end()) return TAV_E_INVALID_HANDLE;
  OpenStream& open = found->second;
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = open.position; break;
    case 2: base = static_cast<int64_t>(open.stream->bytes.size()); break;
    default: return TAV_E_NO_ROOM;
  }
  const int64_t target = base + offset;
  if (target < 0 || target > kMaxSize) return TAV_E_SEEK_FAILED;
  open.position = static_cast<int32_t>(target);
  return open.position;
}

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

extern "C" TAV_API const IoFns* TAV_CALL RIOGetIOFuncsW(void) { return &tavpcx::host::ram::kTable; }
