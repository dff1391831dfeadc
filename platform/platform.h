// The operating-system services that the driver uses, behind one interface.
// Errors are reported in Win32 numbering on every back-end (GetLastError), so
// that callers map them once. Wide strings are UTF-16.
#pragma once

#ifndef TAV_PLATFORM_INTERNAL
#error "an internal header of the platform layer: hosts include <tav/...> only"
#endif

#include <cstddef>
#include <cstdint>
#include <string>

// Names that are macros in <windows.h> (CreateFile, DeleteFile, MessageBox...)
// are spelt differently here so that the win32 back-end can include it.
namespace tavpcx::platform {

// Win32 error numbers that callers test for.
enum SystemError : uint32_t {
  kErrNone = 0,
  kErrInvalidFunction = 1,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrInvalidAccess = 12,
  kErrInvalidData = 13,
  kErrCurrentDirectory = 16,
  kErrNotSameDevice = 17,
  kErrNoMoreFiles = 18,
  kErrWriteProtect = 19,
  kErrNotDosDisk = 26,
  kErrGenFailure = 31,
  kErrSharingViolation = 32,
  kErrLockViolation = 33,
  kErrSharingBufferExceeded = 36,
  kErrNotSupported = 50,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrBrokenPipe = 109,
  kErrDiskFull = 112,
  kErrInsufficientBuffer = 122,
  kErrModNotFound = 126,
  kErrProcNotFound = 127,
  kErrNegativeSeek = 131,
  kErrSeekOnDevice = 132,
  kErrDirNotEmpty = 145,
  kErrNotLocked = 158,
  kErrBusy = 170,
  kErrAlreadyExists = 183,
  kErrFilenameTooLong = 206,
  kErrFileTooLarge = 223,
  kErrMoreData = 234,
  kErrNoAccess = 998,
  kErrIoDevice = 1117,
  kErrResourceDataNotFound = 1812,
  kErrResourceTypeNotFound = 1813,
  kErrCantResolveFilename = 1921,
};

uint32_t GetLastError();
void SetLastError(uint32_t error);
// The system's own words for the thread's last error, as the call that
// failed left it: on POSIX the text of the errno that was translated (kept
// beside the Win32 number, which folds several causes into one), on Windows
// FormatMessage's. "" when the last error was set without a system cause.
std::string LastErrorText();

// ---- Files -----------------------------------------------------------------

// Win32 values.
enum : uint32_t {
  kAccessRead = 0x80000000u,
  kAccessWrite = 0x40000000u,
  kShareRead = 1,
  kShareWrite = 2,
  kCreateNew = 1,
  kCreateAlways = 2,
  kOpenExisting = 3,
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrNormal = 0x80,
  kOriginBegin = 0,
  kOriginCurrent = 1,
  kOriginEnd = 2,
};

using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

// CreateFileW: access, sharing, disposition (1-5) and attributes as in
// Win32; kInvalidFile on failure. Sharing is honoured between handles of this
// process on every back-end, and on POSIX across processes where it keeps
// others out: a handle that shares nothing holds an exclusive lock of
// OpenLockedFile, one that shares reading only a shared lock (exclusive when
// it writes itself); an open that such a lock refuses fails with 32. A file without any write
// permission bit counts as read-only (also for root). On success the error is 183 (already exists)
// when CREATE_ALWAYS or OPEN_ALWAYS found the file, else 0. CREATE_NEW fails
// with 80 on any existing name, a symbolic link included; on POSIX the file
// it makes is the owner's alone (mode 0600) until its maker widens it.
FileHandle CreateFileHandle(const char16_t* name, uint32_t access, uint32_t share,
                            uint32_t disposition, uint32_t attributes);
// Reads up to count bytes; at the end of the file true with *read 0.
bool ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* read);
bool WriteFile(FileHandle file, const void* buffer, uint32_t count, uint32_t* written);
// Moves the file pointer (origin 0/1/2); any other origin fails with 87, a
// target before the start with 131.
bool SetFilePointer(FileHandle file, int64_t offset, uint32_t origin, int64_t* newPosition);
// Cuts (or extends) the file at the current position.
bool SetEndOfFile(FileHandle file);
// FlushFileBuffers: the file's data and size reach the disk before it
// returns (fsync on POSIX); needs write access.
bool FlushFile(FileHandle file);
// Lets the system forget the file's bytes in [offset, offset + length)
// (length 0: to the end) from its cache, as a file about to be replaced
// needs them no more; reading them again is the only cost. POSIX:
// posix_fadvise DONTNEED; Windows has no such call and keeps them.
bool ForgetCachedBytes(FileHandle file, int64_t offset, int64_t length);
// A closed or forged handle fails with 6 in every file function.
bool CloseFile(FileHandle file);
// DeleteFileW: a read-only file or a folder fails with 5, a file open in this
// process without delete sharing with 32.
bool DeleteFileByName(const char16_t* name);

// ---- Locks -----------------------------------------------------------------

enum : uint32_t { kLockShared = 1, kLockExclusive = 2 };

// Opens an existing file as CreateFileHandle does (OPEN_EXISTING, the access
// asked for, sharing read and write) and holds a lock on it that every other
// handle sees, in this process and in others: any number of shared locks or
// one exclusive lock. A lock in the way (or an open that sharing refuses) is
// waited for up to waitMilliseconds, 0 meaning one try; then the open fails
// with 33 (lock violation) when an exclusive lock holds the file, 32 (sharing
// violation) when only shared ones do. Should the name stand for another file
// once the lock is had (one renamed over it meanwhile), the lock is given up
// and taken on that file: the handle is always of the file the name names.
// The lock lasts until CloseFile. It is advisory: handles without locks read
// and write as before. POSIX: flock(2) on the whole file (bound to the open
// file, so two handles of one process exclude each other too); Windows:
// LockFileEx on one byte far beyond any data. Sharing that keeps others out
// maps onto the same locks on POSIX, across processes (see CreateFileHandle).
FileHandle OpenLockedFile(const char16_t* name, uint32_t access, uint32_t lock,
                          uint32_t waitMilliseconds);

// ---- Modules ---------------------------------------------------------------

using ModuleHandle = void*;

// The file a module name stands for on this system, by one rule:
// "tavtiffn.dll" / "tavtiffn" / "TAVTIFFN.DLL" -> "libtavtiffn.so",
// "WININET" -> "libtavinet.so" on POSIX (lower case, no ".dll", "lib" and
// ".so" around it; names with a '/' or ending in ".so" as given); unchanged
// on Windows.
std::string ModuleFileFor(const std::string& name);
// LoadLibraryW with the system's file-error boxes switched off for the call.
// On POSIX a bare file is looked for in the program's folder, then in the
// folder of the module holding this code, then on the system's search path.
// Failure: null with 126.
ModuleHandle LoadModule(const char16_t* name);
// GetModuleHandleA: an already loaded module (null: the program), or null;
// never loads and takes no reference of its own.
ModuleHandle FindLoadedModule(const char* name);
// GetProcAddress: null with 127 when the module has no such symbol.
void* GetSymbol(ModuleHandle module, const char* name);
// GetModuleFileNameA: the module's file (null: the program's); returns its
// length, 0 on failure. A path that does not fit is cut to size - 1 bytes and
// terminated; the result is then size and the error 122.
uint32_t GetModuleFilePath(ModuleHandle module, char* buffer, uint32_t size);
// FreeLibrary (FreeModule is a macro of <windows.h>, hence the name).
bool UnloadModule(ModuleHandle module);

// ---- Text ------------------------------------------------------------------

// WideCharToMultiByte / MultiByteToWideChar on the ANSI code page (UTF-8 on
// POSIX). count -1 means up to and including the terminator. With a
// destination size of 0 the result is the size needed; 0 means failure: 122
// when the destination is too small, 87 for bad arguments. Malformed input is
// replaced (U+FFFD on POSIX), never refused.
int WideToAnsi(const char16_t* source, int count, char* destination, int size);
int AnsiToWide(const char* source, int count, char16_t* destination, int size);

// ---- Memory ----------------------------------------------------------------

enum : uint32_t {
  kMemZeroInit = 0x40,  // LMEM_ZEROINIT / GMEM_ZEROINIT
  kMemMoveable = 0x02,  // GMEM_MOVEABLE
  kMemShare = 0x2000,   // GMEM_SHARE
};

// Failing allocations (also those the test hook fails) set error 8.
void* LocalAlloc(uint32_t flags, size_t bytes);
void LocalFree(void* block);

using GlobalHandle = void*;
GlobalHandle GlobalAlloc(uint32_t flags, size_t bytes);
void* GlobalLock(GlobalHandle handle);
// True while the block stays locked; false with error 0 once it is unlocked.
bool GlobalUnlock(GlobalHandle handle);
// The handle of the block that holds a locked pointer.
GlobalHandle GlobalHandleOf(const void* pointer);
// Null on success, the handle again on failure (as GlobalFree).
GlobalHandle GlobalFree(GlobalHandle handle);

// Test hook: make allocations fail. After SetAllocFailure(n), the n-th
// allocation from now (1 = the next) fails, and every one after it too when
// sticky is set; 0 turns failures off. AllocCount counts LocalAlloc and
// GlobalAlloc calls since start.
void SetAllocFailure(int64_t nth, bool sticky = false);
int64_t AllocCount();

// ---- Version information ---------------------------------------------------

// GetFileVersionInfoSizeA, GetFileVersionInfoA, VerQueryValueA. On POSIX the
// block is read from the ".tavversion" ELF section of the file and has the
// layout of a Win32 VS_VERSIONINFO block (platform/version_block.h builds
// one). A file without version information gives size 0 with 1812 or 1813.
//
// The size includes room after the block for ANSI copies of its strings:
// QueryVersionValue answers a string with such a copy, so its block must lie
// in a buffer filled by FileVersionInfo (or one at least as large). Answers:
// "\\" the VS_FIXEDFILEINFO (length in bytes), "\\VarFileInfo\\Translation"
// the list of language/code-page pairs (length in bytes), and
// "\\StringFileInfo\\<lang><cp>\\<key>" the string (length in characters,
// the terminator included). Keys ignore case; a missing one fails with 1813.
uint32_t FileVersionInfoSize(const char* file);
bool FileVersionInfo(const char* file, uint32_t size, void* block);
bool QueryVersionValue(const void* block, const char* subBlock, void** value, uint32_t* length);

// ---- User interface --------------------------------------------------------

enum : uint32_t { kMbOk = 0x0, kMbIconExclamation = 0x30 };

// MessageBoxA with no owner window; on POSIX the caption and text go to
// standard error. A hook set by a test receives the box instead.
using MessageBoxHook = int (*)(const char* text, const char* caption, uint32_t type);
int ShowMessageBox(const char* text, const char* caption, uint32_t type);
void SetMessageBoxHook(MessageBoxHook hook);

}  // namespace tavpcx::platform
