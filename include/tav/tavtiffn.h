/* tavtiffn: the host tag library. TIFF-style tags and tag lists, the format
 * enumeration offered to hosts, and the library's version block. */
#ifndef TAV_TAVTIFFN_H
#define TAV_TAVTIFFN_H

#include "tavbase.h"

TAV_EXTERN_C_BEGIN

typedef struct TavTagList* TagList;
typedef struct TavTag* Tag;

/* TIFF field types. */
enum {
  TAV_FT_ASCII = 2,    /* bytes; the count includes the terminating zero */
  TAV_FT_SHORT = 3,    /* uint16 */
  TAV_FT_LONG = 4,     /* int32 */
  TAV_FT_RATIONAL = 5, /* two uint32: numerator, denominator */
  TAV_FT_UNDEFINED = 7 /* bytes; 16-bit units in a Unicode tag */
};

/* Bits of a tag's flag word. */
enum {
  TAV_TAGF_CLEARED_ON_READ = 0x4, /* cleared on every tag of a page opened for reading */
  TAV_TAGF_IN_STREAM = 0x8,       /* the values lie in the stream at the tag's LONG offset */
  TAV_TAGF_UNICODE = 0x10         /* the tag holds UTF-16 text */
};

/* The values of one tag take at most this many bytes; a count beyond it
 * fails with TAV_TAG_E_NO_MEMORY before anything is allocated. */
#define TAV_TAG_MAX_VALUE_BYTES 0x40000000

/* Status results are 0 for success, a negative code otherwise. Every call given
 * a list or tag that is not a live one of this library fails as for null
 * (TAV_TAG_E_NULL; a null result, or nothing done) instead of crashing: null,
 * one already freed (by TagFree, or with its list by TagListFree), a list
 * handed in as a tag or a tag as a list, or an address that never was a
 * handle. The library keeps a registry of its live handles and looks a
 * handle up there before it touches it, so a stale handle never reaches
 * freed memory; the host's copy of it stays invalid, and freeing it again does
 * nothing. (An address that the system reused for a new tag or list is that
 * new one.) Outputs are written only on success. A tag and its list are used
 * by one thread at a time; different tags and lists may be used on different
 * threads at once.
 *
 * Values and conversions. A value has the width of the tag's field type; in a
 * tag whose flag word has TAV_TAGF_UNICODE, field type UNDEFINED means 16-bit
 * units. ASCII, UNDEFINED (bytes or units), SHORT and LONG values are integers
 * and convert into one another wherever the value fits the target (a LONG of
 * 70000 is no SHORT, a SHORT of 300 is no byte); RATIONAL values convert only
 * into RATIONAL. A read or a store that meets a value without conversion fails
 * with TAV_TAG_E_TYPE and changes nothing. */
TAV_API int32_t TAV_CALL TagListNew(TagList* list);
/* Frees the list and every tag in it. */
TAV_API void TAV_CALL TagListFree(TagList list);
/* The list owns the tag afterwards. A tag that is already in a list (this one
 * or another) is refused with TAV_TAG_E_DUPLICATE. */
TAV_API int32_t TAV_CALL TagListAdd(TagList list, Tag tag);
/* The first tag with that id, or null. */
TAV_API Tag TAV_CALL TagListFind(TagList list, int32_t id);
/* Number of tags, or TAV_TAG_E_NULL for a null list. */
TAV_API int32_t TAV_CALL TagListCount(TagList list);
/* The tag at index (from 0, in the order added), or null out of range. */
TAV_API Tag TAV_CALL TagListGetAt(TagList list, int32_t index);

/* A new tag holds one value, zero, and flag word 0. Null for a field type other
 * than the five above, or without memory. reserved is not used. */
TAV_API Tag TAV_CALL TagCreate(int32_t id, int32_t fieldType, int32_t reserved);
/* For a tag in no list. A tag that is in a list is left alone: the list owns
 * it and frees it with itself. */
TAV_API void TAV_CALL TagFree(Tag tag);
TAV_API int32_t TAV_CALL TagGetId(Tag tag, int32_t* id);
TAV_API int32_t TAV_CALL TagGetType(Tag tag, int32_t* fieldType);
/* Number of values (16-bit units for UNDEFINED in a Unicode tag). */
TAV_API int32_t TAV_CALL TagGetCount(Tag tag, int32_t* count);
/* Shrinks or grows the tag to count values; new values are zero. */
TAV_API int32_t TAV_CALL TagSetCount(Tag tag, int32_t count);
/* Copies count values from index on, converted to fieldType; fails with
 * TAV_TAG_E_RANGE for an index without a value (index < 0, count < 0, or
 * index + count beyond the values). A count of 0 copies nothing. */
TAV_API int32_t TAV_CALL TagGetValues(Tag tag, int32_t index, int32_t fieldType, int32_t count,
                                      void* values);
/* Stores count values of fieldType at index; an index at or past the end grows
 * the tag, a gap being filled with zeros. Another field type makes the tag that
 * type: the values it keeps are converted, a zero becoming the new type's zero;
 * when one of them has no conversion the call fails with TAV_TAG_E_TYPE and the
 * tag is unchanged. A count of 0 changes nothing. */
TAV_API int32_t TAV_CALL TagSetValues(Tag tag, int32_t index, int32_t fieldType, int32_t count,
                                      const void* values);
/* The first value as a LONG; fails for a tag without values. */
TAV_API int32_t TAV_CALL TagGetLong(Tag tag, int32_t* value);
/* Makes the tag hold exactly that one value. A SHORT tag stays SHORT (a value
 * outside 0..65535 then fails with TAV_TAG_E_TYPE, the tag unchanged); any
 * other tag becomes LONG. The flag word is kept. */
TAV_API int32_t TAV_CALL TagSetLong(Tag tag, int32_t value);
TAV_API int32_t TAV_CALL TagGetFlags(Tag tag, uint32_t* flags);
/* Replaces the flag word. Turning TAV_TAGF_UNICODE on or off in an UNDEFINED
 * tag converts its values between bytes and 16-bit units, one for one (a unit
 * above 255 has no byte: TAV_TAG_E_TYPE, nothing changed). */
TAV_API int32_t TAV_CALL TagSetFlags(Tag tag, uint32_t flags);
/* Number of 16-bit units that a Unicode tag yields to TagGetValues with field
 * type UNDEFINED: every value it holds, a terminating zero unit included when
 * the host stored one. TAV_TAG_E_TYPE for a tag without TAV_TAGF_UNICODE. */
TAV_API int32_t TAV_CALL TavtTagUnicodeGetCount(Tag tag, int32_t* count);

/* ---- Format enumeration ----------------------------------------------------
 *
 * A driver describes the formats it writes in a read-only table of FormatEntry
 * records and hands it, with a callback, to HostFormatCount, HostFormatName or
 * GetFormatNameProcExW, which answer a host's questions about it: how many
 * formats, sub-formats of a format and compressions of a sub-format there are,
 * their names, and the tags that a choice of all three implies. Indices count
 * from 0. The table's texts are NUL-terminated, in the system's ANSI code page
 * (UTF-8 outside Windows); a null text reads as the empty text.
 *
 * The layouts are fixed, with 32-bit addresses on 32-bit targets; elsewhere an
 * address slot is pointer-sized and naturally aligned, so that the sizes (but
 * nothing else) differ. */

/* A value passed through from a host, by a driver, to the enumeration. */
typedef intptr_t TavHostValue;

#define TAV_FORMAT_MAX_SUBFORMATS 16
#define TAV_FORMAT_MAX_COMPRESSIONS 16

typedef struct CompressionEntry {
  const char* name;
  uint32_t code; /* the value the page's Compression tag gets */
} CompressionEntry;

typedef struct SubFormatEntry {
  uint32_t isDefault; /* 1: the sub-format a host preselects */
  const char* name;
  uint32_t code;             /* handed to the callback as the sub-format code */
  uint32_t compressionCount; /* slots used; more than 16 count as 16 */
  CompressionEntry compressions[TAV_FORMAT_MAX_COMPRESSIONS]; /* unused slots zero */
} SubFormatEntry;

typedef struct FormatEntry {
  uint16_t version; /* of this layout: 1 */
  int16_t id;       /* a host's own id for the format, -1 for none */
  /* Bytes of the filter text, every NUL included; 0: unknown, the two strings
   * are then read up to their NULs. The enumeration reads no further. */
  uint32_t filterSize;
  const char* filter;                                   /* description, NUL, pattern, NUL */
  uint32_t documentKind;                                /* handed to the callback */
  uint32_t capabilities;                                /* for hosts; not interpreted here */
  uint32_t flags;                                       /* for hosts; not interpreted here */
  uint32_t subFormatCount;                              /* slots used; more than 16 count as 16 */
  SubFormatEntry subFormats[TAV_FORMAT_MAX_SUBFORMATS]; /* unused slots zero */
} FormatEntry;

/* The choice handed to a driver's callback. The three codes lie at byte
 * offsets 16, 20 and 24 on every target. */
typedef struct TavFormatSelection {
  uint32_t size;  /* bytes of this record, 28 */
  int32_t format; /* the indices of the choice */
  int32_t subFormat;
  int32_t compression;
  uint32_t documentKind;    /* of the format */
  uint32_t subFormatCode;   /* of the sub-format */
  uint32_t compressionCode; /* of the compression */
} TavFormatSelection;

#define TAV_FORMAT_MAX_TAG_PAIRS 16

typedef struct TavFormatTagPair {
  int32_t id;
  int32_t value;
} TavFormatTagPair;

/* count pairs, then room up to TAV_FORMAT_MAX_TAG_PAIRS. */
typedef struct TavFormatTagAnswer {
  int32_t count;
  TavFormatTagPair pairs[TAV_FORMAT_MAX_TAG_PAIRS];
} TavFormatTagAnswer;

/* A driver's answer to a choice: it fills the answer (given zeroed, with room
 * for TAV_FORMAT_MAX_TAG_PAIRS pairs) and returns 0; any other result is
 * passed on to the host as it stands. unused is 0. */
typedef int32_t(TAV_CALL* TavFormatTagFn)(const TavFormatSelection* selection, intptr_t unused,
                                          TavFormatTagAnswer* answer);

/* Output of a name question. */
typedef struct TavFormatText {
  void* text;     /* char (HostFormatName) or TavWChar (wide) buffer, or null */
  int32_t size;   /* characters the buffer holds, its NUL included */
  int32_t length; /* set: characters of the whole name, without its NUL */
} TavFormatText;

/* What HostFormatName is asked (its first host value). */
enum {
  TAV_FMT_FORMAT_NAME = 1,    /* the format's filter description: "Paintbrush (*.PCX)" */
  TAV_FMT_FORMAT_PATTERN = 2, /* the format's filter pattern: "*.pcx" */
  TAV_FMT_SUBFORMAT_NAME = 3,
  TAV_FMT_COMPRESSION_NAME = 4,
  TAV_FMT_TAG_PAIRS = 5 /* the tag pairs a choice implies, from the callback */
};

/* Counts what a host can choose from: with format -1 the formats, with a
 * format index and subFormat -1 its sub-formats, with both indices the
 * compressions of that sub-format. Returns the number, also stored in *count
 * when count is not null (0 on failure); TAV_TAG_E_RANGE for an index outside
 * the table or a number of formats outside 0..65535, TAV_TAG_E_NULL for a null
 * table with formats. */
TAV_API int32_t TAV_CALL HostFormatCount(TavHostValue format, TavHostValue subFormat,
                                         uint16_t* count, int32_t formatCount,
                                         const FormatEntry* table);
/* Answers the question item about the format, sub-format and compression of
 * the given indices (those the item does not need are not looked at), into
 * output:
 *   names    output is a TavFormatText. The name is copied as far as size
 *            allows, cut to size - 1 characters and terminated (a UTF-16
 *            surrogate pair is never split); length tells the whole. With a
 *            null text or a size below 1 only length is set.
 *   tag pairs  output is a TavFormatTagAnswer; the callback is asked and its
 *            answer copied. An answer with a count outside
 *            0..TAV_FORMAT_MAX_TAG_PAIRS is refused with TAV_TAG_E_RANGE.
 * Returns 0, the callback's own nonzero result, TAV_TAG_E_RANGE for an
 * unknown item or an index outside the table, TAV_TAG_E_NULL for a null
 * output, table or (for tag pairs) callback. Outputs are written only on
 * success. */
TAV_API int32_t TAV_CALL HostFormatName(TavHostValue item, TavHostValue format,
                                        TavHostValue subFormat, TavHostValue compression,
                                        TavHostValue output, int32_t formatCount,
                                        const FormatEntry* table, TavFormatTagFn callback);
/* As HostFormatName; with wide 1 names are given as UTF-16 (TavWChar)
 * characters, converted from the ANSI code page, with wide 0 as they stand.
 * Looked up by name at run time by drivers. */
TAV_API int32_t TAV_CALL GetFormatNameProcExW(TavHostValue item, TavHostValue format,
                                              TavHostValue subFormat, TavHostValue compression,
                                              TavHostValue output, int32_t formatCount,
                                              const FormatEntry* table, TavFormatTagFn callback,
                                              int32_t wide);
typedef int32_t(TAV_CALL* GetFormatNameProcExWFn)(TavHostValue item, TavHostValue format,
                                                  TavHostValue subFormat, TavHostValue compression,
                                                  TavHostValue output, int32_t formatCount,
                                                  const FormatEntry* table, TavFormatTagFn callback,
                                                  int32_t wide);

#if defined(__cplusplus)
#define TAV_TIFFN_ASSERT(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TAV_TIFFN_ASSERT(c, m) _Static_assert(c, m)
#endif
#ifdef TAV_TIFFN_ASSERT
TAV_TIFFN_ASSERT(offsetof(TavFormatSelection, documentKind) == 16 &&
                     offsetof(TavFormatSelection, subFormatCode) == 20 &&
                     offsetof(TavFormatSelection, compressionCode) == 24 &&
                     sizeof(TavFormatSelection) == 28,
                 "the selection's codes lie at offsets 16, 20 and 24");
TAV_TIFFN_ASSERT(sizeof(TavFormatTagAnswer) == 4 + 8 * TAV_FORMAT_MAX_TAG_PAIRS,
                 "an answer is a count and pairs of 32-bit integers");
#if UINTPTR_MAX == 0xFFFFFFFFu
TAV_TIFFN_ASSERT(sizeof(CompressionEntry) == 8, "CompressionEntry is 8 bytes on 32-bit targets");
TAV_TIFFN_ASSERT(sizeof(SubFormatEntry) == 144 && offsetof(SubFormatEntry, name) == 4 &&
                     offsetof(SubFormatEntry, code) == 8 &&
                     offsetof(SubFormatEntry, compressionCount) == 12 &&
                     offsetof(SubFormatEntry, compressions) == 16,
                 "SubFormatEntry is 144 bytes on 32-bit targets");
TAV_TIFFN_ASSERT(sizeof(FormatEntry) == 2332 && offsetof(FormatEntry, id) == 2 &&
                     offsetof(FormatEntry, filterSize) == 4 && offsetof(FormatEntry, filter) == 8 &&
                     offsetof(FormatEntry, documentKind) == 12 &&
                     offsetof(FormatEntry, capabilities) == 16 &&
                     offsetof(FormatEntry, flags) == 20 &&
                     offsetof(FormatEntry, subFormatCount) == 24 &&
                     offsetof(FormatEntry, subFormats) == 28,
                 "FormatEntry is 2332 bytes on 32-bit targets");
#endif
#undef TAV_TIFFN_ASSERT
#endif

/* Error codes of the tag library: TAV_TAG_E_* in tavbase.h. */

TAV_EXTERN_C_END

#endif
