#include "document/live_handles.h"

namespace tavpcx::document {
namespace {

// Made on first use, so that no entry point runs before it exists.
LiveList<PcxDoc>& Docs() {
  static LiveList<PcxDoc> docs;
  return docs;
}

}  // namespace

void RegisterDoc(PcxDoc* doc) { Docs().Add(doc); }
void UnregisterDoc(PcxDoc* doc) { Docs().Remove(doc); }
bool IsLiveDoc(const PcxDoc* doc) { return Docs().Contains(doc); }

}  // namespace tavpcx::document
