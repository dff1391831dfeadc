#include "io/url_stream.h"

#include "io/stream_rec.h"

namespace tavpcx::io {

bool TryOpenUrl(StreamRec&, const char16_t*, TavBase) { return false; }

// No record carries an open URL yet; these answer as a failed internet call.
int32_t UrlRead(StreamRec&, void*, int32_t) { return -1; }
int32_t UrlSeek(StreamRec&, int32_t, int32_t) { return -1; }

void ReleaseUrlStream(StreamRec& record) {
  record.inetUrl = nullptr;
  record.inetSession = nullptr;
  record.inetModule = nullptr;
}

}  // namespace tavpcx::io
