// Reading ahead in plain files of the built-in table, for the length of one
// driver call. While a batch is open on a thread, the second and later reads
// of a plain file go through a buffer that is filled a large block at a time,
// and seeks only move the stream's position; writes drop the buffer and go
// to the file at once, as before. When the outermost batch ends the buffer
// goes and the file's own position is put where the stream stands, so that
// between driver calls a file is read, written and placed exactly as without
// the buffer, also by a host that calls the built-in table itself or holds
// the file open once more.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <tav/tavbase.h>

#include <cstdint>

namespace tavpcx::io {

// Bytes read from a file at a time while reading ahead; reads of at least as
// many go straight to the caller's buffer.
constexpr int32_t kReadAheadBytes = 64 * 1024;

class StreamBatch {
 public:
  StreamBatch();
  ~StreamBatch();
  StreamBatch(const StreamBatch&) = delete;
  StreamBatch& operator=(const StreamBatch&) = delete;
};

// Whether handle is a plain file served by the built-in table io: no host's
// table and no stream library sees how its bytes are moved.
bool IsBuiltInPlainFile(const IoFns& io, int32_t handle);

}  // namespace tavpcx::io
