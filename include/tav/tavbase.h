/* Common definitions of the tav library family: calling convention, export
 * marking, the stream I/O table and the error codes that every library shares. */
#ifndef TAV_TAVBASE_H
#define TAV_TAVBASE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define TAV_CALL __stdcall
#else
#define TAV_CALL
#endif

/* Windows exports go through .def files (undecorated names with ordinals);
 * elsewhere symbols are hidden by default and only the API is marked visible. */
#if defined(_WIN32)
#define TAV_API
#else
#define TAV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define TAV_EXTERN_C_BEGIN extern "C" {
#define TAV_EXTERN_C_END }
#else
#define TAV_EXTERN_C_BEGIN
#define TAV_EXTERN_C_END
#endif

TAV_EXTERN_C_BEGIN

/* Wide strings are UTF-16 on every target. */
typedef uint16_t TavWChar;

/* Error codes. Every status is 0 for success or one of these. */
enum {
  TAV_E_SHORT_READ = -4415, /* fewer bytes read than asked for */
  TAV_E_BAD_HEADER = -4453, /* document or page header refused or unreadable */
  TAV_E_NO_MEMORY = -4500,
  TAV_E_NO_ROOM = -4501,     /* no room for a page; invalid function or parameter */
  TAV_E_TAG_MISSING = -4502, /* a stream tag is missing from the document's tags */
  TAV_E_WRITE_FAILED = -4505,
  TAV_E_CLOSE_FAILED = -4507,
  TAV_E_CANNOT_CREATE = -4508,
  TAV_E_DISK_FULL = -4509, /* disk full, or fewer bytes written than asked */
  TAV_E_INVALID_HANDLE = -4510,
  TAV_E_ACCESS_DENIED = -4513,
  TAV_E_NOT_FOUND = -4514,
  TAV_E_CANNOT_OPEN = -4515,
  TAV_E_SEEK_FAILED = -4517,      /* the stream is not at the wanted position */
  TAV_E_MISSING_FUNCTION = -4518, /* a library lacks a needed function */
  TAV_E_END_OF_DATA = -4522,      /* all of a page's data have been read */
  TAV_E_RESOURCES = -4523,        /* system resources exhausted */
  TAV_E_CANNOT_DELETE = -4524,
  TAV_E_LOCK_VIOLATION = -4542,
  TAV_E_SHARING_BUFFER = -4543,
  TAV_E_READ_FAILED = -4546,
  TAV_E_HOST_TOO_OLD = -4594,
  TAV_E_PAGE_NUMBER = -4607, /* page number above 1 in a PCX document */
  TAV_E_X_RANGE = -15004,    /* window left/right edge outside -32767..32767 */
  TAV_E_Y_RANGE = -15005     /* window top/bottom edge outside -32767..32767 */
};

/* Error codes of the tag library (tavtiffn.h), which the driver passes on. */
enum {
  TAV_TAG_E_NULL = -6001,  /* null list, tag or buffer */
  TAV_TAG_E_RANGE = -6002, /* index without a value, or a negative count */
  TAV_TAG_E_TYPE = -6003,  /* unknown field type, or no conversion */
  TAV_TAG_E_NO_MEMORY = -6004,
  TAV_TAG_E_DUPLICATE = -6005 /* the tag is already in a list */
};

/* Error codes of the localisation library (tavlocn.h). */
enum {
  TAV_LOC_E_NULL = -6101, /* null text given to LocRegister */
  TAV_LOC_E_NO_MEMORY = -6102
};

/* Symbolic name and a short text for every code above (and 0): every code
 * that the driver, the tag library and the localisation library return; for
 * logs and messages. Inline, so that no library exports them. Unknown codes give
 * "TAV_E_UNKNOWN" and "unknown error". */
typedef struct TavErrorInfo {
  int32_t code;
  const char* name;
  const char* text;
} TavErrorInfo;

/* Every entry, 0 first; *count receives their number. */
static inline const TavErrorInfo* TavErrorTable(size_t* count) {
  static const TavErrorInfo kTable[] = {
      {0, "TAV_OK", "success"},
      {TAV_E_SHORT_READ, "TAV_E_SHORT_READ", "fewer bytes read than asked for"},
      {TAV_E_BAD_HEADER, "TAV_E_BAD_HEADER", "not a PCX header"},
      {TAV_E_NO_MEMORY, "TAV_E_NO_MEMORY", "out of memory"},
      {TAV_E_NO_ROOM, "TAV_E_NO_ROOM", "no room for the page, or an invalid parameter"},
      {TAV_E_TAG_MISSING, "TAV_E_TAG_MISSING", "a stream tag is missing"},
      {TAV_E_WRITE_FAILED, "TAV_E_WRITE_FAILED", "write failed"},
      {TAV_E_CLOSE_FAILED, "TAV_E_CLOSE_FAILED", "close failed"},
      {TAV_E_CANNOT_CREATE, "TAV_E_CANNOT_CREATE", "cannot create the stream"},
      {TAV_E_DISK_FULL, "TAV_E_DISK_FULL", "disk full"},
      {TAV_E_INVALID_HANDLE, "TAV_E_INVALID_HANDLE", "invalid handle"},
      {TAV_E_ACCESS_DENIED, "TAV_E_ACCESS_DENIED", "access denied"},
      {TAV_E_NOT_FOUND, "TAV_E_NOT_FOUND", "not found"},
      {TAV_E_CANNOT_OPEN, "TAV_E_CANNOT_OPEN", "cannot open the stream"},
      {TAV_E_SEEK_FAILED, "TAV_E_SEEK_FAILED", "cannot reach the position in the stream"},
      {TAV_E_MISSING_FUNCTION, "TAV_E_MISSING_FUNCTION", "a library lacks a needed function"},
      {TAV_E_END_OF_DATA, "TAV_E_END_OF_DATA", "end of the page's data"},
      {TAV_E_RESOURCES, "TAV_E_RESOURCES", "system resources exhausted"},
      {TAV_E_CANNOT_DELETE, "TAV_E_CANNOT_DELETE", "cannot delete the stream"},
      {TAV_E_LOCK_VIOLATION, "TAV_E_LOCK_VIOLATION", "the stream is locked"},
      {TAV_E_SHARING_BUFFER, "TAV_E_SHARING_BUFFER", "sharing buffer exceeded"},
      {TAV_E_READ_FAILED, "TAV_E_READ_FAILED", "read failed"},
      {TAV_E_HOST_TOO_OLD, "TAV_E_HOST_TOO_OLD", "the host library is too old"},
      {TAV_E_PAGE_NUMBER, "TAV_E_PAGE_NUMBER", "a PCX document has only page 1"},
      {TAV_E_X_RANGE, "TAV_E_X_RANGE", "window edge outside -32767..32767 (x)"},
      {TAV_E_Y_RANGE, "TAV_E_Y_RANGE", "window edge outside -32767..32767 (y)"},
      {TAV_TAG_E_NULL, "TAV_TAG_E_NULL", "a tag, tag list or buffer is missing"},
      {TAV_TAG_E_RANGE, "TAV_TAG_E_RANGE", "no tag value at that index"},
      {TAV_TAG_E_TYPE, "TAV_TAG_E_TYPE", "a tag value of another type"},
      {TAV_TAG_E_NO_MEMORY, "TAV_TAG_E_NO_MEMORY", "out of memory for tags"},
      {TAV_TAG_E_DUPLICATE, "TAV_TAG_E_DUPLICATE", "the tag is already in a list"},
      {TAV_LOC_E_NULL, "TAV_LOC_E_NULL", "no text to localise"},
      {TAV_LOC_E_NO_MEMORY, "TAV_LOC_E_NO_MEMORY", "out of memory for texts"},
  };
  *count = sizeof kTable / sizeof kTable[0];
  return kTable;
}

static inline const TavErrorInfo* TavErrorLookup(int32_t code) {
  static const TavErrorInfo kUnknown = {1, "TAV_E_UNKNOWN", "unknown error"};
  size_t count = 0;
  const TavErrorInfo* table = TavErrorTable(&count);
  size_t i;
  for (i = 0; i < count; ++i) {
    if (table[i].code == code) return &table[i];
  }
  return &kUnknown;
}

static inline const char* TavErrorName(int32_t code) { return TavErrorLookup(code)->name; }
static inline const char* TavErrorText(int32_t code) { return TavErrorLookup(code)->text; }

/* A "base" argument: the address of a zero-terminated base URL, or 0. */
typedef intptr_t TavBase;

/* Stream I/O table. Stream handles are positive; every negative result is an
 * error code. Version 4 takes names as UTF-16 strings, any other version as
 * strings in the system's ANSI code page. */
typedef int32_t(TAV_CALL* TavIoCreateFn)(const void* name, int32_t kind, int32_t signature,
                                         TavBase base, uint32_t flags);
/* Deletes a named stream; reserved is 0. */
typedef int32_t(TAV_CALL* TavIoRemoveFn)(const void* name, int32_t reserved);
/* Opens an existing stream. */
typedef int32_t(TAV_CALL* TavIoOpenFn)(const void* name, int32_t kind, int32_t signature,
                                       TavBase base, uint32_t flags);
/* Closes a stream; handle 0 is accepted and yields 0. */
typedef int32_t(TAV_CALL* TavIoCloseFn)(int32_t handle);
/* 0 when all count bytes were written; a count of 0 cuts the stream at its
 * current position. */
typedef int32_t(TAV_CALL* TavIoWriteFn)(int32_t handle, const void* buffer, int32_t count);
/* Number of bytes read (0 at the end of the data), or a negative value. */
typedef int32_t(TAV_CALL* TavIoReadFn)(int32_t handle, void* buffer, int32_t count);
/* Origin 0 start, 1 current position, 2 end; gives the new position. */
typedef int32_t(TAV_CALL* TavIoSeekFn)(int32_t handle, int32_t offset, int32_t origin);

typedef struct IoFns {
  uint16_t version;
  uint16_t reserved;
  TavIoCreateFn create;
  TavIoRemoveFn remove;
  TavIoOpenFn open;
  TavIoCloseFn close;
  TavIoWriteFn write;
  TavIoReadFn read;
  TavIoSeekFn seek;
  void* reservedSlots[5];
} IoFns;

#define TAV_IO_VERSION_WIDE 4
#define TAV_IO_VERSION_ANSI 3

#if defined(__cplusplus)
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(IoFns) == 52, "IoFns is 52 bytes on 32-bit targets");
#endif
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#if UINTPTR_MAX == 0xFFFFFFFFu
_Static_assert(sizeof(IoFns) == 52, "IoFns is 52 bytes on 32-bit targets");
#endif
#endif

TAV_EXTERN_C_END

#endif
