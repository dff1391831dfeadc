// Named in-memory streams and the handles open on them, behaving as files do
// on POSIX: create empties an existing stream for every handle open on it,
// and a removed stream stays readable and writable through the handles still
// open on it. The one store behind the RAM-stream library and the in-memory
// stream tables of the tests and the fuzz targets; each of those adds what is
// its own (a lock, names from the table's pointers, faults, a record of the
// calls). Internal: no host sees it, and it depends on no test code.
#pragma once

#include <tav/tavbase.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavpcx::host::mem {

using Name = std::u16string;
using Bytes = std::vector<uint8_t>;

// Create's flag that refuses an existing name, as for files.
inline constexpr uint32_t kCreateNew = 0x8000;

class StreamStore {
 public:
  // A write that would make a stream longer than maxBytes (at most
  // INT32_MAX) fails with TAV_E_DISK_FULL and changes nothing.
  explicit StreamStore(int64_t maxBytes = INT32_MAX);

  // The table's entries, with their results: a handle, a byte count, a
  // position, 0, or a negative code. Names are given as strings; the callers
  // refuse null names with their own codes. std::bad_alloc may escape.
  //
  // Makes the named stream, or empties it (kCreateNew: TAV_E_CANNOT_CREATE
  // instead); the handle reads and writes.
  int32_t Create(const Name& name, uint32_t flags);
  // An existing stream, or TAV_E_NOT_FOUND.
  int32_t Open(const Name& name, bool canRead, bool canWrite);
  // 0, or TAV_E_NOT_FOUND.
  int32_t Remove(const Name& name);
  // 0; handle 0 is accepted; TAV_E_INVALID_HANDLE for one not open.
  int32_t Close(int32_t handle);
  // Bytes read from the position (0 at or past the end).
  int32_t Read(int32_t handle, void* buffer, int32_t count);
  // 0 when all were written; a gap before the position fills with zeros.
  // count 0 makes the stream end at the position.
  int32_t Write(int32_t handle, const void* buffer, int32_t count);
  // The new position (origin 0 start, 1 position, 2 end), which may lie past
  // the end; TAV_E_SEEK_FAILED below 0 or above INT32_MAX, TAV_E_NO_ROOM for
  // another origin.
  int32_t Seek(int32_t handle, int32_t offset, int32_t origin);

  // The host's side. Put replaces the content (handles open on the stream
  // see the new one), making the stream when there is none.
  void Put(const Name& name, Bytes bytes);
  bool Has(const Name& name) const;
  // The content; empty when there is no such stream.
  Bytes Get(const Name& name) const;
  // The content, or null when there is no such stream.
  const Bytes* Find(const Name& name) const;
  // Removes every stream, as Remove does for each.
  void Clear();

  size_t OpenHandles() const { return handles_.size(); }
  // The position of an open handle, or -1.
  int32_t Position(int32_t handle) const;

 private:
  struct OpenStream {
    std::shared_ptr<Bytes> bytes;  // keeps a removed stream alive
    int64_t position = 0;
    bool canRead = true;
    bool canWrite = true;
  };

  int32_t NewHandle(std::shared_ptr<Bytes> bytes, bool canRead, bool canWrite);
  OpenStream* OpenOf(int32_t handle);

  int64_t maxBytes_;
  std::map<Name, std::shared_ptr<Bytes>> byName_;
  std::map<int32_t, OpenStream> handles_;
  int32_t lastHandle_ = 0;
};

}  // namespace tavpcx::host::mem
