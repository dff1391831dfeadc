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

/* Document kinds (TAV_TAG_DOC_KIND). */
#define TAV_KIND_PCX 0x00010000 /* one page */
#define TAV_KIND_DCX 0x00050000 /* several pages behind a directory of their offsets */

/* Tags of a document's list. TavPcxNew makes the list with these tags, in
 * this order, already present: TAV_TAG_FILE_NAME (ASCII, empty),
 * TAV_TAG_DOC_KIND = TAV_KIND_PCX, TAV_TAG_IO_SIGNATURE = 0x54415656,
 * TAV_TAG_BASE_URL = 0, TAV_TAG_STREAM_FLAGS = TAV_SF_CREATE |
 * TAV_OPEN_READ_WRITE (0x10002: open for reading and writing, create a
 * missing stream) and TAV_TAG_PAGE_CAPACITY = 1024. Set the values of these
 * tags (TagListFind, then TagSetValues or TagSetLong); do not add another tag
 * of the same id, which is never read: a second TAV_TAG_FILE_NAME leaves the
 * stream name empty, and the open fails. A list given to TavPcxNew2 must
 * carry the same tags. */
enum {
  TAV_TAG_PAGE_OFFSETS = 2306,  /* LONG: value i is the offset of page i; added by the driver */
  TAV_TAG_DOC_KIND = 2311,      /* LONG: document kind; before opening, the kind to create */
  TAV_TAG_STREAM_FLAGS = 2314,  /* LONG: TAV_OPEN_* in the low 16 bits, plus TAV_SF_* */
  TAV_TAG_PAGE_CAPACITY = 2322, /* LONG: page capacity of a created DCX document, 2..16382 */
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
  TAV_TAG_PHOTOMETRIC = 262, /* one of TAV_PHOTOMETRIC_* */
  TAV_TAG_SAMPLES_PER_PIXEL = 277,
  TAV_TAG_X_RESOLUTION = 282,
  TAV_TAG_Y_RESOLUTION = 283,
  TAV_TAG_PLANAR_CONFIG = 284, /* 1, or TAV_PLANAR_PCX_LINES for three planes line by line */
  TAV_TAG_X_POSITION = 286,
  TAV_TAG_Y_POSITION = 287,
  /* SHORT: all reds, all greens, all blues. 256 entries on 8-bit pages (the
   * trailing palette); 16 entries on 1-, 2- and 4-bit pages (the header's
   * palette), which describe the page's colours only with
   * PhotometricInterpretation 3: 1- and 2-bit pages read as 0 or 1, and their
   * map is the header's palette as stored. */
  TAV_TAG_COLOR_MAP = 320,
  TAV_TAG_BYTES_PER_LINE = 1673, /* LONG: bytes of one decoded scan line of one plane */
  TAV_TAG_PCX_VERSION = 2312,    /* SHORT: the header's version byte */
  TAV_TAG_PALETTE_AUX = 2319     /* LONG: beside every ColorMap, no value */
};

/* Values of TAV_TAG_PHOTOMETRIC. */
#define TAV_PHOTOMETRIC_WHITE_IS_ZERO 0
#define TAV_PHOTOMETRIC_BLACK_IS_ZERO 1
#define TAV_PHOTOMETRIC_RGB 2
#define TAV_PHOTOMETRIC_PALETTE 3

#define TAV_COMPRESSION_PCX_RLE 50000
#define TAV_PLANAR_PCX_LINES 5000

/* Stream flags (TAV_TAG_STREAM_FLAGS). The low 16 bits are the open flags handed to the
 * I/O table's open entry as they stand; the built-in table reads them as
 * below (other bits are ignored). On Linux sharing that keeps others out
 * (TAV_OPEN_SHARE_NONE, TAV_OPEN_SHARE_READ) also holds against other
 * processes that lock the file (flock(2): tavdoc does); other sharing holds
 * between the opens of one process only. The create entry is always given 0: a
 * created stream is read and write. */
#define TAV_OPEN_READ 0x0000        /* bits 0-1: access */
#define TAV_OPEN_WRITE 0x0001       /* (writing only) */
#define TAV_OPEN_READ_WRITE 0x0002  /* 2 and 3: reading and writing */
#define TAV_OPEN_SHARE_NONE 0x0010  /* bits 4-7: what others may do meanwhile; */
#define TAV_OPEN_SHARE_READ 0x0020  /* any other value, 0 included, lets them */
#define TAV_OPEN_SHARE_WRITE 0x0030 /* read and write */
/* Above the 16 bits, for the driver itself. */
#define TAV_SF_CREATE 0x10000  /* create the stream when it cannot be opened */
#define TAV_SF_NO_OPEN 0x20000 /* do not open an existing stream */

/* Page open flags: one mode, plus TAV_PAGE_KEEP_RESOLUTION. */
enum {
  TAV_PAGE_READ = 0,
  TAV_PAGE_INSERT = 1,  /* write a new page at the number (appended past the end) */
  TAV_PAGE_REPLACE = 2, /* delete the page, write a new one in its place */
  TAV_PAGE_MODE_MASK = 7,
  /* Keep the resolution tags as the header gives them; without the flag a
   * resolution other than 200x200, 204x196, 204x198 or 100x100 dpi is
   * replaced by a fax resolution guessed from the page's width. */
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
typedef int32_t(TAV_CALL* TavPcxDocPageMoveFn)(PcxDoc* doc, int32_t unused1, int32_t unused2,
                                               int32_t unused3);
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
typedef int32_t(TAV_CALL* TavPcxGetFormatCountFn)(TavHostValue format, TavHostValue subFormat,
                                                  uint16_t* count);
typedef int32_t(TAV_CALL* TavPcxGetFormatNameFn)(TavHostValue item, TavHostValue format,
                                                 TavHostValue subFormat, TavHostValue compression,
                                                 TavHostValue output);
typedef int32_t(TAV_CALL* TavIFSetupFn)(int32_t* count, DriverEntryTable* table);
typedef int32_t(TAV_CALL* TavIFSetupExFn)(int32_t* count, DriverEntryTable* table, int32_t size);

/* ---- The entries ------------------------------------------------------------
 *
 * Results: a status is 0 or a negative code (TAV_E_*, or the tag library's
 * TAV_TAG_E_*). A failing entry that has an instance records its code in the
 * instance's last error (TavPcxError) unless its comment says otherwise; a
 * later success does not clear it. TavErrorName and TavErrorText (tavbase.h)
 * put a code into words.
 *
 * Pages count from 1. An instance, its pages and its stream serve one call at
 * a time, and one page of a document is written at a time.
 *
 * Handles: every entry checks the instance or page it is given against the
 * ones that are live in the process before it touches them. A null handle,
 * one that was never made, a page closed already (also by TavPcxDocClose,
 * which closes the pages left open) and an instance already freed are
 * refused with TAV_E_INVALID_HANDLE (TavPcxPageRead and TavPcxPageWrite
 * return that code instead of -1), counts are 0 and tag lists null, and
 * nothing is recorded. Such a handle stays invalid for the host: the memory
 * it pointed to may hold a new instance or page by now, which the check
 * cannot tell from the old one. TavPcxFree(NULL) is ignored. */

/* Fills slots 0..22 of the table, stores 22 in *count and returns 0. */
TAV_API int32_t TAV_CALL TavIFSetup(int32_t* count, DriverEntryTable* table);
/* As TavIFSetup, then slots 23, 24 and 25 as far as the table holds them:
 * size is the table's length in entries (slots), not in bytes; slot n is
 * filled when size > n. *count stays 22. Returns 0. */
TAV_API int32_t TAV_CALL TavIFSetupEx(int32_t* count, DriverEntryTable* table, int32_t size);
/* Writes the localised filter list: "Paintbrush (*.PCX)", "*.pcx",
 * "FAX (*.DCX)", "*.dcx", each followed by a NUL, then a final NUL (44
 * bytes untranslated). The buffer must hold the list; it is not checked.
 * Returns 0, or TAV_E_NO_MEMORY with an empty list (two NULs). */
TAV_API int32_t TAV_CALL TavPcxGetName(char* buffer);

/* A new instance in *doc, with the default tag list (see the document tags
 * above), which the instance owns: TavPcxFree frees it. Returns 0, or
 * TAV_E_NO_MEMORY or the tag library's code, *doc then untouched. */
TAV_API int32_t TAV_CALL TavPcxNew(PcxDoc** doc);
/* A new instance on the caller's list, which must carry the default tags. The
 * driver adds its page-offset tag (TAV_TAG_PAGE_OFFSETS) to the list; the list
 * stays the caller's, to be kept until TavPcxFree and freed after it. Returns
 * 0, or TAV_E_NO_MEMORY or the tag library's code (TAV_TAG_E_NULL for a null
 * list), *doc then untouched. */
TAV_API int32_t TAV_CALL TavPcxNew2(PcxDoc** doc, TagList tags);
/* Closes the document as TavPcxDocClose does, frees the tag list when
 * TavPcxNew made it, then the instance. A null instance is ignored. Returns 0. */
TAV_API int32_t TAV_CALL TavPcxFree(PcxDoc* doc);
/* The code most recently recorded on the instance, 0 when none has been. It
 * stays until a later failure records another: successes do not clear it (a
 * host may check it after a call whose result it did not keep), so it tells
 * what failed last, not whether the last call failed. */
TAV_API int32_t TAV_CALL TavPcxError(PcxDoc* doc);

/* Opens the stream named by TAV_TAG_FILE_NAME through the instance's I/O
 * table, with the open flags of TAV_TAG_STREAM_FLAGS, and reads the document:
 * a DCX directory, or one PCX header. When the stream cannot be opened and
 * TAV_TAG_STREAM_FLAGS has TAV_SF_CREATE, a new document of the kind of
 * TAV_TAG_DOC_KIND is created (a DCX document with the capacity of
 * TAV_TAG_PAGE_CAPACITY); one that still has no page at close is removed
 * again. An instance carries one document in its life: a second open, even
 * after a close, fails with TAV_E_CANNOT_OPEN. Returns 0 or a code (recorded).
 * Exception: TAV_TAG_REFUSE_OPEN present and not 0 refuses the document with
 * TAV_E_BAD_HEADER before anything is touched, and nothing is recorded. */
TAV_API int32_t TAV_CALL TavPcxDocOpen(PcxDoc* doc);
/* Closes every open page (their handles are invalid afterwards), then the
 * stream. A DCX document is compacted and its directory rewritten when the
 * most recent TavPcxPageOpen was for writing, or when a page write has
 * rewritten the directory during the document's life: only then do deleted
 * pages leave the file. A host that deletes pages and writes none commits the
 * deletions by opening a page for writing (TAV_PAGE_INSERT past the last
 * page) and closing it unwritten, which adds no page, before this close.
 * Returns 0 in every case: a failure of the compaction or of the directory
 * write is left in the last error, where a host can ask for it. */
TAV_API int32_t TAV_CALL TavPcxDocClose(PcxDoc* doc);
/* The instance's document tag list. */
TAV_API TagList TAV_CALL TavPcxDocTags(PcxDoc* doc);
/* The number of pages, 0 before a document is open. */
TAV_API int32_t TAV_CALL TavPcxDocPageCount(PcxDoc* doc);
/* The number of pages; stores 1 in *flag when flag is not null. unused is
 * not read. Never fails. */
TAV_API int32_t TAV_CALL TavPcxDocPageCheck(PcxDoc* doc, int32_t unused, int32_t* flag);
/* Moves nothing and returns 0; the three values are not read. */
TAV_API int32_t TAV_CALL TavPcxDocPageMove(PcxDoc* doc, int32_t unused1, int32_t unused2,
                                           int32_t unused3);
/* Deletes pages first..last, both included, from the page list; the pages
 * after them move down. A last beyond the final page counts as the final
 * page, a last below first as first; a first beyond the final page deletes
 * nothing. The bytes leave the file only at a compacting close (see
 * TavPcxDocClose). Returns 0, TAV_E_NO_ROOM for a first below 1, or
 * TAV_E_NO_MEMORY (recorded). */
TAV_API int32_t TAV_CALL TavPcxDocPageDelete(PcxDoc* doc, int32_t first, int32_t last);

/* Opens page pageNo of the open document into *page, with one mode of flags:
 *   TAV_PAGE_READ     the page's tags describe its header; a number outside
 *                     the document fails with TAV_TAG_E_RANGE (and page 0 of
 *                     a DCX document with TAV_E_BAD_HEADER).
 *   TAV_PAGE_INSERT   a new page at pageNo: the pages from there move up, and
 *   TAV_PAGE_REPLACE  a number past the last page appends. Replace deletes
 *                     page pageNo first; it comes back when the new page is
 *                     closed without data, or fails in a DCX document. In
 *                     a DCX document a number below 1, or a full
 *                     directory, fails with TAV_E_NO_ROOM.
 * A PCX document has the one page: page 0 also names it (for writing, any
 * number below 1 does), and numbers above 1 fail with TAV_E_PAGE_NUMBER,
 * which (as the only failure here) is not recorded. Writing the page of a PCX
 * document rewrites its image in place: once the new header is written the
 * old image is gone, also when the new page then fails. Without an open
 * document: TAV_E_INVALID_HANDLE. Other modes: TAV_E_NO_ROOM. Returns 0 or the code; *page is set
 * only on success. The page stays valid until TavPcxPageClose or TavPcxDocClose. */
TAV_API int32_t TAV_CALL TavPcxPageOpen(PcxDoc* doc, PcxPage** page, int32_t pageNo, int32_t flags);
/* Takes the read position back to the page's first data byte. Returns 0. */
TAV_API int32_t TAV_CALL TavPcxPageReset(PcxPage* page);
/* Releases the page; the handle is invalid afterwards. A written page is
 * finished first: its entry in the page list; in a PCX document the stream
 * cut right behind the new data (nothing of a longer image before it stays)
 * and, for one plane of 4 or more bits, the trailing palette (a gray ramp
 * with PhotometricInterpretation 0 or 1, else the ColorMap); then its final
 * header from the page's tags (in a DCX document with the directory). A page
 * opened for writing that never got TavPcxPageWrite leaves nothing behind. A
 * page one of whose writes failed (or stored only part of its bytes) is not
 * committed: no palette and no final header; in a DCX document its bytes at
 * the stream's end are cut off and the page list and directory are as before
 * its open (a replaced page is back); a PCX stream ends behind what was
 * written whole. Its close returns that write's code. Returns 0, or the code
 * (recorded) when the entry or the header cannot be written; a failed cut or
 * palette is only recorded. The page is released either way. */
TAV_API int32_t TAV_CALL TavPcxPageClose(PcxPage* page);
/* The page's tag list, owned by the page. For a page being written, set the
 * tags (width, length, bits per sample, samples per pixel, photometric
 * interpretation, ColorMap, resolution, position) before its first
 * TavPcxPageWrite, which makes the header from them. */
TAV_API TagList TAV_CALL TavPcxPageTags(PcxPage* page);
/* Copies up to count bytes of the page's stored data from the read position
 * on: the run-length-coded scan lines exactly as stored (the trailing
 * palette of a PCX file excluded); the host decodes them (TavPcxDecodeLine
 * of pcxcodec.h).
 * Returns the number of bytes delivered. At the end of the data it returns
 * -1 with TAV_E_END_OF_DATA in the last error; on failure -1 with the code
 * there (TAV_E_NO_ROOM for a negative count or a null buffer). */
TAV_API int32_t TAV_CALL TavPcxPageRead(PcxPage* page, void* buffer, int32_t count);
/* Appends count bytes of coded data to a page opened for writing, stored
 * exactly as given; the first call writes the header made from the page's
 * tags (a count of 0 writes the header alone). The data are the page's scan
 * lines, each plane line padded to TavPcxEvenBytesPerLine(width, bits per
 * sample) bytes of pcxcodec.h, that is (width * bits + 7) / 8 rounded up to
 * an even number: the line length the driver writes into the header. Returns count, or -1 with the
 * code in the last error: TAV_E_ACCESS_DENIED on a page opened for reading,
 * TAV_E_NO_ROOM for a negative count or for a DCX page after another page
 * has been written since, TAV_E_X_RANGE or TAV_E_Y_RANGE for a window beyond
 * -32767..32767, or the stream's code. After a failed write (of the header
 * or of data) every later call on the page is refused with that write's code:
 * close the page, which gives it up. */
TAV_API int32_t TAV_CALL TavPcxPageWrite(PcxPage* page, const void* buffer, int32_t count);
/* Copies count values of tag from index on into buffer, as TagGetValues
 * does, and returns its result unrecorded. For a tag with TAV_TAGF_IN_STREAM:
 * count bytes from the stream at the tag's LONG value plus index; returns 0
 * or a code (recorded; TAV_E_NO_ROOM for a negative count or a null
 * buffer). */
TAV_API int32_t TAV_CALL TavPcxPageGetData(PcxPage* page, Tag tag, int32_t index, int32_t fieldType,
                                           int32_t count, void* buffer);

/* Copies the 52 bytes of table, unchecked, as the instance's I/O table: every
 * later stream call of the instance goes through it (set it before
 * TavPcxDocOpen). TavPcxSetIOFnsW is the same function. Returns 0. */
TAV_API int32_t TAV_CALL TavPcxSetIOFns(PcxDoc* doc, const IoFns* table);
TAV_API int32_t TAV_CALL TavPcxSetIOFnsW(PcxDoc* doc, const IoFns* table);
/* Fills table with the instance's I/O table; while the built-in table is in
 * place, with its version-3 form (ANSI names). Returns 0. */
TAV_API int32_t TAV_CALL TavPcxGetIOFns(PcxDoc* doc, IoFns* table);
/* Fills table with the instance's I/O table as it stands. Returns 0. */
TAV_API int32_t TAV_CALL TavPcxGetIOFnsW(PcxDoc* doc, IoFns* table);

/* The format questions, answered by the tag library from the driver's format
 * table: the host values mean what they mean to HostFormatCount and
 * HostFormatName (tavtiffn.h). No instance, so nothing is recorded. While the
 * loaded tag library is older than 51.180, every call shows a warning box and
 * is refused: the count is 0 (and 0 is stored in *count), the name entries
 * return TAV_E_HOST_TOO_OLD. TavPcxGetFormatNameW answers in UTF-16, or
 * TAV_E_MISSING_FUNCTION when the tag library has no GetFormatNameProcExW. */
TAV_API int32_t TAV_CALL TavPcxGetFormatCount(TavHostValue format, TavHostValue subFormat,
                                              uint16_t* count);
TAV_API int32_t TAV_CALL TavPcxGetFormatName(TavHostValue item, TavHostValue format,
                                             TavHostValue subFormat, TavHostValue compression,
                                             TavHostValue output);
TAV_API int32_t TAV_CALL TavPcxGetFormatNameW(TavHostValue item, TavHostValue format,
                                              TavHostValue subFormat, TavHostValue compression,
                                              TavHostValue output);

TAV_EXTERN_C_END

#endif
