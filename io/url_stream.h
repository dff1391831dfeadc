// URL streams (http, https, ftp, and names relative to a base URL). Only the
// hooks that the file stream calls are in place so far: no name is taken for
// a URL yet, so every stream goes on as a file or a RAM stream.
#pragma once

#include <tav/tavbase.h>

#include <cstdint>

namespace tavpcx::io {

struct StreamRec;

// Tries name (and base, a wide base URL or 0) as a URL for record: true when
// the record now holds an open URL stream. When false, the open goes on with
// the name as a file; the record may keep internet resources that
// ReleaseUrlStream frees.
bool TryOpenUrl(StreamRec& record, const char16_t* name, TavBase base);
// Closes the record's internet handles and releases its internet module.
void ReleaseUrlStream(StreamRec& record);

}  // namespace tavpcx::io
