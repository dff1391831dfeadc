// The page index: the page-offsets tag (value i the stream offset of page i,
// value 0 a placeholder) and the free-standing tag of deleted pages' offsets.
// Every change of either tag goes through here, so that the two stay
// consistent: an offset is in one of them, never lost between them.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include "document/pcx_doc.h"

namespace tavpcx::document {

// Value count of a tag; 0 without a tag or when the count cannot be read.
int32_t TagCount(Tag tag);
// Value index of a LONG tag, or fallback when it cannot be read.
int32_t TagValueAt(Tag tag, int32_t index, int32_t fallback = 0);
// Smallest value above threshold among values 1..count-1 of a LONG tag, its
// (lowest) index stored in *index; 0 when there is none.
int32_t FindNextOffset(Tag tag, int32_t threshold, int32_t* index);

// Values per tag call when a tag is walked: a page list is read in a few
// calls, not one call a page, so that walking it for every page of a large
// document stays cheap.
constexpr int32_t kEntriesPerRead = 1024;

// Calls visit(index, value) for values first..end-1 of a LONG tag, in order,
// until it returns false. A block that cannot be read in one call is read
// value by value, and values that cannot be read are passed over.
template <typename Visit>
void ForEachValue(Tag tag, int32_t first, int32_t end, Visit visit) {
  int32_t values[kEntriesPerRead];
  for (int32_t at = first; at < end; at += kEntriesPerRead) {
    const int32_t n = end - at < kEntriesPerRead ? end - at : kEntriesPerRead;
    if (TagGetValues(tag, at, TAV_FT_LONG, n, values) == 0) {
      for (int32_t k = 0; k < n; ++k) {
        if (!visit(at + k, values[k])) return;
      }
      continue;
    }
    for (int32_t k = 0; k < n; ++k) {
      int32_t v = 0;
      if (TagGetValues(tag, at + k, TAV_FT_LONG, 1, &v) == 0 && !visit(at + k, v)) return;
    }
  }
}

// Index of the first page entry holding offset, or -1.
int32_t FindEntry(const PcxDoc* doc, int32_t offset);
// The nearest page boundary above own, live or deleted but not yet
// compacted; 0 when none follows.
int32_t NextBoundary(const PcxDoc* doc, int32_t own);

// Entry index := offset; the tag grows when index is its count. The tag's status.
int32_t SetEntry(PcxDoc* doc, int32_t index, int32_t offset);
// Opens an entry holding offset at index, moving the later ones up. False,
// with nothing changed, when the tag cannot grow.
bool InsertEntry(PcxDoc* doc, int32_t index, int32_t offset);
// Removes entry index, moving the later ones down.
void RemoveEntry(PcxDoc* doc, int32_t index);
// Keeps only the placeholder: no pages.
void ClearEntries(PcxDoc* doc);
// Drops entries of value 0 (slots that never received a page).
void DropEmptyEntries(PcxDoc* doc);

// Moves entry index out of the page list into the deleted offsets. The
// offset is kept among the deleted ones before the page leaves the list; on
// failure nothing changes and the code is returned.
int32_t MarkDeleted(PcxDoc* doc, int32_t index);
// Takes offset out of the deleted offsets (its latest deletion); a list left
// without values goes, as if nothing had been deleted.
void TakeBackDeleted(PcxDoc* doc, int32_t offset);
// Forgets every deletion (after compaction, or at close).
void ForgetDeleted(PcxDoc* doc);

}  // namespace tavpcx::document
