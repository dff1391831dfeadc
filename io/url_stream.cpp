#include "io/url_stream.h"

#include "io/stream_adapter.h"
#include "io/stream_rec.h"

namespace tavpcx::io {
namespace {

// No record carries an open URL yet; these answer as a failed internet call.
int32_t Read(StreamRec&, void*, int32_t) { return -1; }
int32_t Write(StreamRec&, const void*, int32_t) { return TAV_E_ACCESS_DENIED; }
int32_t Seek(StreamRec&, int32_t, int32_t) { return -1; }
int32_t Close(StreamRec& record) {
  FreeStreamRec(&record);
  return 0;
}

}  // namespace

const StreamAdapter kUrlAdapter = {Read, Write, Seek, Close};

bool TryOpenUrl(StreamRec&, const char16_t*, TavBase) { return false; }

void ReleaseUrlStream(StreamRec& record) {
  record.inetUrl = nullptr;
  record.inetSession = nullptr;
  record.inetModule = nullptr;
}

}  // namespace tavpcx::io
