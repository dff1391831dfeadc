/* tavinet: the six internet functions that the driver uses for URL streams,
 * for systems without WinINet (on Windows the driver uses the system's own).
 * http, https and ftp on libcurl, through an on-disk cache.
 *
 * Strings are zero-terminated UTF-16. Handles are opaque; a handle that is
 * not open (closed, or never made) fails in every function instead of being
 * followed. Booleans are 1 for success and 0 for failure.
 *
 * The cache is the folder "tavinet" in $XDG_CACHE_HOME (when it is set to an
 * absolute path), else in ~/.cache, made with mode 0700. It is used only
 * when it belongs to the user and nobody else may write it; otherwise it is
 * neither read nor written, a warning says so on standard error (once), and
 * downloads go to private temporary files. Each resource is one file there,
 * named by the SHA-256 of its URL, holding the document and its validators
 * (ETag, Last-Modified) and freshness (Cache-Control max-age, no-cache); an
 * entry that is not the user's own, or that others may write, is not used.
 *
 * An online open (a session without TAVINET_FLAG_OFFLINE) uses the cached
 * copy as it is while it is fresh by its max-age; otherwise it asks the
 * server, conditionally when the copy has validators: a 304 keeps the copy,
 * a 200 with the whole body replaces it; when the server cannot be reached
 * (host not found, connection refused or timed out) the cached copy is
 * used. Only a 200 with exactly the announced length is taken (a 206 is
 * refused), and it is kept unless it says no-store or is larger than the
 * cache may hold; a download is written to a part file in the cache folder,
 * ".part-<pid>-<random>", renamed into place when complete and removed when
 * not. Part files of processes that have ended are removed by the next
 * download. An offline open opens a copy that is fresh by its max-age, or
 * one that an online open in this process has just vouched for (while that
 * resource is open and a few seconds after); an offline session opens a URL
 * that it has opened before as the same copy again.
 *
 * Settings, read from the environment when a resource is opened; a value
 * that is not valid makes the open fail, the failure naming the variable:
 *   TAVINET_CONNECT_TIMEOUT  seconds to wait for a connection (default 30)
 *   TAVINET_STALL_TIMEOUT    seconds a transfer may run at under 1024 bytes
 *                            a second (nothing at all included) before it is
 *                            given up (default 60)
 *   TAVINET_DEADLINE         seconds a whole download may take, redirects
 *                            included (default 600)
 *   TAVINET_MAX_SIZE         bytes a document may have (default 1073741824);
 *                            a larger announced length is refused before
 *                            the body is read
 *   TAVINET_CACHE_MAX        bytes the cache may hold (default 268435456),
 *                            part files included; after each download the
 *                            entries used least recently are removed until
 *                            the rest fit, the one just downloaded always
 *                            kept. 0: no caching
 *   TAVINET_CA_FILE          a PEM file of certificates trusted for https in
 *                            addition to the system's; certificates are
 *                            always verified
 * Redirects are followed, at most 10 in a row, to http, https or ftp; from
 * https only to https. */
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
 * download (see above). headers, flags and context are not used. Null
 * when the resource cannot be had, TavInetLastFailure then saying why. */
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

/* Kinds of failure, for TavInetLastFailure. */
enum {
  TAVINET_FAILURE_NONE = 0,
  TAVINET_FAILURE_NOT_CACHED = 1,  /* offline: no copy that may be used unasked */
  TAVINET_FAILURE_STATUS = 2,      /* the server's answer: "HTTP 404 Not Found" */
  TAVINET_FAILURE_NETWORK = 3,     /* "host not found", "connection refused" */
  TAVINET_FAILURE_CERTIFICATE = 4, /* "certificate problem: ..." */
  TAVINET_FAILURE_TIMEOUT = 5,     /* "timed out after 600 s (TAVINET_DEADLINE)" */
  TAVINET_FAILURE_SIZE = 6,        /* "larger than TAVINET_MAX_SIZE (N bytes)" */
  TAVINET_FAILURE_TRANSFER = 7,    /* cut short, or another transfer error */
  TAVINET_FAILURE_REFUSED = 8,     /* a redirect refused, too many, not a URL */
  TAVINET_FAILURE_SETTING = 9,     /* a setting that is not valid, named */
  TAVINET_FAILURE_LOCAL = 10       /* the cache folder, the disk, memory */
};
/* Why the calling thread's last InternetOpenUrlW (or InternetReadFile)
 * failed: a UTF-8 text in the user's words without the URL, "" after a
 * success; *kind (when kind is not null) gets its TAVINET_FAILURE_ kind.
 * The text stays until the thread's next open, and as long as the library
 * stays loaded: a host that asks after the driver has closed the stream
 * keeps a load of the library of its own. */
TAV_API const char* TAV_CALL TavInetLastFailure(int32_t* kind);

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
typedef const char*(TAV_CALL* TavInetLastFailureFn)(int32_t*);

TAV_EXTERN_C_END

#endif /* TAV_TAVINET_H */
