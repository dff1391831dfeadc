/* tavtiffn: the host tag library. TIFF-style tags and tag lists, the format
 * enumeration offered to hosts, and the library's version block. */
#ifndef TAV_TAVTIFFN_H
#define TAV_TAVTIFFN_H

#include "tavbase.h"

TAV_EXTERN_C_BEGIN

typedef struct TavTagList *TagList;
typedef struct TavTag *Tag;

/* TIFF field types. */
enum {
  TAV_FT_ASCII = 2,     /* bytes; the count includes the terminating zero */
  TAV_FT_SHORT = 3,     /* uint16 */
  TAV_FT_LONG = 4,      /* int32 */
  TAV_FT_RATIONAL = 5,  /* two uint32: numerator, denominator */
  TAV_FT_UNDEFINED = 7  /* bytes; 16-bit units in a Unicode tag */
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
 * a null list or tag fails (or does nothing) instead of crashing. Outputs are
 * written only on success. A tag and its list are used by one thread at a time.
 *
 * Values and conversions. A value has the width of the tag's field type; in a
 * tag whose flag word has TAV_TAGF_UNICODE, field type UNDEFINED means 16-bit
 * units. ASCII, UNDEFINED (bytes or units), SHORT and LONG values are integers
 * and convert into one another wherever the value fits the target (a LONG of
 * 70000 is no SHORT, a SHORT of 300 is no byte); RATIONAL values convert only
 * into RATIONAL. A read or a store that meets a value without conversion fails
 * with TAV_TAG_E_TYPE and changes nothing. */
TAV_API int32_t TAV_CALL TagListNew(TagList *list);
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
TAV_API int32_t TAV_CALL TagGetId(Tag tag, int32_t *id);
TAV_API int32_t TAV_CALL TagGetType(Tag tag, int32_t *fieldType);
/* Number of values (16-bit units for UNDEFINED in a Unicode tag). */
TAV_API int32_t TAV_CALL TagGetCount(Tag tag, int32_t *count);
/* Shrinks or grows the tag to count values; new values are zero. */
TAV_API int32_t TAV_CALL TagSetCount(Tag tag, int32_t count);
/* Copies count values from index on, converted to fieldType; fails with
 * TAV_TAG_E_RANGE for an index without a value (index < 0, count < 0, or
 * index + count beyond the values). A count of 0 copies nothing. */
TAV_API int32_t TAV_CALL TagGetValues(Tag tag, int32_t index, int32_t fieldType, int32_t count,
                                      void *values);
/* Stores count values of fieldType at index; an index at or past the end grows
 * the tag, a gap being filled with zeros. Another field type makes the tag that
 * type: the values it keeps are converted, a zero becoming the new type's zero;
 * when one of them has no conversion the call fails with TAV_TAG_E_TYPE and the
 * tag is unchanged. A count of 0 changes nothing. */
TAV_API int32_t TAV_CALL TagSetValues(Tag tag, int32_t index, int32_t fieldType, int32_t count,
                                      const void *values);
/* The first value as a LONG; fails for a tag without values. */
TAV_API int32_t TAV_CALL TagGetLong(Tag tag, int32_t *value);
/* Makes the tag hold exactly that one value. A SHORT tag stays SHORT (a value
 * outside 0..65535 then fails with TAV_TAG_E_TYPE, the tag unchanged); any
 * other tag becomes LONG. The flag word is kept. */
TAV_API int32_t TAV_CALL TagSetLong(Tag tag, int32_t value);
TAV_API int32_t TAV_CALL TagGetFlags(Tag tag, uint32_t *flags);
/* Replaces the flag word. Turning TAV_TAGF_UNICODE on or off in an UNDEFINED
 * tag converts its values between bytes and 16-bit units, one for one (a unit
 * above 255 has no byte: TAV_TAG_E_TYPE, nothing changed). */
TAV_API int32_t TAV_CALL TagSetFlags(Tag tag, uint32_t flags);
/* Number of 16-bit units that a Unicode tag yields to TagGetValues with field
 * type UNDEFINED: every value it holds, a terminating zero unit included when
 * the host stored one. TAV_TAG_E_TYPE for a tag without TAV_TAGF_UNICODE. */
TAV_API int32_t TAV_CALL TavtTagUnicodeGetCount(Tag tag, int32_t *count);

/* Error codes of the tag library. */
enum {
  TAV_TAG_E_NULL = -6001,      /* null list, tag or buffer */
  TAV_TAG_E_RANGE = -6002,     /* index without a value, or a negative count */
  TAV_TAG_E_TYPE = -6003,      /* unknown field type, or no conversion */
  TAV_TAG_E_NO_MEMORY = -6004,
  TAV_TAG_E_DUPLICATE = -6005  /* the tag is already in a list */
};

TAV_EXTERN_C_END

#endif
