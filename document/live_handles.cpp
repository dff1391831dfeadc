#include "document/live_handles.h"

#include <mutex>

namespace tavpcx::document {
namespace {

// Intrusive lists through the records themselves: registering allocates
// nothing, so it cannot fail. Hosts may use instances on several threads at
// once (one call at a time per instance), hence the lock.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
PcxDoc* liveDocs = nullptr;
PcxPage* livePages = nullptr;

template <typename Record>
void Unlink(Record*& head, Record* record) {
  for (Record** at = &head; *at != nullptr; at = &(*at)->liveNext) {
    if (*at == record) {
      *at = record->liveNext;
      record->liveNext = nullptr;
      return;
    }
  }
}

template <typename Record>
bool Contains(const Record* head, const Record* record) {
  if (record == nullptr) return false;
  for (const Record* r = head; r != nullptr; r = r->liveNext) {
    if (r == record) return true;
  }
  return false;
}

}  // namespace

void RegisterDoc(PcxDoc* doc) {
  const std::lock_guard<std::mutex> hold(Lock());
  doc->liveNext = liveDocs;
  liveDocs = doc;
}

void UnregisterDoc(PcxDoc* doc) {
  const std::lock_guard<std::mutex> hold(Lock());
  Unlink(liveDocs, doc);
}

bool IsLiveDoc(const PcxDoc* doc) {
  const std::lock_guard<std::mutex> hold(Lock());
  return Contains(liveDocs, doc);
}

void RegisterPage(PcxPage* page) {
  const std::lock_guard<std::mutex> hold(Lock());
  page->liveNext = livePages;
  livePages = page;
}

void UnregisterPage(PcxPage* page) {
  const std::lock_guard<std::mutex> hold(Lock());
  Unlink(livePages, page);
}

bool IsLivePage(const PcxPage* page) {
  const std::lock_guard<std::mutex> hold(Lock());
  return Contains(livePages, page);
}

}  // namespace tavpcx::document
