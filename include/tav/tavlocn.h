/* tavlocn: localisation of user-visible texts. Texts are looked up by their
 * original (English) form; without a registered translation every text is its
 * own localised form.
 *
 * What a text is. A text is a NUL-terminated string, with one exception: a
 * filter list, whose first string is a filter description (it ends with a
 * pattern in parentheses, as in "Paintbrush (*.PCX)") followed by its pattern
 * (a string beginning with '*'). A filter list runs on in pairs of description
 * and pattern up to the empty string that ends it, and is one text:
 *   "Paintbrush (*.PCX)\0*.pcx\0FAX (*.DCX)\0*.dcx\0\0"
 * has the length 43, every byte but the final NUL, so that copying length + 1
 * bytes copies the whole list with its final NUL. A description and pattern
 * that are not followed by another pair or by the empty string end with the
 * pattern: "Paintbrush (*.PCX)\0*.pcx\0" has the length 24. Only after a
 * filter description is anything read beyond the first NUL: the byte after its
 * NUL, to see whether a pattern follows. A filter description must therefore
 * not stand alone at the end of its memory; callers pass it inside its filter
 * text or list (the driver names itself by its list), or with a second NUL
 * behind it. A null text is taken as the empty text. */
#ifndef TAV_TAVLOCN_H
#define TAV_TAVLOCN_H

#include "tavbase.h"

TAV_EXTERN_C_BEGIN

/* A registered translation; 0 means none. A handle stays valid while its
 * translation stays registered: LocRegister for the same text, and LocClear,
 * retire it, and a retired handle reads as the empty text. */
typedef intptr_t LocHandle;

/* Length in bytes of the text's localised form, without the (final) NUL. */
TAV_API int32_t TAV_CALL LocStringLength(const char* text);
/* Copies the localised form with its final NUL into buffer, at most size
 * bytes. A form that does not fit is cut and terminated in the last byte (a
 * filter list in the last two, so that it still ends with an empty string).
 * Nothing is written when buffer is null or size is 0 or less. Returns buffer. */
TAV_API char* TAV_CALL LocStringCopy(char* buffer, const char* text, int32_t size);
/* Handle of the localised form, or 0 when there is none; *length (when length
 * is not null) is set to its length in bytes, final NUL included, in both
 * cases: that of the translation, or of the text itself. */
TAV_API LocHandle TAV_CALL LocStringFind(const char* text, int32_t* length);
/* Copies the form behind handle into buffer as LocStringCopy does, at most
 * length bytes; handle 0 or a retired handle gives the empty text. Returns buffer. */
TAV_API char* TAV_CALL LocStringGet(char* buffer, LocHandle handle, int32_t length);

/* Host side: register (or, with a null translation, remove) the localised form
 * of a text, keyed by the whole text; the translation is measured by the same
 * rule (a filter list translates into a filter list). All four operations
 * above and these two are thread-safe. */
TAV_API int32_t TAV_CALL LocRegister(const char* text, const char* translation);
/* Removes every registration. */
TAV_API void TAV_CALL LocClear(void);

/* Error codes of the localisation library: TAV_LOC_E_* in tavbase.h. */

TAV_EXTERN_C_END

#endif
