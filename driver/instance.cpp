// Driver instances: creation on a default or a supplied tag list, release,
// the last error and the instance's stream I/O table.
#include <cstring>

#include "document/live_handles.h"
#include "document/pcx_doc.h"
#include "document/pcx_header.h"
#include "io/io_table.h"
#include "platform/platform.h"

namespace tavpcx::driver {
namespace {

struct DefaultTag {
  int32_t id;
  int32_t fieldType;
};

// The tags every document needs, in list order; the file name stays empty.
constexpr DefaultTag kDefaultTags[] = {
    {TAV_TAG_FILE_NAME, TAV_FT_ASCII},   {TAV_TAG_DOC_KIND, TAV_FT_LONG},
    {TAV_TAG_IO_SIGNATURE, TAV_FT_LONG}, {TAV_TAG_BASE_URL, TAV_FT_LONG},
    {TAV_TAG_STREAM_FLAGS, TAV_FT_LONG}, {TAV_TAG_PAGE_CAPACITY, TAV_FT_LONG},
};

struct DefaultValue {
  int32_t id;
  int32_t value;
};

constexpr int32_t kSignatureTavv = 0x54415656;  // "TAVV"

// Each id here must also stand in kDefaultTags, because TavPcxNew hands the found tag to
// TagSetLong without testing it.
constexpr DefaultValue kDefaultValues[] = {
    {TAV_TAG_DOC_KIND, TAV_KIND_PCX},
    {TAV_TAG_IO_SIGNATURE, kSignatureTavv},
    {TAV_TAG_BASE_URL, 0},
    {TAV_TAG_STREAM_FLAGS, TAV_SF_CREATE | TAV_OPEN_READ_WRITE},
    {TAV_TAG_PAGE_CAPACITY, 1024},
};

}  // namespace
}  // namespace tavpcx::driver

using namespace tavpcx;

// Makes a document on the caller's tag list. The list stays the caller's, as ownsTags is left at
// zero, and must outlive the document. *out is written only on success.
extern "C" TAV_API int32_t TAV_CALL TavPcxNew2(PcxDoc** out, TagList tags) {
  if (out == nullptr) return TAV_E_INVALID_HANDLE;
  // Zeroed memory takes the place of a constructor, so the lines below set just the fields that
  // must not start at zero.
  auto* doc = static_cast<PcxDoc*>(platform::LocalAlloc(platform::kMemZeroInit, sizeof(PcxDoc)));
  if (doc == nullptr) return TAV_E_NO_MEMORY;
  doc->stream = -1;
  // An empty page list is a ring of one: the head points at itself both ways.
  doc->pages.next = doc->pages.prev = &doc->pages;
  doc->tags = tags;
  doc->header = static_cast<uint8_t*>(platform::LocalAlloc(0, document::kPcxHeaderSize));
  if (doc->header == nullptr) {
    platform::LocalFree(doc);
    return TAV_E_NO_MEMORY;
  }
  doc->header[2] = 0;
  doc->pageOffsetsTag = TagCreate(TAV_TAG_PAGE_OFFSETS, TAV_FT_LONG, 0);
  int32_t status = TagListAdd(tags, doc->pageOffsetsTag);
  if (status != 0) {
    // The list did not take the tag, so it is still ours to free.
    TagFree(doc->pageOffsetsTag);
    platform::LocalFree(doc->header);
    platform::LocalFree(doc);
    return status;
  }
  doc->modeTag = TagListFind(tags, TAV_TAG_DOC_KIND);
  io::InitDefaultIo(&doc->io);
  doc->defaultIo = 1;
  // Registered last, when nothing can fail any more; from here on the other entry points accept
  // the handle.
  document::RegisterDoc(doc);
  *out = doc;
  return 0;
}

// Builds a list of its own, fills in the defaults and passes it to TavPcxNew2. That call never
// frees the list it is given, so a failure has to free it here.
extern "C" TAV_API int32_t TAV_CALL TavPcxNew(PcxDoc** out) {
  if (out == nullptr) return TAV_E_INVALID_HANDLE;
  TagList list = nullptr;
  int32_t status = TagListNew(&list);
  if (status != 0) return status;
  for (const auto& t : driver::kDefaultTags) {
    Tag tag = TagCreate(t.id, t.fieldType, 0);
    status = TagListAdd(list, tag);
    if (status != 0) {
      TagFree(tag);
      TagListFree(list);
      return status;
    }
  }
  for (const auto& v : driver::kDefaultValues) TagSetLong(TagListFind(list, v.id), v.value);
  PcxDoc* doc = nullptr;
  status = TavPcxNew2(&doc, list);
  if (status != 0) {
    TagListFree(list);
    return status;
  }
  // Set only after success; this is what makes TavPcxFree release the list with the document.
  doc->ownsTags = 1;
  *out = doc;
  return 0;
}

// Freeing null succeeds; a pointer that is not registered is refused before its fields are read.
extern "C" TAV_API int32_t TAV_CALL TavPcxFree(PcxDoc* doc) {
  if (doc == nullptr) return 0;
  if (!document::IsLiveDoc(doc)) return TAV_E_INVALID_HANDLE;
  // Closing works on the document, so it comes before the registration, the tags and the memory
  // go.
  TavPcxDocClose(doc);
  document::UnregisterDoc(doc);
  if (doc->ownsTags == 1) TagListFree(doc->tags);
  platform::LocalFree(doc);
  return 0;
}

extern "C" TAV_API int32_t TAV_CALL TavPcxError(PcxDoc* doc) {
  if (!document::IsLiveDoc(doc)) return TAV_E_INVALID_HANDLE;
  return doc->lastError;
}

// The whole table is copied, so the caller's may go away afterwards. With defaultIo cleared, both
// getters return it unchanged.
extern "C" TAV_API int32_t TAV_CALL TavPcxSetIOFns(PcxDoc* doc, const IoFns* table) {
  if (!document::IsLiveDoc(doc)) return TAV_E_INVALID_HANDLE;
  if (table == nullptr) return TAV_E_INVALID_HANDLE;
  std::memcpy(&doc->io, table, sizeof(IoFns));
  doc->defaultIo = 0;
  return 0;
}

#if defined(_WIN32)
// The DLL exports the same function under both names (see the .def file);
// this forwarder serves programs linked with the static library.
extern "C" TAV_API int32_t TAV_CALL TavPcxSetIOFnsW(PcxDoc* doc, const IoFns* table) {
  return TavPcxSetIOFns(doc, table);
}
#else
// The alias needs its target defined in this same file, under the unmangled name that extern "C"
// gives.
extern "C" TAV_API int32_t TAV_CALL TavPcxSetIOFnsW(PcxDoc* doc, const IoFns* table)
    __attribute__((alias("TavPcxSetIOFns")));
#endif

extern "C" TAV_API int32_t TAV_CALL TavPcxGetIOFns(PcxDoc* doc, IoFns* table) {
  if (!document::IsLiveDoc(doc)) return TAV_E_INVALID_HANDLE;
  if (table == nullptr) return TAV_E_INVALID_HANDLE;
  // A document still on its default wide table reports an ANSI one here, and its own table stays
  // as it is. A supplied table is returned as stored, whatever its version.
  if (doc->defaultIo == 1 && doc->io.version == TAV_IO_VERSION_WIDE) {
    io::InitAnsiIo(table);
  } else {
    std::memcpy(table, &doc->io, sizeof(IoFns));
  }
  return 0;
}

extern "C" TAV_API int32_t TAV_CALL TavPcxGetIOFnsW(PcxDoc* doc, IoFns* table) {
  if (!document::IsLiveDoc(doc)) return TAV_E_INVALID_HANDLE;
  if (table == nullptr) return TAV_E_INVALID_HANDLE;
  std::memcpy(table, &doc->io, sizeof(IoFns));
  return 0;
}
