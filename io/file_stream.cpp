#include "io/file_stream.h"

#include <tav/tavpcxn.h>

#include <climits>

#include "io/io_table.h"
#include "io/name_convert.h"
#include "io/stream_drivers.h"
#include "io/stream_rec.h"
#include "io/system_error.h"
#include "io/url_stream.h"
#include "platform/platform.h"

namespace tavpcx::io {
namespace {

// Hosts know the open flags by their names in the driver's header.
static_assert(TAV_OPEN_READ == 0 && TAV_OPEN_WRITE == 1 && TAV_OPEN_READ_WRITE == 2 &&
              (TAV_OPEN_READ_WRITE & ~kOpenAccessMask) == 0);
static_assert(TAV_OPEN_SHARE_NONE == kOpenShareNone && TAV_OPEN_SHARE_READ == kOpenShareRead &&
              TAV_OPEN_SHARE_WRITE == kOpenShareWrite);

using namespace platform;

constexpr char16_t kFilePrefix[] = u"file://";
constexpr size_t kFilePrefixLength = 7;

bool HasFilePrefix(const char16_t* name) {
  for (size_t i = 0; i < kFilePrefixLength; ++i) {
    char16_t c = name[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kFilePrefix[i]) return false;  // also stops at the end of name
  }
  return true;
}

// Copies a name that the caller has checked to fit.
void KeepName(StreamRec& record, const char16_t* name) {
  size_t i = 0;
  for (; i + 1 < kStreamNameChars && name[i] != 0; ++i) record.name[i] = name[i];
  record.name[i] = 0;
}

uint32_t OpenAccess(uint32_t flags) {
  switch (flags & kOpenAccessMask) {
    case 0: return kAccessRead;
    case 1: return kAccessWrite;
    default: return kAccessRead | kAccessWrite;
  }
}

uint32_t OpenSharing(uint32_t flags) {
  switch (flags & kOpenShareMask) {
    case kOpenShareNone: return 0;
    case kOpenShareRead: return kShareRead;
    case kOpenShareWrite: return kShareWrite;
    default: return kShareRead | kShareWrite;
  }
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

// A library reports its own failures; the last system error is cleared first
// so that a stale one from an earlier call is not taken for the library's.
const IoFns& LibraryTable(const StreamRec& record) {
  SetLastError(kErrNone);
  return *record.driver->table;
}

// The file was opened for reading while write access was wanted: reopen it
// as wanted (or, failing that, for reading for good) at the same position.
int32_t ReopenForWrite(StreamRec& record) {
  int64_t position = 0;
  if (!SetFilePointer(record.file, 0, kOriginCurrent, &position)) {
    return MapSystemError(TAV_E_SEEK_FAILED);
  }
  if (!CloseFile(record.file)) return MapSystemError(TAV_E_CLOSE_FAILED);
  // Never leave a closed handle behind: it could be reused by another open.
  record.file = kInvalidFile;
  bool readOnly = false;
  record.file = CreateFileHandle(record.name, record.wantedAccess, record.shareMode, kOpenExisting,
                                 kAttrNormal);
  if (record.file == kInvalidFile) {
    record.wantedAccess = kAccessRead;
    readOnly = true;
    record.file =
        CreateFileHandle(record.name, kAccessRead, record.shareMode, kOpenExisting, kAttrNormal);
    if (record.file == kInvalidFile) return MapSystemError(TAV_E_CANNOT_OPEN);
  }
  int64_t back = 0;
  if (!SetFilePointer(record.file, position, kOriginBegin, &back)) {
    return MapSystemError(TAV_E_SEEK_FAILED);
  }
  return readOnly ? TAV_E_WRITE_FAILED : 0;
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

  if (BindStreamDriver(record, name) != nullptr) {
    const IoFns& table = LibraryTable(*record);
    const int32_t result = table.create != nullptr
                               ? IoCreate(table, name, kind, signature, base, flags)
                               : TAV_E_MISSING_FUNCTION;
    if (result > 0) {
      record->driverHandle = result;
      KeepName(*record, name);
      return record->handle;
    }
    return FailAndFree(record, TAV_E_CANNOT_CREATE);
  }

  const uint32_t access = (flags & kCreateReadOnly) ? kAccessRead : (kAccessRead | kAccessWrite);
  const uint32_t disposition = (flags & kCreateNewOnly) ? kCreateNew : kCreateAlways;
  const uint32_t attributes = kAttrNormal | (flags & kCreateAttributeMask);
  record->file = CreateFileHandle(name, access, kShareRead | kShareWrite, disposition, attributes);
  if (record->file == kInvalidFile) return FailAndFree(record, TAV_E_CANNOT_CREATE);
  return record->handle;
}

int32_t TAV_CALL FileOpen(const void* nameArg, int32_t kind, int32_t signature, TavBase base,
                          uint32_t flags) {
  const auto* name = static_cast<const char16_t*>(nameArg);
  if (name == nullptr) return TAV_E_CANNOT_OPEN;
  const char16_t* fileName = HasFilePrefix(name) ? name + kFilePrefixLength : name;
  // The record keeps the name for the reopen at the first write.
  if (WideLength(fileName) >= kStreamNameChars) return TAV_E_CANNOT_OPEN;

  const uint32_t access = OpenAccess(flags);
  const uint32_t sharing = OpenSharing(flags);
  StreamRec* record = nullptr;
  if (const int32_t made = NewStreamRec(&record); made != 0) return made;
  record->wantedAccess = access;
  record->shareMode = sharing;
  if (access & kAccessWrite) record->reopenForWrite = 1;

  if (BindStreamDriver(record, name) != nullptr) {
    const IoFns& table = LibraryTable(*record);
    const int32_t result = table.open != nullptr ? IoOpen(table, name, kind, signature, base, flags)
                                                 : TAV_E_MISSING_FUNCTION;
    if (result > 0) {
      record->driverHandle = result;
      KeepName(*record, name);
      return record->handle;
    }
    FreeStreamRec(record);
    return TAV_E_CANNOT_OPEN;
  }

  if (TryOpenUrl(*record, name, base)) return record->handle;

  KeepName(*record, fileName);
  // Opened for reading first even when writing is wanted: a document that is
  // only read never needs write access, and a read-only file still opens.
  const uint32_t firstAccess = (access & kAccessWrite) ? kAccessRead : access;
  record->file = CreateFileHandle(record->name, firstAccess, sharing, kOpenExisting, kAttrNormal);
  if (record->file == kInvalidFile) {
    FreeStreamRec(record);
    return TAV_E_CANNOT_OPEN;
  }
  return record->handle;
}

int32_t TAV_CALL FileRemove(const void* nameArg, int32_t reserved) {
  const auto* name = static_cast<const char16_t*>(nameArg);
  if (name == nullptr) return TAV_E_CANNOT_DELETE;
  if (StreamDriverEntry* entry = BindStreamDriver(nullptr, name)) {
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
  if (record->driver != nullptr) {
    const IoFns& table = LibraryTable(*record);
    if (table.close == nullptr) return TAV_E_MISSING_FUNCTION;
    const int32_t result = IoClose(table, record->driverHandle);
    FreeStreamRec(record);
    return result;
  }
  if (record->inetUrl != nullptr) {
    FreeStreamRec(record);
    return 0;
  }
  // A file lost in a failed reopen for writing has nothing left to close.
  if (record->file != kInvalidFile && !CloseFile(record->file)) {
    return MapSystemError(TAV_E_CLOSE_FAILED);
  }
  FreeStreamRec(record);
  return 0;
}

int32_t TAV_CALL FileWrite(int32_t handle, const void* buffer, int32_t count) {
  StreamRec* record = StreamOf(handle);
  if (record == nullptr) return TAV_E_INVALID_HANDLE;
  if (BadTransfer(buffer, count)) return TAV_E_NO_ROOM;
  if (record->driver != nullptr) {
    const IoFns& table = LibraryTable(*record);
    if (table.write == nullptr) return TAV_E_MISSING_FUNCTION;
    return IoWrite(table, record->driverHandle, buffer, count);
  }
  if (record->inetUrl != nullptr) return TAV_E_ACCESS_DENIED;

  if (record->reopenForWrite) {
    if (const int32_t reopened = ReopenForWrite(*record); reopened != 0) return reopened;
  }
  if (count == 0) {
    if (!SetEndOfFile(record->file)) return MapSystemError(TAV_E_WRITE_FAILED);
    record->reopenForWrite = 0;
    return 0;
  }
  uint32_t written = 0;
  if (!WriteFile(record->file, buffer, static_cast<uint32_t>(count), &written)) {
    const uint32_t error = GetLastError();
    if (error == kErrDiskFull) return TAV_E_DISK_FULL;
    return MapSystemErrorNumber(error, TAV_E_WRITE_FAILED);
  }
  if (written < static_cast<uint32_t>(count)) return TAV_E_DISK_FULL;
  record->reopenForWrite = 0;
  return 0;
}

int32_t TAV_CALL FileRead(int32_t handle, void* buffer, int32_t count) {
  StreamRec* record = StreamOf(handle);
  if (record == nullptr) return TAV_E_INVALID_HANDLE;
  if (BadTransfer(buffer, count)) return TAV_E_NO_ROOM;
  if (record->driver != nullptr) {
    const IoFns& table = LibraryTable(*record);
    if (table.read == nullptr) return TAV_E_MISSING_FUNCTION;
    return IoRead(table, record->driverHandle, buffer, count);
  }
  if (record->inetUrl != nullptr) return UrlRead(*record, buffer, count);
  uint32_t got = 0;
  if (!ReadFile(record->file, buffer, static_cast<uint32_t>(count), &got)) {
    return MapSystemError(TAV_E_READ_FAILED);
  }
  return static_cast<int32_t>(got);
}

int32_t TAV_CALL FileSeek(int32_t handle, int32_t offset, int32_t origin) {
  StreamRec* record = StreamOf(handle);
  if (record == nullptr) return TAV_E_INVALID_HANDLE;
  if (record->driver != nullptr) {
    const IoFns& table = LibraryTable(*record);
    if (table.seek == nullptr) return TAV_E_MISSING_FUNCTION;
    return IoSeek(table, record->driverHandle, offset, origin);
  }
  if (record->inetUrl != nullptr) return UrlSeek(*record, offset, origin);
  int64_t position = 0;
  if (!SetFilePointer(record->file, offset, static_cast<uint32_t>(origin), &position)) {
    return MapSystemError(TAV_E_SEEK_FAILED);
  }
  // A position past 2 GiB has no non-negative 32-bit form; cutting it would
  // look like an error code or like another position.
  if (position > INT32_MAX) return TAV_E_SEEK_FAILED;
  return static_cast<int32_t>(position);
}

}  // namespace tavpcx::io
