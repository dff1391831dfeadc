// The driver instance: one document, its tags, its stream and its open pages.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <tav/tavpcxn.h>

// Link of the circular list of open pages; the instance holds the list head.
struct PageLink {
  PageLink* next;
  PageLink* prev;
};

struct PcxDoc {
  int32_t stream;              // stream handle, -1 when no stream is open
  int32_t filePos;             // tracked stream position, -1 when unknown
  int32_t dataEnd;             // end of the document's data; kept by the stream bookkeeping alone
  int32_t pageMode;            // flags of the most recent TavPcxPageOpen
  int32_t lastError;           // code most recently recorded by an entry point
  PageLink pages;              // head of the list of open pages (PcxPage)
  uint8_t* header;             // the document's one 128-byte PCX header buffer
  TagList tags;                // the document's tag list
  Tag pageOffsetsTag;          // TAV_TAG_PAGE_OFFSETS in tags: value i is the offset of page i
  Tag deletedOffsetsTag;       // free-standing tag of deleted pages' offsets, or null
  Tag modeTag;                 // TAV_TAG_DOC_KIND in tags: the document kind
  int32_t ownsTags;            // 1 when TavPcxNew made tags
  int32_t maxPages;            // page capacity
  IoFns io;                    // the instance's own stream I/O table
  int32_t defaultIo;           // 1 while the built-in table is in place
  int32_t created;             // 1 when TavPcxDocOpen created the stream
  int32_t directoryRewritten;  // 1 once a page write has rewritten the DCX directory in the
                               // stream; set and reset by WriteDcxDirectory alone
  PcxDoc* liveNext;            // the process's list of live instances (document/live_handles)
};

namespace tavpcx::document {

inline bool PageListEmpty(const PcxDoc* doc) { return doc->pages.next == &doc->pages; }

// Records code as the instance's last error and returns it.
inline int32_t Fail(PcxDoc* doc, int32_t code) {
  doc->lastError = code;
  return code;
}

}  // namespace tavpcx::document
