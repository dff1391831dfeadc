// The instances this process has and has not yet freed, so that an entry
// point can refuse a null, forged or already freed handle with
// TAV_E_INVALID_HANDLE instead of touching memory that is not a record. The
// handle is only compared with the live records, never dereferenced, until it
// is known to be one of them. Pages keep their own list the same way
// (page/live_pages.h).
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <mutex>

#include "document/pcx_doc.h"

namespace tavpcx::document {

// An intrusive list through the records' liveNext: registering allocates
// nothing, so it cannot fail. Hosts may use instances on several threads at
// once (one call at a time per instance), hence the lock.
template <typename Record>
class LiveList {
 public:
  void Add(Record* record) {
    const std::lock_guard<std::mutex> hold(lock_);
    record->liveNext = head_;
    head_ = record;
  }

  void Remove(Record* record) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (Record** at = &head_; *at != nullptr; at = &(*at)->liveNext) {
      if (*at == record) {
        *at = record->liveNext;
        record->liveNext = nullptr;
        return;
      }
    }
  }

  bool Contains(const Record* record) {
    if (record == nullptr) return false;
    const std::lock_guard<std::mutex> hold(lock_);
    for (const Record* r = head_; r != nullptr; r = r->liveNext) {
      if (r == record) return true;
    }
    return false;
  }

 private:
  std::mutex lock_;
  Record* head_ = nullptr;
};

void RegisterDoc(PcxDoc* doc);
void UnregisterDoc(PcxDoc* doc);
bool IsLiveDoc(const PcxDoc* doc);

}  // namespace tavpcx::document
