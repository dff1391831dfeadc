// Streams served by a RAM-stream library: every call goes to the library's
// table with the library's own handle, and its result comes back unchanged.
#include "io/io_table.h"
#include "io/stream_adapter.h"
#include "io/stream_drivers.h"
#include "io/stream_rec.h"
#include "platform/platform.h"

namespace tavpcx::io {
namespace {

// A library reports its own failures; the last system error is cleared first
// so that a stale one from an earlier call is not taken for the library's.
const IoFns& LibraryTable(const StreamRec& record) {
  platform::SetLastError(platform::kErrNone);
  return *record.driver->table;
}

int32_t Read(StreamRec& record, void* buffer, int32_t count) {
  const IoFns& table = LibraryTable(record);
  if (table.read == nullptr) return TAV_E_MISSING_FUNCTION;
  return IoRead(table, record.driverHandle, buffer, count);
}

int32_t Write(StreamRec& record, const void* buffer, int32_t count) {
  const IoFns& table = LibraryTable(record);
  if (table.write == nullptr) return TAV_E_MISSING_FUNCTION;
  return IoWrite(table, record.driverHandle, buffer, count);
}

int32_t Seek(StreamRec& record, int32_t offset, int32_t origin) {
  const IoFns& table = LibraryTable(record);
  if (table.seek == nullptr) return TAV_E_MISSING_FUNCTION;
  return IoSeek(table, record.driverHandle, offset, origin);
}

// The library's result is passed on; its stream is gone either way. Without
// a close entry the stream stays open and the record is kept.
int32_t Close(StreamRec& record) {
  const IoFns& table = LibraryTable(record);
  if (table.close == nullptr) return TAV_E_MISSING_FUNCTION;
  const int32_t result = IoClose(table, record.driverHandle);
  FreeStreamRec(&record);
  return result;
}

int32_t Opened(StreamRec& record, int32_t result) {
  if (result > 0) {
    record.driverHandle = result;
    record.adapter = &kLibraryAdapter;
  }
  return result;
}

}  // namespace

const StreamAdapter kLibraryAdapter = {Read, Write, Seek, Close};

int32_t CreateLibraryStream(StreamRec& record, const char16_t* name, int32_t kind,
                            int32_t signature, TavBase base, uint32_t flags) {
  const IoFns& table = LibraryTable(record);
  if (table.create == nullptr) return TAV_E_MISSING_FUNCTION;
  return Opened(record, IoCreate(table, name, kind, signature, base, flags));
}

int32_t OpenLibraryStream(StreamRec& record, const char16_t* name, int32_t kind, int32_t signature,
                          TavBase base, uint32_t flags) {
  const IoFns& table = LibraryTable(record);
  if (table.open == nullptr) return TAV_E_MISSING_FUNCTION;
  return Opened(record, IoOpen(table, name, kind, signature, base, flags));
}

}  // namespace tavpcx::io
