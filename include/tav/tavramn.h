/* tavramn: named, process-wide, growable in-memory streams ("mem:" names),
 * served through a version-4 IoFns table. */
#ifndef TAV_TAVRAMN_H
#define TAV_TAVRAMN_H

#include "tavbase.h"

TAV_EXTERN_C_BEGIN

/* The library's stream table (version 4, UTF-16 names); valid while the
 * library is loaded. */
TAV_API const IoFns *TAV_CALL RIOGetIOFuncsW(void);

/* Host side: replace the named stream's content with size bytes (creating it),
 * and copy up to capacity bytes of it out. RamStreamGet returns the stream's
 * size, or a negative code when there is no such stream. */
TAV_API int32_t TAV_CALL RamStreamPut(const TavWChar *name, const void *data, int32_t size);
TAV_API int32_t TAV_CALL RamStreamGet(const TavWChar *name, void *buffer, int32_t capacity);
/* Deletes every stream. */
TAV_API void TAV_CALL RamStreamClear(void);

TAV_EXTERN_C_END

#endif
