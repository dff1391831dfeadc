// Streams served by a RAM-stream library: every call goes to the library's
// table with the library's own handle, and its result comes back unchanged.
#include "io/io_table.h"
#include "io/stream_adapter.h"
#include "io/stream_drivers.h"
#include "io/stream_rec.h"
#include "platform/platform.h"

namespace tavpcx::io {
namespace {

struct LibraryStream {
  StreamDriverEntry* library;  // the RAM-stream library serving the stream
  int32_t handle;              // the library's own handle
};

LibraryStream& StateOf(const StreamRec& record) {
  return *static_cast<LibraryStream*>(record.state);
}

// A library reports its own failures; the last system error is cleared first
// so that a stale one from an earlier call is not taken for the library's.
const IoFns& TableOf(const StreamDriverEntry* library) {
  platform::SetLastError(platform::kErrNone);
  return *library->table;
}

int32_t Read(StreamRec& record, void* buffer, int32_t count) {
  const LibraryStream& stream = StateOf(record);
  const IoFns& table = TableOf(stream.library);
  if (table.read == nullptr) return TAV_E_MISSING_FUNCTION;
  return IoRead(table, stream.handle, buffer, count);
}

int32_t Write(StreamRec& record, const void* buffer, int32_t count) {
  const LibraryStream& stream = StateOf(record);
  const IoFns& table = TableOf(stream.library);
  if (table.write == nullptr) return TAV_E_MISSING_FUNCTION;
  return IoWrite(table, stream.handle, buffer, count);
}

int32_t Seek(StreamRec& record, int32_t offset, int32_t origin) {
  const LibraryStream& stream = StateOf(record);
  const IoFns& table = TableOf(stream.library);
  if (table.seek == nullptr) return TAV_E_MISSING_FUNCTION;
  return IoSeek(table, stream.handle, offset, origin);
}

// The library's result is passed on; its stream is gone either way. Without
// a close entry the stream stays open and the record is kept.
int32_t Close(StreamRec& record) {
  const LibraryStream& stream = StateOf(record);
  const IoFns& table = TableOf(stream.library);
  if (table.close == nullptr) return TAV_E_MISSING_FUNCTION;
  const int32_t result = IoClose(table, stream.handle);
  platform::LocalFree(record.state);
  FreeStreamRec(&record);
  return result;
}

// The library's create or open, through call; the record becomes the
// library's stream when it gives a handle.
template <typename Call>
int32_t Open(StreamRec& record, StreamDriverEntry* library, Call call) {
  auto* stream = static_cast<LibraryStream*>(
      platform::LocalAlloc(platform::kMemZeroInit, sizeof(LibraryStream)));
  if (stream == nullptr) return TAV_E_NO_MEMORY;
  const int32_t result = call(TableOf(library));
  if (result <= 0) {
    // The caller maps the system error the library left.
    const uint32_t error = platform::GetLastError();
    platform::LocalFree(stream);
    platform::SetLastError(error);
    return result;
  }
  stream->library = library;
  stream->handle = result;
  record.state = stream;
  record.adapter = &kLibraryAdapter;
  return result;
}

}  // namespace

const StreamAdapter kLibraryAdapter = {Read, Write, Seek, Close};

int32_t CreateLibraryStream(StreamRec& record, StreamDriverEntry* library, const char16_t* name,
                            int32_t kind, int32_t signature, TavBase base, uint32_t flags) {
  return Open(record, library, [&](const IoFns& table) {
    if (table.create == nullptr) return int32_t(TAV_E_MISSING_FUNCTION);
    return IoCreate(table, name, kind, signature, base, flags);
  });
}

int32_t OpenLibraryStream(StreamRec& record, StreamDriverEntry* library, const char16_t* name,
                          int32_t kind, int32_t signature, TavBase base, uint32_t flags) {
  return Open(record, library, [&](const IoFns& table) {
    if (table.open == nullptr) return int32_t(TAV_E_MISSING_FUNCTION);
    return IoOpen(table, name, kind, signature, base, flags);
  });
}

}  // namespace tavpcx::io
