// The document's stream, named and configured by its tag list: the four
// operations that document open and close use.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <tav/tavtiffn.h>

#include <cstdint>

namespace tavpcx::io {

// Opens the stream that the tags name (stream flags without TAV_SF_NO_OPEN);
// a handle or a negative code. TAV_E_TAG_MISSING when 4104, 2311, 2323, 2324
// or 2314 is missing, TAV_E_CANNOT_OPEN with TAV_SF_NO_OPEN.
int32_t OpenDocStream(const IoFns& io, TagList tags);
// After OpenDocStream failed with openError: creates the stream when the
// flags have TAV_SF_CREATE (else returns openError unless it is 0), and the
// kind tag holds expectedKind (else TAV_E_BAD_HEADER). Create flags are 0.
// Unless the flags have TAV_SF_NO_OPEN, only an open that failed with
// TAV_E_NOT_FOUND or TAV_E_CANNOT_OPEN (the stream is missing) leads to a
// create; any other openError is returned, so that a failing open never
// replaces an existing document.
int32_t CreateDocStream(const IoFns& io, TagList tags, int32_t expectedKind, int32_t openError);
// Removes the stream named by TAV_TAG_FILE_NAME (the only tag it needs).
int32_t RemoveDocStream(const IoFns& io, TagList tags, int32_t reserved);
// IoClose(io, handle).
int32_t CloseDocStream(const IoFns& io, int32_t handle);

}  // namespace tavpcx::io
