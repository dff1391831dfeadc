/* tavpcxn: the PCX/DCX format driver. A host fills a DriverEntryTable through
 * TavIFSetup or TavIFSetupEx and works through it; the same functions are
 * exported by name (and, on Windows, by ordinal). */
#ifndef TAV_TAVPCXN_H
#define TAV_TAVPCXN_H

#include "tavbase.h"
#include "tavtiffn.h"

TAV_EXTERN_C_BEGIN

typedef struct PcxDoc PcxDoc;   /* a driver instance, carrying one document */
typedef struct PcxPage PcxPage; /* an open page */

/* Document kinds (tag 2311). */
#define TAV_KIND_PCX 0x00010000
#define TAV_KIND_DCX 0x00050000

/* Tags of a document's list. */
enum {
  TAV_TAG_PAGE_OFFSETS = 2306,  /* LONG: value i is the offset of page i */
  TAV_TAG_DOC_KIND = 2311,      /* LONG: document kind; before opening, the kind to create */
  TAV_TAG_STREAM_FLAGS = 2314,  /* LONG: low 16 bits open flags, plus TAV_SF_* */
  TAV_TAG_PAGE_CAPACITY = 2322, /* LONG: page capacity of a created DCX document */
  TAV_TAG_IO_SIGNATURE = 2323,  /* LONG: passed to the I/O table's open and create */
  TAV_TAG_BASE_URL = 2324,      /* LONG: address of a base URL, or 0 (two LONGs on 64-bit) */
  TAV_TAG_REFUSE_OPEN = 2329,   /* LONG: present and not 0, TavPcxDocOpen refuses */
  TAV_TAG_FILE_NAME = 4104      /* ASCII, or UTF-16 with TAV_TAGF_UNICODE: the stream name */
};

/* Tags of a page's list. */
enum {
  TAV_TAG_IMAGE_WIDTH = 256,
  TAV_TAG_IMAGE_LENGTH = 257,
  TAV_TAG_BITS_PER_SAMPLE = 258,
  TAV_TAG_COMPRESSION = 259, /* always TAV_COMPRESSION_PCX_RLE */
  TAV_TAG_PHOTOMETRIC = 262,
  TAV_TAG_SAMPLES_PER_PIXEL = 277,
  TAV_TAG_X_RESOLUTION = 282,
  TAV_TAG_Y_RESOLUTION = 283,
  TAV_TAG_PLANAR_CONFIG = 284, /* 1, or TAV_PLANAR_PCX_LINES for three planes line by line */
  TAV_TAG_X_POSITION = 286,
  TAV_TAG_Y_POSITION = 287,
  TAV_TAG_COLOR_MAP = 320,       /* SHORT: all reds, all greens, all blues */
  TAV_TAG_BYTES_PER_LINE = 1673, /* LONG: bytes of one decoded scan line of one plane */
  TAV_TAG_PCX_VERSION = 2312,    /* SHORT: the header's version byte */
  TAV_TAG_PALETTE_AUX = 2319     /* LONG: beside every ColorMap, no value */
};

#define TAV_COMPRESSION_PCX_RLE 50000
#define TAV_PLANAR_PCX_LINES 5000

/* Stream flags (tag 2314) above the 16 bits of open flags. */
#define TAV_SF_CREATE 0x10000  /* create the stream when it cannot be opened */
#define TAV_SF_NO_OPEN 0x20000 /* do not open an existing stream */

/* Page open flags. */
enum {
  TAV_PAGE_READ = 0,
  TAV_PAGE_INSERT = 1,  /* write a new page at the number (appended past the end) */
  TAV_PAGE_REPLACE = 2, /* delete the page, write a new one in its place */
  TAV_PAGE_MODE_MASK = 7,
  TAV_PAGE_KEEP_RESOLUTION = 8
};

/* Entry-table slots. */
enum {
  TAV_SLOT_NEW = 0,
  TAV_SLOT_NEW2,
  TAV_SLOT_FREE,
  TAV_SLOT_ERROR,
  TAV_SLOT_DOC_OPEN,
  TAV_SLOT_DOC_CLOSE,
  TAV_SLOT_DOC_TAGS,
  TAV_SLOT_DOC_PAGE_COUNT,
  TAV_SLOT_DOC_PAGE_CHECK,
  TAV_SLOT_DOC_PAGE_MOVE,
  TAV_SLOT_DOC_PAGE_DELETE,
  TAV_SLOT_PAGE_OPEN,
  TAV_SLOT_PAGE_RESET,
  TAV_SLOT_PAGE_CLOSE,
  TAV_SLOT_PAGE_TAGS,
  TAV_SLOT_PAGE_READ,
  TAV_SLOT_PAGE_WRITE,
  TAV_SLOT_PAGE_GET_DATA,
  TAV_SLOT_GET_NAME,
  TAV_SLOT_SET_IO_FNS,
  TAV_SLOT_GET_IO_FNS,
  TAV_SLOT_GET_FORMAT_COUNT,
  TAV_SLOT_GET_FORMAT_NAME,
  TAV_SLOT_GET_IO_FNS_W,
  TAV_SLOT_GET_FORMAT_NAME_W,
  TAV_SLOT_SET_IO_FNS_W,
  TAV_SLOT_COUNT
};

typedef void(TAV_CALL* TavProc)(void);

/* Owned by the host; the driver fills it. Cast each slot to its typedef below. */
typedef struct DriverEntryTable {
  TavProc entry[TAV_SLOT_COUNT];
} DriverEntryTable;

typedef int32_t(TAV_CALL* TavPcxNewFn)(PcxDoc** doc);
typedef int32_t(TAV_CALL* TavPcxNew2Fn)(PcxDoc** doc, TagList tags);
typedef int32_t(TAV_CALL* TavPcxFreeFn)(PcxDoc* doc);
typedef int32_t(TAV_CALL* TavPcxErrorFn)(PcxDoc* doc);
typedef int32_t(TAV_CALL* TavPcxDocOpenFn)(PcxDoc* doc);
typedef int32_t(TAV_CALL* TavPcxDocCloseFn)(PcxDoc* doc);
typedef TagList(TAV_CALL* TavPcxDocTagsFn)(PcxDoc* doc);
typedef int32_t(TAV_CALL* TavPcxDocPageCountFn)(PcxDoc* doc);
typedef int32_t(TAV_CALL* TavPcxDocPageCheckFn)(PcxDoc* doc, int32_t unused, int32_t* flag);
typedef int32_t(TAV_CALL* TavPcxDocPageMoveFn)(PcxDoc* doc, int32_t a, int32_t b, int32_t c);
typedef int32_t(TAV_CALL* TavPcxDocPageDeleteFn)(PcxDoc* doc, int32_t first, int32_t last);
typedef int32_t(TAV_CALL* TavPcxPageOpenFn)(PcxDoc* doc, PcxPage** page, int32_t pageNo,
                                            int32_t flags);
typedef int32_t(TAV_CALL* TavPcxPageResetFn)(PcxPage* page);
typedef int32_t(TAV_CALL* TavPcxPageCloseFn)(PcxPage* page);
typedef TagList(TAV_CALL* TavPcxPageTagsFn)(PcxPage* page);
typedef int32_t(TAV_CALL* TavPcxPageReadFn)(PcxPage* page, void* buffer, int32_t count);
typedef int32_t(TAV_CALL* TavPcxPageWriteFn)(PcxPage* page, const void* buffer, int32_t count);
typedef int32_t(TAV_CALL* TavPcxPageGetDataFn)(PcxPage* page, Tag tag, int32_t index,
                                               int32_t fieldType, int32_t count, void* buffer);
typedef int32_t(TAV_CALL* TavPcxGetNameFn)(char* buffer);
typedef int32_t(TAV_CALL* TavPcxSetIOFnsFn)(PcxDoc* doc, const IoFns* table);
typedef int32_t(TAV_CALL* TavPcxGetIOFnsFn)(PcxDoc* doc, IoFns* table);
typedef int32_t(TAV_CALL* TavPcxGetFormatCountFn)(TavHostValue v1, TavHostValue v2,
                                                  uint16_t* count);
typedef int32_t(TAV_CALL* TavPcxGetFormatNameFn)(TavHostValue v1, TavHostValue v2, TavHostValue v3,
                                                 TavHostValue v4, TavHostValue v5);
typedef int32_t(TAV_CALL* TavIFSetupFn)(int32_t* count, DriverEntryTable* table);
typedef int32_t(TAV_CALL* TavIFSetupExFn)(int32_t* count, DriverEntryTable* table, int32_t size);

/* Fills slots 0..22 and stores 22 in *count. */
TAV_API int32_t TAV_CALL TavIFSetup(int32_t* count, DriverEntryTable* table);
/* As TavIFSetup, then slots 23, 24 and 25 as far as size allows. */
TAV_API int32_t TAV_CALL TavIFSetupEx(int32_t* count, DriverEntryTable* table, int32_t size);
/* Writes the localised filter list; the buffer must hold it. */
TAV_API int32_t TAV_CALL TavPcxGetName(char* buffer);
TAV_API int32_t TAV_CALL TavPcxNew(PcxDoc** doc);
TAV_API int32_t TAV_CALL TavPcxNew2(PcxDoc** doc, TagList tags);
TAV_API int32_t TAV_CALL TavPcxFree(PcxDoc* doc);
TAV_API int32_t TAV_CALL TavPcxError(PcxDoc* doc);
TAV_API int32_t TAV_CALL TavPcxDocOpen(PcxDoc* doc);
TAV_API int32_t TAV_CALL TavPcxDocClose(PcxDoc* doc);
TAV_API TagList TAV_CALL TavPcxDocTags(PcxDoc* doc);
TAV_API int32_t TAV_CALL TavPcxDocPageCount(PcxDoc* doc);
TAV_API int32_t TAV_CALL TavPcxDocPageCheck(PcxDoc* doc, int32_t unused, int32_t* flag);
TAV_API int32_t TAV_CALL TavPcxDocPageMove(PcxDoc* doc, int32_t a, int32_t b, int32_t c);
TAV_API int32_t TAV_CALL TavPcxDocPageDelete(PcxDoc* doc, int32_t first, int32_t last);
TAV_API int32_t TAV_CALL TavPcxPageOpen(PcxDoc* doc, PcxPage** page, int32_t pageNo, int32_t flags);
TAV_API int32_t TAV_CALL TavPcxPageReset(PcxPage* page);
TAV_API int32_t TAV_CALL TavPcxPageClose(PcxPage* page);
TAV_API TagList TAV_CALL TavPcxPageTags(PcxPage* page);
/* Bytes delivered, or -1 with the code in the instance's last error. */
TAV_API int32_t TAV_CALL TavPcxPageRead(PcxPage* page, void* buffer, int32_t count);
/* Bytes taken, or -1 with the code in the instance's last error. */
TAV_API int32_t TAV_CALL TavPcxPageWrite(PcxPage* page, const void* buffer, int32_t count);
TAV_API int32_t TAV_CALL TavPcxPageGetData(PcxPage* page, Tag tag, int32_t index, int32_t fieldType,
                                           int32_t count, void* buffer);
TAV_API int32_t TAV_CALL TavPcxSetIOFns(PcxDoc* doc, const IoFns* table);
TAV_API int32_t TAV_CALL TavPcxSetIOFnsW(PcxDoc* doc, const IoFns* table);
TAV_API int32_t TAV_CALL TavPcxGetIOFns(PcxDoc* doc, IoFns* table);
TAV_API int32_t TAV_CALL TavPcxGetIOFnsW(PcxDoc* doc, IoFns* table);
/* The format questions, answered by the tag library from the driver's format
 * table: the host values mean what they mean to HostFormatCount and
 * HostFormatName (tavtiffn.h). While the loaded tag library is older than
 * 51.180, every call shows a warning box and is refused: the count is 0 (and
 * 0 is stored in *count), the name entries return TAV_E_HOST_TOO_OLD.
 * TavPcxGetFormatNameW answers in UTF-16, or TAV_E_MISSING_FUNCTION when the
 * tag library has no GetFormatNameProcExW. */
TAV_API int32_t TAV_CALL TavPcxGetFormatCount(TavHostValue v1, TavHostValue v2, uint16_t* count);
TAV_API int32_t TAV_CALL TavPcxGetFormatName(TavHostValue v1, TavHostValue v2, TavHostValue v3,
                                             TavHostValue v4, TavHostValue v5);
TAV_API int32_t TAV_CALL TavPcxGetFormatNameW(TavHostValue v1, TavHostValue v2, TavHostValue v3,
                                              TavHostValue v4, TavHostValue v5);

TAV_EXTERN_C_END

#endif
