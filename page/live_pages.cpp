/*
 * Keeps one process-wide list of open page handles for validity checks.
 */
#include "page/live_pages.h"

#include "document/live_handles.h"

namespace tavpcx::page {
namespace {

document::LiveList<PcxPage>& Pages() {
  // Constructed on first use, whichever function comes first.
  static document::LiveList<PcxPage> pages;
  return pages;
}

}  // namespace

void RegisterPage(PcxPage* page) { Pages().Add(page); }
// ReleasePage also passes pages that failed to open and were never added.
void UnregisterPage(PcxPage* page) { Pages().Remove(page); }
bool IsLivePage(const PcxPage* page) { return Pages().Contains(page); }

}  // namespace tavpcx::page
