#include "io/file_stream.h"

#include <tav/tavpcxn.h>

#include "io/io_table.h"
#include "io/name_convert.h"
#include "io/stream_adapter.h"
#include "io/stream_drivers.h"
#include "io/stream_rec.h"
#include "io/system_error.h"
#include "io/url_stream.h"
#include "platform/platform.h"

// The built-in table: create and open choose the stream's adapter (RAM-stream
// library, URL, plain file) and keep it in the record; every later call goes
// to that adapter.
namespace tavpcx::io {
namespace {

// Hosts know the open flags by their names in the driver's header.
static_assert(TAV_OPEN_READ == 0 && TAV_OPEN_WRITE == 1 && TAV_OPEN_READ_WRITE == 2 &&
              (TAV_OPEN_READ_WRITE & ~kOpenAccessMask) == 0);
static_assert(TAV_OPEN_SHARE_NONE == kOpenShareNone && TAV_OPEN_SHARE_READ == kOpenShareRead &&
              TAV_OPEN_SHARE_WRITE == kOpenShareWrite);

using namespace platform;

constexpr char kFilePrefix[] = "file://";
constexpr size_t kFilePrefixLength = sizeof kFilePrefix - 1;

// Copies a name that the caller has checked to fit.
void KeepName(StreamRec& record, const char16_t* name) {
  size_t i = 0;
  for (; i + 1 < kStreamNameChars && name[i] != 0; ++i) record.name[i] = name[i];
  record.name[i] = 0;
}

bool BadTransfer(const void* buffer, int32_t count) {
  return count < 0 || (count > 0 && buffer == nullptr);
}

// Maps the last system error before anything else can change it, then
// releases the record.
int32_t FailAndFree(StreamRec* record, int32_t defaultCode) {
  const int32_t code = MapSystemError(defaultCode);
  FreeStreamRec(record);
  return code;
}

}  // namespace

int32_t TAV_CALL FileCreate(const void* nameArg, int32_t kind, int32_t signature, TavBase base,
                            uint32_t flags) {
  const auto* name = static_cast<const char16_t*>(nameArg);
  if (name == nullptr) return TAV_E_CANNOT_CREATE;
  // A library's stream keeps its name; a longer one could not be kept, and no
  // file system takes such a plain name either.
  if (WideLength(name) >= kStreamNameChars) return TAV_E_CANNOT_CREATE;
  StreamRec* record = nullptr;
  if (const int32_t made = NewStreamRec(&record); made != 0) return made;

  if (StreamDriverEntry* library = BindStreamDriver(name)) {
    if (CreateLibraryStream(*record, library, name, kind, signature, base, flags) <= 0) {
      return FailAndFree(record, TAV_E_CANNOT_CREATE);
    }
    KeepName(*record, name);
    return record->handle;
  }
  if (const int32_t created = CreatePlainFile(*record, name, flags); created != 0) {
    FreeStreamRec(record);
    return created;
  }
  return record->handle;
}

int32_t TAV_CALL FileOpen(const void* nameArg, int32_t kind, int32_t signature, TavBase base,
                          uint32_t flags) {
  const auto* name = static_cast<const char16_t*>(nameArg);
  if (name == nullptr) return TAV_E_CANNOT_OPEN;
  const char16_t* fileName = BeginsWithNoCase(name, kFilePrefix) ? name + kFilePrefixLength : name;
  // The record keeps the name for the reopen at the first write.
  if (WideLength(fileName) >= kStreamNameChars) return TAV_E_CANNOT_OPEN;

  // The stream's kind is settled before its record is made: a URL that
  // cannot be kept is refused with nothing allocated.
  StreamDriverEntry* library = BindStreamDriver(name);
  UrlTarget url;
  if (library == nullptr) {
    if (const int32_t planned = PlanUrl(name, base, url); planned != 0) return planned;
  }

  StreamRec* record = nullptr;
  if (const int32_t made = NewStreamRec(&record); made != 0) return made;
  if (library != nullptr) {
    if (OpenLibraryStream(*record, library, name, kind, signature, base, flags) <= 0) {
      FreeStreamRec(record);
      return TAV_E_CANNOT_OPEN;
    }
    KeepName(*record, name);
    return record->handle;
  }
  if (url.ready() && OpenUrl(*record, url)) return record->handle;

  KeepName(*record, fileName);
  if (const int32_t opened = OpenPlainFile(*record, flags); opened != 0) {
    FreeStreamRec(record);
    return opened;
  }
  return record->handle;
}

int32_t TAV_CALL FileRemove(const void* nameArg, int32_t reserved) {
  const auto* name = static_cast<const char16_t*>(nameArg);
  if (name == nullptr) return TAV_E_CANNOT_DELETE;
  if (StreamDriverEntry* entry = BindStreamDriver(name)) {
    if (entry->table->remove == nullptr) return TAV_E_MISSING_FUNCTION;
    SetLastError(kErrNone);
    return IoRemove(*entry->table, name, reserved);
  }
  if (!DeleteFileByName(name)) return MapSystemError(TAV_E_CANNOT_DELETE);
  return 0;
}

int32_t TAV_CALL FileClose(int32_t handle) {
  if (handle == 0) return 0;
  StreamRec* record = StreamOf(handle);
  if (record == nullptr) return TAV_E_INVALID_HANDLE;
  return record->adapter->close(*record);
}

int32_t TAV_CALL FileWrite(int32_t handle, const void* buffer, int32_t count) {
  StreamRec* record = StreamOf(handle);
  if (record == nullptr) return TAV_E_INVALID_HANDLE;
  if (BadTransfer(buffer, count)) return TAV_E_NO_ROOM;
  return record->adapter->write(*record, buffer, count);
}

int32_t TAV_CALL FileRead(int32_t handle, void* buffer, int32_t count) {
  StreamRec* record = StreamOf(handle);
  if (record == nullptr) return TAV_E_INVALID_HANDLE;
  if (BadTransfer(buffer, count)) return TAV_E_NO_ROOM;
  return record->adapter->read(*record, buffer, count);
}

int32_t TAV_CALL FileSeek(int32_t handle, int32_t offset, int32_t origin) {
  StreamRec* record = StreamOf(handle);
  if (record == nullptr) return TAV_E_INVALID_HANDLE;
  return record->adapter->seek(*record, offset, origin);
}

}  // namespace tavpcx::io
