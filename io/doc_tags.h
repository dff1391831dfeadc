// Readers of the stream tags of a document's tag list. Each throws
// TavException with the code of the first failure.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <tav/tavtiffn.h>

#include <cstdint>
#include <string>

namespace tavpcx::io {

// The tag library's module, looked for among the loaded ones (the driver
// never loads it itself).
inline constexpr const char* kTagLibraryModule = "tavtiffn.dll";

// What a document's tags say about its stream.
struct StreamTags {
  std::u16string name;    // TAV_TAG_FILE_NAME
  int32_t kind = 0;       // TAV_TAG_DOC_KIND
  int32_t signature = 0;  // TAV_TAG_IO_SIGNATURE
  TavBase base = 0;       // TAV_TAG_BASE_URL
  uint32_t flags = 0;     // TAV_TAG_STREAM_FLAGS
};

// Tag 4104 as a wide string: UTF-16 when the tag is flagged Unicode, else its
// ASCII text read in the ANSI code page. TAV_E_TAG_MISSING without the tag.
std::u16string GetTagFileName(TagList tags);
// The tag's bytes as stored (at most its count; a terminating zero is kept).
std::string GetTagAsciiString(Tag tag);
// The tag's 16-bit units as stored.
std::u16string GetTagUnicodeString(Tag tag);
// The number of 16-bit units of a Unicode tag, from the host's
// TavtTagUnicodeGetCount (TAV_E_MISSING_FUNCTION when the host has none).
int32_t TagUnicodeLength(Tag tag);
// The file name, then tags 2311, 2323, 2324 and 2314 in that order.
StreamTags ReadStreamTags(TagList tags);

}  // namespace tavpcx::io
