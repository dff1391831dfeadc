// Filling the host's entry table.
#include <tav/tavpcxn.h>

namespace {
// Takes a function of any signature and erases its type to fit the table; whoever calls through
// the slot must cast it back to the entry's real signature first.
template <typename F>
TavProc Slot(F* function) {
  return reinterpret_cast<TavProc>(function);
}
}  // namespace

// Fills 23 slots without being told the table's size, so the caller must supply room for all of
// them; count and table must both be non-null.
extern "C" TAV_API int32_t TAV_CALL TavIFSetup(int32_t* count, DriverEntryTable* table) {
  TavProc* e = table->entry;
  e[TAV_SLOT_NEW] = Slot(TavPcxNew);
  e[TAV_SLOT_NEW2] = Slot(TavPcxNew2);
  e[TAV_SLOT_FREE] = Slot(TavPcxFree);
  e[TAV_SLOT_ERROR] = Slot(TavPcxError);
  e[TAV_SLOT_DOC_OPEN] = Slot(TavPcxDocOpen);
  e[TAV_SLOT_DOC_CLOSE] = Slot(TavPcxDocClose);
  e[TAV_SLOT_DOC_TAGS] = Slot(TavPcxDocTags);
  e[TAV_SLOT_DOC_PAGE_COUNT] = Slot(TavPcxDocPageCount);
  e[TAV_SLOT_DOC_PAGE_CHECK] = Slot(TavPcxDocPageCheck);
  e[TAV_SLOT_DOC_PAGE_MOVE] = Slot(TavPcxDocPageMove);
  e[TAV_SLOT_DOC_PAGE_DELETE] = Slot(TavPcxDocPageDelete);
  e[TAV_SLOT_PAGE_OPEN] = Slot(TavPcxPageOpen);
  e[TAV_SLOT_PAGE_RESET] = Slot(TavPcxPageReset);
  e[TAV_SLOT_PAGE_CLOSE] = Slot(TavPcxPageClose);
  e[TAV_SLOT_PAGE_TAGS] = Slot(TavPcxPageTags);
  e[TAV_SLOT_PAGE_READ] = Slot(TavPcxPageRead);
  e[TAV_SLOT_PAGE_WRITE] = Slot(TavPcxPageWrite);
  e[TAV_SLOT_PAGE_GET_DATA] = Slot(TavPcxPageGetData);
  e[TAV_SLOT_GET_NAME] = Slot(TavPcxGetName);
  e[TAV_SLOT_SET_IO_FNS] = Slot(TavPcxSetIOFns);
  e[TAV_SLOT_GET_IO_FNS] = Slot(TavPcxGetIOFns);
  e[TAV_SLOT_GET_FORMAT_COUNT] = Slot(TavPcxGetFormatCount);
  e[TAV_SLOT_GET_FORMAT_NAME] = Slot(TavPcxGetFormatName);
  // Hosts that know only the first 23 slots read 22 here; the count is kept
  // as it has always been.
  *count = 22;
  return 0;
}

// The slots of TavIFSetup are filled whatever size says; size limits only the _W slots added here.
// It is compared with slot indices, so it counts entries, not bytes: with 25, slot 25 stays
// untouched, with 26 it is filled. *count remains 22 either way.
extern "C" TAV_API int32_t TAV_CALL TavIFSetupEx(int32_t* count, DriverEntryTable* table,
                                                 int32_t size) {
  int32_t result = TavIFSetup(count, table);
  if (result != 0) return result;
  TavProc* e = table->entry;
  // Slot 25 is the narrow setter itself: the table takes no names.
  if (size > TAV_SLOT_SET_IO_FNS_W) e[TAV_SLOT_SET_IO_FNS_W] = Slot(TavPcxSetIOFns);
  if (size > TAV_SLOT_GET_IO_FNS_W) e[TAV_SLOT_GET_IO_FNS_W] = Slot(TavPcxGetIOFnsW);
  if (size > TAV_SLOT_GET_FORMAT_NAME_W) e[TAV_SLOT_GET_FORMAT_NAME_W] = Slot(TavPcxGetFormatNameW);
  return 0;
}
