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

struct PlainFile {
  FileHandle file;          // invalid once a failed reopen lost it
  uint32_t reopenForWrite;  // 1 while a file wanted for writing is open for reading
  uint32_t wantedAccess;    // system access asked for by the open
  uint32_t shareMode;       // system sharing granted by the open
};

PlainFile& StateOf(StreamRec& record) { return *static_cast<PlainFile*>(record.state); }

// The state of a file about to be opened, or null when memory is short.
PlainFile* NewState() {
  auto* state = static_cast<PlainFile*>(LocalAlloc(kMemZeroInit, sizeof(PlainFile)));
  if (state != nullptr) state->file = kInvalidFile;
  return state;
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

// The file was opened for reading while write access was wanted: reopen it
// as wanted (or, failing that, for reading for good) at the same position.
int32_t ReopenForWrite(StreamRec& record) {
  PlainFile& state = StateOf(record);
  int64_t position = 0;
  if (!SetFilePointer(state.file, 0, kOriginCurrent, &position)) {
    return MapSystemError(TAV_E_SEEK_FAILED);
  }
  if (!CloseFile(state.file)) return MapSystemError(TAV_E_CLOSE_FAILED);
  // Never leave a closed handle behind: it could be reused by another open.
  state.file = kInvalidFile;
  bool readOnly = false;
  state.file = CreateFileHandle(record.name, state.wantedAccess, state.shareMode, kOpenExisting,
                                kAttrNormal);
  if (state.file == kInvalidFile) {
    state.wantedAccess = kAccessRead;
    readOnly = true;
    state.file =
        CreateFileHandle(record.name, kAccessRead, state.shareMode, kOpenExisting, kAttrNormal);
    if (state.file == kInvalidFile) return MapSystemError(TAV_E_CANNOT_OPEN);
  }
  int64_t back = 0;
  if (!SetFilePointer(state.file, position, kOriginBegin, &back)) {
    return MapSystemError(TAV_E_SEEK_FAILED);
  }
  return readOnly ? TAV_E_WRITE_FAILED : 0;
}

int32_t Read(StreamRec& record, void* buffer, int32_t count) {
  PlainFile& state = StateOf(record);
  uint32_t got = 0;
  if (!ReadFile(state.file, buffer, static_cast<uint32_t>(count), &got)) {
    return MapSystemError(TAV_E_READ_FAILED);
  }
  return static_cast<int32_t>(got);
}

int32_t Write(StreamRec& record, const void* buffer, int32_t count) {
  PlainFile& state = StateOf(record);
  if (state.reopenForWrite) {
    if (const int32_t reopened = ReopenForWrite(record); reopened != 0) return reopened;
  }
  if (count == 0) {
    if (!SetEndOfFile(state.file)) return MapSystemError(TAV_E_WRITE_FAILED);
    state.reopenForWrite = 0;
    return 0;
  }
  uint32_t written = 0;
  if (!WriteFile(state.file, buffer, static_cast<uint32_t>(count), &written)) {
    const uint32_t error = GetLastError();
    if (error == kErrDiskFull) return TAV_E_DISK_FULL;
    return MapSystemErrorNumber(error, TAV_E_WRITE_FAILED);
  }
  if (written < static_cast<uint32_t>(count)) return TAV_E_DISK_FULL;
  state.reopenForWrite = 0;
  return 0;
}

int32_t Seek(StreamRec& record, int32_t offset, int32_t origin) {
  PlainFile& state = StateOf(record);
  int64_t position = 0;
  if (!SetFilePointer(state.file, offset, static_cast<uint32_t>(origin), &position)) {
    return MapSystemError(TAV_E_SEEK_FAILED);
  }
  // A position past 2 GiB has no non-negative 32-bit form; cutting it would
  // look like an error code or like another position.
  if (position > INT32_MAX) return TAV_E_SEEK_FAILED;
  return static_cast<int32_t>(position);
}

int32_t Close(StreamRec& record) {
  PlainFile& state = StateOf(record);
  // A file lost in a failed reopen for writing has nothing left to close.
  if (state.file != kInvalidFile && !CloseFile(state.file)) {
    return MapSystemError(TAV_E_CLOSE_FAILED);
  }
  LocalFree(record.state);
  FreeStreamRec(&record);
  return 0;
}

}  // namespace

const StreamAdapter kPlainFileAdapter = {Read, Write, Seek, Close};

int32_t CreatePlainFile(StreamRec& record, const char16_t* name, uint32_t flags) {
  const uint32_t access = (flags & kCreateReadOnly) ? kAccessRead : (kAccessRead | kAccessWrite);
  const uint32_t disposition = (flags & kCreateNewOnly) ? kCreateNew : kCreateAlways;
  const uint32_t attributes = kAttrNormal | (flags & kCreateAttributeMask);
  PlainFile* state = NewState();
  if (state == nullptr) return TAV_E_NO_MEMORY;
  state->file = CreateFileHandle(name, access, kShareRead | kShareWrite, disposition, attributes);
  if (state->file == kInvalidFile) {
    const int32_t code = MapSystemError(TAV_E_CANNOT_CREATE);
    LocalFree(state);
    return code;
  }
  record.state = state;
  record.adapter = &kPlainFileAdapter;
  return 0;
}

int32_t OpenPlainFile(StreamRec& record, uint32_t flags) {
  PlainFile* state = NewState();
  if (state == nullptr) return TAV_E_NO_MEMORY;
  state->wantedAccess = OpenAccess(flags);
  state->shareMode = OpenSharing(flags);
  if (state->wantedAccess & kAccessWrite) state->reopenForWrite = 1;
  // Opened for reading first even when writing is wanted: a document that is
  // only read never needs write access, and a read-only file still opens.
  const uint32_t firstAccess =
      (state->wantedAccess & kAccessWrite) ? kAccessRead : state->wantedAccess;
  state->file =
      CreateFileHandle(record.name, firstAccess, state->shareMode, kOpenExisting, kAttrNormal);
  if (state->file == kInvalidFile) {
    LocalFree(state);
    return TAV_E_CANNOT_OPEN;
  }
  record.state = state;
  record.adapter = &kPlainFileAdapter;
  return 0;
}

}  // namespace tavpcx::io
