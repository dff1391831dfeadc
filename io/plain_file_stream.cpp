// Plain files of the built-in table: the system's file services on a path.
#include <climits>

#include "io/file_stream.h"
#include "io/stream_adapter.h"
#include "io/stream_rec.h"
#include "io/system_error.h"
#include "platform/platform.h"

namespace tavpcx::io {
namespace {

using namespace platform;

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

int32_t Read(StreamRec& record, void* buffer, int32_t count) {
  uint32_t got = 0;
  if (!ReadFile(record.file, buffer, static_cast<uint32_t>(count), &got)) {
    return MapSystemError(TAV_E_READ_FAILED);
  }
  return static_cast<int32_t>(got);
}

int32_t Write(StreamRec& record, const void* buffer, int32_t count) {
  if (record.reopenForWrite) {
    if (const int32_t reopened = ReopenForWrite(record); reopened != 0) return reopened;
  }
  if (count == 0) {
    if (!SetEndOfFile(record.file)) return MapSystemError(TAV_E_WRITE_FAILED);
    record.reopenForWrite = 0;
    return 0;
  }
  uint32_t written = 0;
  if (!WriteFile(record.file, buffer, static_cast<uint32_t>(count), &written)) {
    const uint32_t error = GetLastError();
    if (error == kErrDiskFull) return TAV_E_DISK_FULL;
    return MapSystemErrorNumber(error, TAV_E_WRITE_FAILED);
  }
  if (written < static_cast<uint32_t>(count)) return TAV_E_DISK_FULL;
  record.reopenForWrite = 0;
  return 0;
}

int32_t Seek(StreamRec& record, int32_t offset, int32_t origin) {
  int64_t position = 0;
  if (!SetFilePointer(record.file, offset, static_cast<uint32_t>(origin), &position)) {
    return MapSystemError(TAV_E_SEEK_FAILED);
  }
  // A position past 2 GiB has no non-negative 32-bit form; cutting it would
  // look like an error code or like another position.
  if (position > INT32_MAX) return TAV_E_SEEK_FAILED;
  return static_cast<int32_t>(position);
}

int32_t Close(StreamRec& record) {
  // A file lost in a failed reopen for writing has nothing left to close.
  if (record.file != kInvalidFile && !CloseFile(record.file)) {
    return MapSystemError(TAV_E_CLOSE_FAILED);
  }
  FreeStreamRec(&record);
  return 0;
}

}  // namespace

const StreamAdapter kPlainFileAdapter = {Read, Write, Seek, Close};

int32_t CreatePlainFile(StreamRec& record, const char16_t* name, uint32_t flags) {
  const uint32_t access = (flags & kCreateReadOnly) ? kAccessRead : (kAccessRead | kAccessWrite);
  const uint32_t disposition = (flags & kCreateNewOnly) ? kCreateNew : kCreateAlways;
  const uint32_t attributes = kAttrNormal | (flags & kCreateAttributeMask);
  record.file = CreateFileHandle(name, access, kShareRead | kShareWrite, disposition, attributes);
  if (record.file == kInvalidFile) return MapSystemError(TAV_E_CANNOT_CREATE);
  record.adapter = &kPlainFileAdapter;
  return 0;
}

int32_t OpenPlainFile(StreamRec& record) {
  // Opened for reading first even when writing is wanted: a document that is
  // only read never needs write access, and a read-only file still opens.
  const uint32_t firstAccess =
      (record.wantedAccess & kAccessWrite) ? kAccessRead : record.wantedAccess;
  record.file =
      CreateFileHandle(record.name, firstAccess, record.shareMode, kOpenExisting, kAttrNormal);
  if (record.file == kInvalidFile) return TAV_E_CANNOT_OPEN;
  record.adapter = &kPlainFileAdapter;
  return 0;
}

}  // namespace tavpcx::io
