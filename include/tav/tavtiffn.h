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

/* Status results are 0 for success, a negative code otherwise. Every call given
 * a null list or tag fails (or does nothing) instead of crashing. */
TAV_API int32_t TAV_CALL TagListNew(TagList *list);
TAV_API void TAV_CALL TagListFree(TagList list);
/* The list owns the tag afterwards. */
TAV_API int32_t TAV_CALL TagListAdd(TagList list, Tag tag);
TAV_API Tag TAV_CALL TagListFind(TagList list, int32_t id);
TAV_API int32_t TAV_CALL TagListCount(TagList list);
TAV_API Tag TAV_CALL TagListGetAt(TagList list, int32_t index);

/* A new tag holds one value, zero. */
TAV_API Tag TAV_CALL TagCreate(int32_t id, int32_t fieldType, int32_t reserved);
/* For a tag in no list. */
TAV_API void TAV_CALL TagFree(Tag tag);
TAV_API int32_t TAV_CALL TagGetId(Tag tag, int32_t *id);
TAV_API int32_t TAV_CALL TagGetType(Tag tag, int32_t *fieldType);
TAV_API int32_t TAV_CALL TagGetCount(Tag tag, int32_t *count);
TAV_API int32_t TAV_CALL TagSetCount(Tag tag, int32_t count);
/* Copies count values from index on; fails for an index without a value.
 * SHORT and LONG convert into each other. */
TAV_API int32_t TAV_CALL TagGetValues(Tag tag, int32_t index, int32_t fieldType, int32_t count,
                                      void *values);
/* Stores values; an index at or past the end grows the tag. Another field type
 * makes the tag that type. */
TAV_API int32_t TAV_CALL TagSetValues(Tag tag, int32_t index, int32_t fieldType, int32_t count,
                                      const void *values);
TAV_API int32_t TAV_CALL TagGetLong(Tag tag, int32_t *value);
/* Makes the tag hold that one value (a SHORT tag stays SHORT). */
TAV_API int32_t TAV_CALL TagSetLong(Tag tag, int32_t value);
TAV_API int32_t TAV_CALL TagGetFlags(Tag tag, uint32_t *flags);
TAV_API int32_t TAV_CALL TagSetFlags(Tag tag, uint32_t flags);
/* Number of 16-bit units held by a Unicode tag. */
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
