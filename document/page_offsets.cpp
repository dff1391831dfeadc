#include "document/page_offsets.h"

#include <algorithm>

namespace tavpcx::document {
namespace {

// Moves values from..end-1 of a LONG tag to the index by, a block at a
// time: down (by < from) front to back, up (by > from) back to front, so
// that no value is written over before it is read. A value that cannot be
// read moves as 0, as one read alone would give.
void MoveValues(Tag tag, int32_t from, int32_t end, int32_t by) {
  int32_t values[kEntriesPerRead];
  const int32_t total = end - from;
  for (int32_t done = 0; done < total;) {
    const int32_t n = std::min(kEntriesPerRead, total - done);
    const int32_t at = by < from ? from + done : end - done - n;
    if (TagGetValues(tag, at, TAV_FT_LONG, n, values) != 0) {
      for (int32_t k = 0; k < n; ++k) values[k] = TagValueAt(tag, at + k);
    }
    TagSetValues(tag, at + (by - from), TAV_FT_LONG, n, values);
    done += n;
  }
}

// Removes value index of a LONG tag, moving the later ones down.
void RemoveValue(Tag tag, int32_t index) {
  const int32_t n = TagCount(tag);
  if (index + 1 < n) MoveValues(tag, index + 1, n, index);
  if (n > index) TagSetCount(tag, n - 1);
}

}  // namespace

int32_t TagCount(Tag tag) {
  int32_t n = 0;
  if (tag == nullptr || TagGetCount(tag, &n) != 0) return 0;
  return n;
}

int32_t TagValueAt(Tag tag, int32_t index, int32_t fallback) {
  int32_t v = 0;
  if (TagGetValues(tag, index, TAV_FT_LONG, 1, &v) != 0) return fallback;
  return v;
}

int32_t FindNextOffset(Tag tag, int32_t threshold, int32_t* index) {
  if (tag == nullptr) return 0;
  int32_t best = 0;
  int32_t bestIndex = -1;
  ForEachValue(tag, 1, TagCount(tag), [&](int32_t i, int32_t v) {
    if (v > threshold && (bestIndex < 0 || v < best)) {
      best = v;
      bestIndex = i;
    }
    return true;
  });
  if (bestIndex < 0) return 0;
  if (index != nullptr) *index = bestIndex;
  return best;
}

int32_t FindEntry(const PcxDoc* doc, int32_t offset) {
  int32_t found = -1;
  ForEachValue(doc->pageOffsetsTag, 1, TagCount(doc->pageOffsetsTag), [&](int32_t i, int32_t v) {
    if (v != offset) return true;
    found = i;
    return false;
  });
  return found;
}

int32_t NextBoundary(const PcxDoc* doc, int32_t own) {
  int32_t index = 0;
  const int32_t a = FindNextOffset(doc->pageOffsetsTag, own, &index);
  const int32_t b = FindNextOffset(doc->deletedOffsetsTag, own, &index);
  if (a != 0 && b != 0) return std::min(a, b);
  return a != 0 ? a : b;
}

int32_t SetEntry(PcxDoc* doc, int32_t index, int32_t offset) {
  return TagSetValues(doc->pageOffsetsTag, index, TAV_FT_LONG, 1, &offset);
}

bool InsertEntry(PcxDoc* doc, int32_t index, int32_t offset) {
  const int32_t n = TagCount(doc->pageOffsetsTag);
  // Room first: entries must not be moved over one another in a tag that
  // then cannot grow.
  if (TagSetCount(doc->pageOffsetsTag, n + 1) != 0 || TagCount(doc->pageOffsetsTag) != n + 1) {
    return false;
  }
  if (index < n) MoveValues(doc->pageOffsetsTag, index, n, index + 1);
  TagSetValues(doc->pageOffsetsTag, index, TAV_FT_LONG, 1, &offset);
  return true;
}

void RemoveEntry(PcxDoc* doc, int32_t index) { RemoveValue(doc->pageOffsetsTag, index); }

void ClearEntries(PcxDoc* doc) { TagSetCount(doc->pageOffsetsTag, 1); }

void DropEmptyEntries(PcxDoc* doc) {
  // In the stream directory a 0 ends the list and would hide every later
  // page. A slot has no bytes, so nothing is lost with it.
  const int32_t n = TagCount(doc->pageOffsetsTag);
  // The first entry to go: a 0, or one that cannot be read (taken as 0).
  int32_t first = -1;
  int32_t next = 1;
  ForEachValue(doc->pageOffsetsTag, 1, n, [&](int32_t i, int32_t v) {
    if (i == next && v != 0) {
      ++next;
      return true;
    }
    first = next;
    return false;
  });
  if (first < 0 && next < n) first = next;
  if (first < 0) return;
  int32_t kept = first;
  for (int32_t i = first + 1; i < n; ++i) {
    const int32_t v = TagValueAt(doc->pageOffsetsTag, i);
    if (v == 0) continue;
    TagSetValues(doc->pageOffsetsTag, kept, TAV_FT_LONG, 1, &v);
    ++kept;
  }
  TagSetCount(doc->pageOffsetsTag, kept);
}

int32_t MarkDeleted(PcxDoc* doc, int32_t index) {
  int32_t d = 0;
  if (doc->deletedOffsetsTag == nullptr) {
    doc->deletedOffsetsTag = TagCreate(TAV_TAG_PAGE_OFFSETS, TAV_FT_LONG, 0);
    if (doc->deletedOffsetsTag == nullptr) return TAV_E_NO_MEMORY;
  } else {
    d = std::max(TagCount(doc->deletedOffsetsTag) - 1, 0);
  }
  const int32_t offset = TagValueAt(doc->pageOffsetsTag, index);
  // A forgotten offset is a gap that compaction never closes, whose bytes
  // then read as part of the page before them.
  const int32_t kept = TagSetValues(doc->deletedOffsetsTag, d + 1, TAV_FT_LONG, 1, &offset);
  if (kept != 0) {
    if (TagCount(doc->deletedOffsetsTag) <= 1) ForgetDeleted(doc);
    return kept;
  }
  RemoveEntry(doc, index);
  return 0;
}

void TakeBackDeleted(PcxDoc* doc, int32_t offset) {
  Tag tag = doc->deletedOffsetsTag;
  if (tag == nullptr) return;
  for (int32_t i = TagCount(tag) - 1; i >= 1; --i) {
    int32_t v = 0;
    if (TagGetValues(tag, i, TAV_FT_LONG, 1, &v) == 0 && v == offset) {
      RemoveValue(tag, i);
      break;
    }
  }
  if (TagCount(tag) <= 1) ForgetDeleted(doc);
}

void ForgetDeleted(PcxDoc* doc) {
  if (doc->deletedOffsetsTag != nullptr) TagFree(doc->deletedOffsetsTag);
  doc->deletedOffsetsTag = nullptr;
}

}  // namespace tavpcx::document
