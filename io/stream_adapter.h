// One adapter per kind of stream of the built-in table: plain files, streams
// of a RAM-stream library, URLs. FileCreate and FileOpen choose the adapter
// once and keep it in the record; the other entries only dispatch to it.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <tav/tavbase.h>

#include <cstdint>

namespace tavpcx::io {

struct StreamRec;

struct StreamAdapter {
  // Bytes read (0 at the end), or a negative value. The dispatcher has
  // refused a negative count and a null buffer.
  int32_t (*read)(StreamRec& record, void* buffer, int32_t count);
  // 0 when all count bytes were written; count 0 cuts the stream.
  int32_t (*write)(StreamRec& record, const void* buffer, int32_t count);
  // The new position from the start, or a negative value.
  int32_t (*seek)(StreamRec& record, int32_t offset, int32_t origin);
  // Closes the stream, frees the adapter's state and the record; or keeps
  // both (and says why) when the stream could not be closed.
  int32_t (*close)(StreamRec& record);
};

// Each adapter's create and open set record.adapter and record.state only on
// success; on failure they leave nothing of their own behind, and the record
// is the caller's to free.

// Plain files (io/plain_file_stream.cpp).
extern const StreamAdapter kPlainFileAdapter;
// A new file: access, disposition and attributes from the create flags.
// 0 or a mapped error code.
int32_t CreatePlainFile(StreamRec& record, const char16_t* name, uint32_t flags);
// An existing file named record.name, with the access and sharing of the
// open flags (read only at first when writing is wanted). 0,
// TAV_E_CANNOT_OPEN or TAV_E_NO_MEMORY.
int32_t OpenPlainFile(StreamRec& record, uint32_t flags);

// Streams of a RAM-stream library (io/library_stream.cpp). Both give the
// library's handle (above 0) or its result; a missing entry gives
// TAV_E_MISSING_FUNCTION.
struct StreamDriverEntry;
extern const StreamAdapter kLibraryAdapter;
int32_t CreateLibraryStream(StreamRec& record, StreamDriverEntry* library, const char16_t* name,
                            int32_t kind, int32_t signature, TavBase base, uint32_t flags);
int32_t OpenLibraryStream(StreamRec& record, StreamDriverEntry* library, const char16_t* name,
                          int32_t kind, int32_t signature, TavBase base, uint32_t flags);

// URLs (io/url_stream.cpp, where they are opened).
extern const StreamAdapter kUrlAdapter;

}  // namespace tavpcx::io
