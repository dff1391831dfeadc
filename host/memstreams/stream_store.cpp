/*
 * Keeps two maps: names to shared byte buffers, and handle numbers to a share of a buffer with its
 * own position and access rights. Create and Open look a name up once; after that Read, Write and
 * Seek go by handle alone, so they still work when the name is gone. Create, Write and Put change
 * a buffer in place, which is how every handle on the stream sees the change.
 */
#include "memstreams/stream_store.h"

#include <algorithm>
#include <cstring>

namespace tavpcx::host::mem {

// Write lets no position pass this cap, so positions fit the int32_t that Seek and Position
// return.
StreamStore::StreamStore(int64_t maxBytes) : maxBytes_(std::min<int64_t>(maxBytes, INT32_MAX)) {}

int32_t StreamStore::NewHandle(std::shared_ptr<Bytes> bytes, bool canRead, bool canWrite) {
  if (handles_.size() >= static_cast<size_t>(INT32_MAX)) return TAV_E_RESOURCES;
  // Counting on rather than reusing the lowest free number keeps a stale
  // handle from reaching a stream opened later.
  int32_t handle = lastHandle_;
  // After INT32_MAX the count wraps to 1, so a handle is never 0 or negative and cannot be taken
  // for an error code. The size check above leaves at least one number free, so the loop ends.
  do {
    handle = handle == INT32_MAX ? 1 : handle + 1;
  } while (handles_.count(handle) != 0);
  handles_.emplace(handle, OpenStream{std::move(bytes), 0, canRead, canWrite});
  lastHandle_ = handle;
  return handle;
}

StreamStore::OpenStream* StreamStore::OpenOf(int32_t handle) {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

int32_t StreamStore::Create(const Name& name, uint32_t flags) {
  const auto found = byName_.find(name);
  std::shared_ptr<Bytes> bytes;
  if (found != byName_.end()) {
    if ((flags & kCreateNew) != 0) return TAV_E_CANNOT_CREATE;
    bytes = found->second;
    Bytes().swap(*bytes);  // emptied for every handle open on it, its memory given back
  } else {
    bytes = std::make_shared<Bytes>();
    byName_.emplace(name, bytes);
  }
  return NewHandle(std::move(bytes), true, true);
}

int32_t StreamStore::Open(const Name& name, bool canRead, bool canWrite) {
  const auto found = byName_.find(name);
  if (found == byName_.end()) return TAV_E_NOT_FOUND;
  return NewHandle(found->second, canRead, canWrite);
}

int32_t StreamStore::Remove(const Name& name) {
  return byName_.erase(name) != 0 ? 0 : TAV_E_NOT_FOUND;
}

int32_t StreamStore::Close(int32_t handle) {
  if (handle == 0) return 0;
  return handles_.erase(handle) != 0 ? 0 : TAV_E_INVALID_HANDLE;
}

int32_t StreamStore::Read(int32_t handle, void* buffer, int32_t count) {
  OpenStream* open = OpenOf(handle);
  if (open == nullptr) return TAV_E_INVALID_HANDLE;
  if (count < 0) return TAV_E_NO_ROOM;
  if (!open->canRead) return TAV_E_ACCESS_DENIED;
  const Bytes& bytes = *open->bytes;
  // Negative when the position lies past the end, after a seek or after another handle shortened
  // the stream. With 10 bytes and position 12 it is -2, and the read returns 0.
  const int64_t left = static_cast<int64_t>(bytes.size()) - open->position;
  if (count == 0 || left <= 0) return 0;
  if (buffer == nullptr) return TAV_E_NO_ROOM;
  const int64_t got = std::min<int64_t>(count, left);
  std::memcpy(buffer, bytes.data() + open->position, static_cast<size_t>(got));
  open->position += got;
  return static_cast<int32_t>(got);
}

int32_t StreamStore::Write(int32_t handle, const void* buffer, int32_t count) {
  OpenStream* open = OpenOf(handle);
  if (open == nullptr) return TAV_E_INVALID_HANDLE;
  if (count < 0) return TAV_E_NO_ROOM;
  if (!open->canWrite) return TAV_E_ACCESS_DENIED;
  if (count > 0 && buffer == nullptr) return TAV_E_NO_ROOM;
  // The sum is taken in 64 bits because position and count may each be close to INT32_MAX.
  const int64_t end = open->position + count;
  if (end > maxBytes_) return TAV_E_DISK_FULL;
  Bytes& bytes = *open->bytes;
  if (count == 0) {
    // Cuts or extends, and leaves the position alone: at position 4 a 10-byte stream keeps 4
    // bytes, at position 12 it gains two zeros.
    bytes.resize(static_cast<size_t>(end), 0);  // the stream ends here
    return 0;
  }
  // Only ever grows, so overwriting the middle keeps the tail. Two bytes written at position 5 of
  // a 3-byte stream make it 7 long, with bytes 3 and 4 zero.
  if (static_cast<size_t>(end) > bytes.size()) bytes.resize(static_cast<size_t>(end), 0);
  std::memcpy(bytes.data() + open->position, buffer, static_cast<size_t>(count));
  open->position = end;
  return 0;
}

int32_t StreamStore::Seek(int32_t handle, int32_t offset, int32_t origin) {
  OpenStream* open = OpenOf(handle);
  if (open == nullptr) return TAV_E_INVALID_HANDLE;
  int64_t from = 0;
  switch (origin) {
    case 0: from = 0; break;
    case 1: from = open->position; break;
    case 2: from = static_cast<int64_t>(open->bytes->size()); break;
    default: return TAV_E_NO_ROOM;
  }
  // The limit is INT32_MAX and not maxBytes_: a seek beyond the cap succeeds, and the next write
  // there reports the full disk.
  const int64_t target = from + offset;
  if (target < 0 || target > INT32_MAX) return TAV_E_SEEK_FAILED;
  open->position = target;
  return static_cast<int32_t>(target);
}

void StreamStore::Put(const Name& name, Bytes bytes) {
  std::shared_ptr<Bytes>& stream = byName_[name];
  if (!stream) stream = std::make_shared<Bytes>();
  // Swaps the content inside the shared buffer; replacing the pointer would leave open handles on
  // the old bytes. Their positions stay as they were.
  stream->swap(bytes);
}

bool StreamStore::Has(const Name& name) const { return byName_.count(name) != 0; }

Bytes StreamStore::Get(const Name& name) const {
  const Bytes* bytes = Find(name);
  return bytes != nullptr ? *bytes : Bytes();
}

// The pointer borrows the store's own buffer: later writes show through it, and it dangles once
// the name is removed and the last handle on the stream is closed.
const Bytes* StreamStore::Find(const Name& name) const {
  const auto found = byName_.find(name);
  return found == byName_.end() ? nullptr : found->second.get();
}

void StreamStore::Clear() { byName_.clear(); }

int32_t StreamStore::Position(int32_t handle) const {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? -1 : static_cast<int32_t>(found->second.position);
}

}  // namespace tavpcx::host::mem
