/* The public headers of the driver and the host libraries compile as C99
 * (pedantic), and the driver is usable from C through its entry table. */
#include <string.h>

#include "tav/tavbase.h"
#include "tav/tavinet.h"
#include "tav/tavlocn.h"
#include "tav/tavpcxn.h"
#include "tav/tavramn.h"
#include "tav/tavtiffn.h"

int tav_host_headers_as_c(void) {
  Tag tag = TagCreate(TAV_TAG_E_NULL < 0 ? 1 : 0, TAV_FT_LONG, 0);
  int32_t value = -1;
  LocHandle handle = 0;
  const IoFns* io = RIOGetIOFuncsW();
  TagSetLong(tag, 42);
  TagGetLong(tag, &value);
  TagFree(tag);
  (void)handle;
  return value == 42 && io->version == TAV_IO_VERSION_WIDE ? (int)sizeof(IoFns) : -1;
}

/* An instance made, asked and freed through the slots, each cast to its
 * type; the answers coded as bits so that the caller sees which one failed. */
int tav_driver_header_as_c(void) {
  DriverEntryTable table;
  int32_t count = 0;
  PcxDoc* doc = NULL;
  int failures = 0;
  memset(&table, 0, sizeof table);
  if (TavIFSetupEx(&count, &table, TAV_SLOT_COUNT) != 0 || count != 22) failures |= 1;
  if (((TavPcxNewFn)table.entry[TAV_SLOT_NEW])(&doc) != 0 || doc == NULL) return failures | 2;
  if (((TavPcxErrorFn)table.entry[TAV_SLOT_ERROR])(doc) != 0) failures |= 4;
  if (((TavPcxDocPageCountFn)table.entry[TAV_SLOT_DOC_PAGE_COUNT])(doc) != 0) failures |= 8;
  if (TagListFind(((TavPcxDocTagsFn)table.entry[TAV_SLOT_DOC_TAGS])(doc), TAV_TAG_FILE_NAME) ==
      NULL) {
    failures |= 16;
  }
  if (((TavPcxFreeFn)table.entry[TAV_SLOT_FREE])(doc) != 0) failures |= 32;
  if (strcmp(TavErrorName(TAV_E_END_OF_DATA), "TAV_E_END_OF_DATA") != 0) failures |= 64;
  return failures;
}
