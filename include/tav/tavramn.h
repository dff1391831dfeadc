/* tavramn: named, process-wide, growable in-memory streams ("mem:" names),
 * served through a version-4 IoFns table.
 *
 * Streams live for the life of the process, or until they are removed. A name
 * is any UTF-16 string, compared unit for unit (the driver passes the whole
 * name, "mem:" prefix included). Stream handles are positive and not reused
 * while the process runs (until 2^31 handles have been made); a closed or
 * unknown handle fails with TAV_E_INVALID_HANDLE. Several handles may be open
 * on one stream, each with its own position; they share the content. Streams
 * behave like files on POSIX: create on an existing name empties that stream
 * for every handle open on it, and a removed stream loses its name but stays
 * readable and writable through the handles still open on it, until the last
 * of them is closed. Sizes and positions stay within 0..2^31-1. Every entry
 * and host call is thread-safe.
 *
 * The table's entries:
 *   create(name, kind, signature, base, flags): makes the named stream, or
 *     empties it when it exists; flag 0x8000 refuses an existing name
 *     (TAV_E_CANNOT_CREATE). Opened for reading and writing. kind, signature
 *     and base are not used.
 *   open(name, kind, signature, base, flags): an existing stream, or
 *     TAV_E_NOT_FOUND. Access from flags bits 0-1: 0 read, 1 write, 2 or 3
 *     both; a read or write without that access fails with
 *     TAV_E_ACCESS_DENIED.
 *   remove(name, reserved): 0, or TAV_E_NOT_FOUND.
 *   close(handle): 0; handle 0 is accepted.
 *   read(handle, buffer, count): bytes read from the position (0 at or past
 *     the end).
 *   write(handle, buffer, count): 0 when all were written. A write past the
 *     end fills the gap with zeros; count 0 makes the stream end at the
 *     position (cutting it, or growing it with zeros). A write that would end
 *     beyond 2^31-1 fails with TAV_E_DISK_FULL, changing nothing.
 *   seek(handle, offset, origin): origin 0 start, 1 position, 2 end; the new
 *     position, which may lie past the end. A target below 0 or above 2^31-1
 *     fails with TAV_E_SEEK_FAILED, a bad origin with TAV_E_NO_ROOM (invalid
 *     parameter); the position is then unchanged.
 * A negative count, or a null buffer or name where one is needed, fails with
 * TAV_E_NO_ROOM (invalid parameter), or for a name with TAV_E_CANNOT_CREATE,
 * TAV_E_CANNOT_OPEN or TAV_E_CANNOT_DELETE. */
#ifndef TAV_TAVRAMN_H
#define TAV_TAVRAMN_H

#include "tavbase.h"

TAV_EXTERN_C_BEGIN

/* The library's stream table (version 4, UTF-16 names); valid while the
 * library is loaded. */
TAV_API const IoFns* TAV_CALL RIOGetIOFuncsW(void);

/* Host side: replace the named stream's content with size bytes (creating it;
 * handles open on it see the new content), and copy up to capacity bytes of it
 * out. RamStreamPut returns 0 or a negative code; RamStreamGet returns the
 * stream's size, or a negative code when there is no such stream. */
TAV_API int32_t TAV_CALL RamStreamPut(const TavWChar* name, const void* data, int32_t size);
TAV_API int32_t TAV_CALL RamStreamGet(const TavWChar* name, void* buffer, int32_t capacity);
/* Removes every stream, as remove does for each. */
TAV_API void TAV_CALL RamStreamClear(void);

TAV_EXTERN_C_END

#endif
