/* The public headers of the driver and the host libraries compile as C99
 * (pedantic), and the driver is usable from C through its entry table. */
#include <string.h>

#include "tav/pcxcodec.h"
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

/* A C host's page data: two plane lines of 6 bytes coded and decoded one at a
 * time, the second with a run a writer let cross into it from the first.
 * The answers coded as bits. */
int tav_codec_header_as_c(void) {
  static const uint8_t line[6] = {7, 7, 7, 0xC3, 1, 2};
  static const uint8_t expected[5] = {0xC3, 7, 0xC1, 0xC3, 1};
  /* 4 x 9, then 2 x 5: the run of 4 ends in the second line. */
  static const uint8_t crossing[7] = {0xC4, 9, 1, 2, 0xC2, 5, 3};
  uint8_t coded[TAV_PCX_CODED_LINE_MAX(6)];
  uint8_t decoded[6];
  size_t produced = 0, used = 0, at = 0;
  TavPcxRun run = {0, 0};
  int failures = 0;
  if (TavPcxEncodeLine(line, 6, coded, sizeof coded, &produced) != TAV_CODEC_OK || produced != 6 ||
      memcmp(coded, expected, 5) != 0 || coded[5] != 2) {
    failures |= 1;
  }
  if (TavPcxEncodeLine(line, 6, coded, 11, &produced) != TAV_CODEC_E_NO_ROOM) failures |= 2;
  if (TavPcxDecodeLine(crossing, sizeof crossing, &used, &run, decoded, 3) != TAV_CODEC_OK ||
      used != 2 || run.left != 1 || run.value != 9 || decoded[2] != 9) {
    failures |= 4;
  }
  at = used;
  if (TavPcxDecodeLine(crossing + at, sizeof crossing - at, &used, &run, decoded, 6) !=
          TAV_CODEC_OK ||
      used != 5 || run.left != 0 || decoded[0] != 9 || decoded[1] != 1 || decoded[2] != 2 ||
      decoded[3] != 5 || decoded[4] != 5 || decoded[5] != 3) {
    failures |= 8;
  }
  if (TavPcxDecodeLine(crossing, 1, &used, &run, decoded, 6) != TAV_CODEC_E_TRUNCATED ||
      used != 0) {
    failures |= 16;
  }
  if (TavPcxEvenBytesPerLine(1728, 1) != 216 || TavPcxEvenBytesPerLine(9, 1) != 2 ||
      TavPcxMinBytesPerLine(3, 4) != 2 || TavPcxEvenBytesPerLine(3, 4) != 2 ||
      TavPcxEvenBytesPerLine(5, 8) != 6 || TavPcxEvenBytesPerLine(-1, 8) != -1) {
    failures |= 32;
  }
  return failures;
}
