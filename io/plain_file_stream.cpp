// Plain files of the built-in table: the system's file services on a path,
// with reading ahead inside a driver call (io/stream_batch.h).
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "io/file_stream.h"
#include "io/stream_adapter.h"
#include "io/stream_batch.h"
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
  int64_t filePointer;      // the file's own position as last left; -1 when unknown
  int32_t misplaced;        // the code of a failed return of the file's position, else 0
  uint32_t lastBatch;       // the batch in which the file was last read
  // While the file holds its thread's read-ahead buffer:
  int64_t position;     // where the stream stands
  int64_t windowStart;  // the file offset of the buffer's first byte
  int32_t windowBytes;  // bytes of the file in the buffer
};

PlainFile& StateOf(StreamRec& record) { return *static_cast<PlainFile*>(record.state); }

// The state of a file about to be opened, or null when memory is short.
PlainFile* NewState() {
  auto* state = static_cast<PlainFile*>(LocalAlloc(kMemZeroInit, sizeof(PlainFile)));
  if (state != nullptr) {
    state->file = kInvalidFile;
    state->filePointer = 0;
  }
  return state;
}

// One read-ahead buffer per thread, held by one file at a time, for the
// length of the outermost batch.
struct ReadAhead {
  int depth;
  uint32_t batch;  // the running outermost batch, numbered across threads
  PlainFile* holder;
  uint8_t* bytes;
};
thread_local ReadAhead t_ahead = {};
std::atomic<uint32_t> g_batches{0};

bool Holds(const PlainFile& state) { return t_ahead.holder == &state; }

// The file's own position at the stream's; false (position unknown) when the
// system refuses.
bool PlaceFile(PlainFile& state) {
  if (state.filePointer == state.position) return true;
  int64_t at = 0;
  if (!SetFilePointer(state.file, state.position, kOriginBegin, &at)) {
    state.filePointer = -1;
    return false;
  }
  state.filePointer = at;
  return true;
}

// Gives the buffer up; the file's own position is put where the stream
// stands, since from now on every call goes straight to the file.
void LetGo(PlainFile& state) {
  t_ahead.holder = nullptr;
  state.windowBytes = 0;
  if (!PlaceFile(state)) state.misplaced = MapSystemError(TAV_E_SEEK_FAILED);
}

// Takes the thread's buffer for the file; false when reading ahead is not to
// be had (no memory, or the file's position is unknown).
bool Hold(PlainFile& state) {
  if (t_ahead.holder != nullptr) LetGo(*t_ahead.holder);
  // Not from the driver's heaps: a buffer that cannot be had only means
  // reading without it, and counting it would move every allocation that
  // tests make fail.
  if (t_ahead.bytes == nullptr) {
    t_ahead.bytes = static_cast<uint8_t*>(std::malloc(kReadAheadBytes));
    if (t_ahead.bytes == nullptr) return false;
  }
  if (state.misplaced != 0) return false;
  if (state.filePointer < 0) {
    int64_t at = 0;
    if (!SetFilePointer(state.file, 0, kOriginCurrent, &at)) return false;
    state.filePointer = at;
  }
  state.position = state.filePointer;
  state.windowBytes = 0;
  t_ahead.holder = &state;
  return true;
}

// A read through the buffer: from what it holds, then refilled at the
// stream's position; what is left of a large read goes straight to the
// caller's buffer.
int32_t ReadThrough(PlainFile& state, uint8_t* out, int32_t count) {
  const int64_t start = state.position;
  int32_t done = 0;
  while (done < count) {
    const int64_t windowEnd = state.windowStart + state.windowBytes;
    if (state.windowBytes > 0 && state.position >= state.windowStart &&
        state.position < windowEnd) {
      const auto n = int32_t(std::min<int64_t>(count - done, windowEnd - state.position));
      std::memcpy(out + done, t_ahead.bytes + (state.position - state.windowStart), size_t(n));
      done += n;
      state.position += n;
      continue;
    }
    const int32_t left = count - done;
    const bool straight = left >= kReadAheadBytes;
    uint32_t got = 0;
    if (!PlaceFile(state) || !ReadFile(state.file, straight ? out + done : t_ahead.bytes,
                                       uint32_t(straight ? left : kReadAheadBytes), &got)) {
      const int32_t code = MapSystemError(TAV_E_READ_FAILED);
      state.filePointer = -1;
      state.windowBytes = 0;
      state.position = start;
      return code;
    }
    state.filePointer += got;
    if (straight) {
      done += int32_t(got);
      state.position += got;
      break;
    }
    state.windowStart = state.position;
    state.windowBytes = int32_t(got);
    if (got == 0) break;  // the end of the file
  }
  return done;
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
  if (!Holds(state) && t_ahead.depth > 0 && count < kReadAheadBytes) {
    // A call that reads once reads as asked; from its second read on, the
    // file is read ahead.
    if (state.lastBatch == t_ahead.batch) {
      Hold(state);
    } else {
      state.lastBatch = t_ahead.batch;
    }
  }
  if (Holds(state)) return ReadThrough(state, static_cast<uint8_t*>(buffer), count);
  if (state.misplaced != 0) return state.misplaced;
  uint32_t got = 0;
  if (!ReadFile(state.file, buffer, static_cast<uint32_t>(count), &got)) {
    const int32_t code = MapSystemError(TAV_E_READ_FAILED);
    state.filePointer = -1;
    return code;
  }
  if (state.filePointer >= 0) state.filePointer += got;
  return static_cast<int32_t>(got);
}

int32_t WriteFileAt(StreamRec& record, const void* buffer, int32_t count);

int32_t Write(StreamRec& record, const void* buffer, int32_t count) {
  PlainFile& state = StateOf(record);
  // Writes go to the file at once: what they report is what the file got.
  // The buffer goes whichever stream holds it, since it may hold bytes of
  // this file read through another handle.
  if (t_ahead.holder != nullptr) LetGo(*t_ahead.holder);
  if (state.misplaced != 0) return state.misplaced;
  const int32_t result = WriteFileAt(record, buffer, count);
  if (result != 0) {
    state.filePointer = -1;
  } else if (state.filePointer >= 0) {
    state.filePointer += count;
  }
  return result;
}

int32_t WriteFileAt(StreamRec& record, const void* buffer, int32_t count) {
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
  if (Holds(state)) {
    // The stream moves; the file follows at the next read that needs it.
    // Seeks that the system would refuse, and the end, which only the
    // system knows, are the system's.
    const int64_t target = origin == kOriginBegin     ? int64_t(offset)
                           : origin == kOriginCurrent ? state.position + offset
                                                      : -1;
    if (target >= 0 && target <= INT32_MAX) {
      state.position = target;
      return int32_t(target);
    }
    if (!PlaceFile(state)) return MapSystemError(TAV_E_SEEK_FAILED);
  } else if (state.misplaced != 0 && origin == kOriginCurrent) {
    return state.misplaced;
  } else if (state.filePointer >= 0 && state.filePointer <= INT32_MAX &&
             ((origin == kOriginCurrent && offset == 0) ||
              (origin == kOriginBegin && offset == state.filePointer))) {
    // The handle is this stream's alone, so its position is known: asking
    // for it, or for the place it already has, needs no system call.
    return int32_t(state.filePointer);
  }
  int64_t position = 0;
  if (!SetFilePointer(state.file, offset, static_cast<uint32_t>(origin), &position)) {
    const int32_t code = MapSystemError(TAV_E_SEEK_FAILED);
    state.filePointer = -1;
    return code;
  }
  state.filePointer = position;
  state.misplaced = 0;
  if (Holds(state)) state.position = position;
  // A position past 2 GiB has no non-negative 32-bit form; cutting it would
  // look like an error code or like another position.
  if (position > INT32_MAX) return TAV_E_SEEK_FAILED;
  return static_cast<int32_t>(position);
}

int32_t Close(StreamRec& record) {
  PlainFile& state = StateOf(record);
  if (Holds(state)) t_ahead.holder = nullptr;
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

StreamBatch::StreamBatch() {
  if (t_ahead.depth++ == 0) t_ahead.batch = g_batches.fetch_add(1) + 1;
}

StreamBatch::~StreamBatch() {
  if (--t_ahead.depth != 0) return;
  if (t_ahead.holder != nullptr) LetGo(*t_ahead.holder);
  std::free(t_ahead.bytes);
  t_ahead.bytes = nullptr;
}

bool IsBuiltInPlainFile(const IoFns& io, int32_t handle) {
  if (io.read != FileRead || io.write != FileWrite || io.seek != FileSeek) return false;
  const StreamRec* record = StreamOf(handle);
  return record != nullptr && record->adapter == &kPlainFileAdapter;
}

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
