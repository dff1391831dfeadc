/* tavinet: the six internet functions that the driver uses for URL streams,
 * for systems without WinINet (on Windows the driver uses the system's own).
 * http, https and ftp on libcurl, through an on-disk cache.
 *
 * Strings are zero-terminated UTF-16. Handles are opaque; a handle that is
 * not open (closed, or never made) fails in every function instead of being
 * followed. Booleans are 1 for success and 0 for failure.
 *
 * The cache is the folder "tavinet" in $XDG_CACHE_HOME (when it is set to an
 * absolute path), else in ~/.cache. Each resource is one file there, named by
 * the SHA-256 of its URL. A session opened with TAVINET_FLAG_OFFLINE only
 * opens what is in the cache, as a local file; any other session downloads
 * the resource whole into a temporary file in the cache folder, and only a
 * complete transfer (success status, and as many bytes as announced) is
 * renamed into place. A folder that cannot be created or written makes every
 * online open fail: nothing is downloaded that could not be kept.
 *
 * Settings, read from the environment when a session is opened:
 *   TAVINET_CONNECT_TIMEOUT  seconds to wait for a connection (default 30)
 *   TAVINET_STALL_TIMEOUT    seconds a transfer may go without receiving
 *                            anything before it is given up (default 60)
 *   TAVINET_CACHE_MAX        bytes the cache may hold (default 268435456);
 *                            after each download the entries used least
 *                            recently are removed until the rest fit, the
 *                            one just downloaded always kept
 *   TAVINET_CA_FILE          a PEM file of certificates trusted for https in
 *                            addition to the system's; certificates are
 *                            always verified
 * Redirects are followed, at most 10 in a row, to http, https or ftp only. */
#ifndef TAV_TAVINET_H
#define TAV_TAVINET_H

#include "tavbase.h"

TAV_EXTERN_C_BEGIN

typedef void* TavInternet;

enum {
  TAVINET_FLAG_OFFLINE = 0x01000000, /* InternetOpenW: serve from the cache only */
  TAVINET_FILE_BEGIN = 0,            /* InternetSetFilePointer methods */
  TAVINET_FILE_CURRENT = 1,
  TAVINET_FILE_END = 2
};
#define TAVINET_INVALID_POSITION ((uint32_t)0xFFFFFFFFu)

/* Resolves relative against base (RFC 3986) into buffer, which holds
 * *length characters. Success: the URL, *length its length without the
 * terminator. A result that does not fit: 0, *length the characters needed
 * with the terminator. An empty or null base gives relative unchanged. flags
 * are accepted and not used. */
TAV_API int32_t TAV_CALL InternetCombineUrlW(const TavWChar* base, const TavWChar* relative,
                                             TavWChar* buffer, uint32_t* length, uint32_t flags);
/* A session; agent is sent as the User-Agent. accessType, proxy and
 * proxyBypass are not used (libcurl's proxy environment applies). flags:
 * TAVINET_FLAG_OFFLINE or 0. Null on failure. */
TAV_API TavInternet TAV_CALL InternetOpenW(const TavWChar* agent, uint32_t accessType,
                                           const TavWChar* proxy, const TavWChar* proxyBypass,
                                           uint32_t flags);
/* An http, https or ftp resource of the session, ready to read from its
 * start: from the cache in an offline session, else after a complete
 * download into the cache. headers, flags and context are not used. Null
 * when the resource cannot be had (not cached; for a download: a failure
 * status, a refused certificate, a transfer cut short, a stall, too many
 * redirects). */
TAV_API TavInternet TAV_CALL InternetOpenUrlW(TavInternet session, const TavWChar* url,
                                              const TavWChar* headers, uint32_t headersLength,
                                              uint32_t flags, uintptr_t context);
/* Reads up to count bytes into buffer; *read gets the number read, 0 at the
 * end. */
TAV_API int32_t TAV_CALL InternetReadFile(TavInternet resource, void* buffer, uint32_t count,
                                          uint32_t* read);
/* Moves the resource's read position by distance (with *distanceHigh as the
 * upper 32 bits when given) from its start, the position or its end; the
 * new position's low 32 bits (its upper half in *distanceHigh), or
 * TAVINET_INVALID_POSITION for a target before the start, an unknown method
 * or a handle that is not a resource. context is not used. */
TAV_API uint32_t TAV_CALL InternetSetFilePointer(TavInternet resource, int32_t distance,
                                                 int32_t* distanceHigh, uint32_t method,
                                                 uintptr_t context);
/* Closes a resource, or a session together with the resources still open
 * in it. */
TAV_API int32_t TAV_CALL InternetCloseHandle(TavInternet handle);

typedef int32_t(TAV_CALL* TavInternetCombineUrlWFn)(const TavWChar*, const TavWChar*, TavWChar*,
                                                    uint32_t*, uint32_t);
typedef TavInternet(TAV_CALL* TavInternetOpenWFn)(const TavWChar*, uint32_t, const TavWChar*,
                                                  const TavWChar*, uint32_t);
typedef TavInternet(TAV_CALL* TavInternetOpenUrlWFn)(TavInternet, const TavWChar*, const TavWChar*,
                                                     uint32_t, uint32_t, uintptr_t);
typedef int32_t(TAV_CALL* TavInternetReadFileFn)(TavInternet, void*, uint32_t, uint32_t*);
typedef uint32_t(TAV_CALL* TavInternetSetFilePointerFn)(TavInternet, int32_t, int32_t*, uint32_t,
                                                        uintptr_t);
typedef int32_t(TAV_CALL* TavInternetCloseHandleFn)(TavInternet);

TAV_EXTERN_C_END

#endif /* TAV_TAVINET_H */
