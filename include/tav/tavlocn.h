/* tavlocn: localisation of user-visible texts. Texts are looked up by their
 * original (English) form; without a registered translation every text is its
 * own localised form. */
#ifndef TAV_TAVLOCN_H
#define TAV_TAVLOCN_H

#include "tavbase.h"

TAV_EXTERN_C_BEGIN

typedef intptr_t LocHandle;

/* Length in bytes of the text's localised form, without the NUL. */
TAV_API int32_t TAV_CALL LocStringLength(const char *text);
/* Copies the localised form into buffer (at most size bytes, always
 * terminated when size > 0); returns buffer. */
TAV_API char *TAV_CALL LocStringCopy(char *buffer, const char *text, int32_t size);
/* Handle of the localised form, or 0 when there is none; *length is set to its
 * length in bytes, NUL included, in both cases. */
TAV_API LocHandle TAV_CALL LocStringFind(const char *text, int32_t *length);
/* Copies at most length bytes of the form behind handle into buffer; returns buffer. */
TAV_API char *TAV_CALL LocStringGet(char *buffer, LocHandle handle, int32_t length);

/* Host side: register (or, with a null translation, remove) the localised form
 * of a text, and remove every registration. */
TAV_API int32_t TAV_CALL LocRegister(const char *text, const char *translation);
TAV_API void TAV_CALL LocClear(void);

TAV_EXTERN_C_END

#endif
