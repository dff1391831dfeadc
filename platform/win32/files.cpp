// Files and the last system error: thin calls to the Win32 kernel.
#include <algorithm>

#include "platform/win32/win32_common.h"

namespace tavpcx::platform {

using win32::ToHandle;
using win32::Wide;

uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(uint32_t error) { ::SetLastError(error); }

std::string LastErrorText() {
  const DWORD error = ::GetLastError();
  if (error == NO_ERROR) return {};
  char buffer[512] = {};
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, buffer, sizeof buffer, nullptr);
  // Without the sentence's end: the text goes inside a longer message.
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == '.' ||
                   buffer[n - 1] == ' ')) {
    --n;
  }
  ::SetLastError(error);
  return std::string(buffer, n);
}

FileHandle CreateFileHandle(const char16_t* name, uint32_t access, uint32_t share,
                            uint32_t disposition, uint32_t attributes) {
  HANDLE file = ::CreateFileW(Wide(name), access, share, nullptr, disposition, attributes, nullptr);
  return reinterpret_cast<FileHandle>(file);
}

FileHandle OpenLockedFile(const char16_t* name, uint32_t access, uint32_t lock,
                          uint32_t waitMilliseconds) {
  if (name == nullptr || (lock != kLockShared && lock != kLockExclusive)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidFile;
  }
  const ULONGLONG deadline = ::GetTickCount64() + waitMilliseconds;
  DWORD pause = 2;
  for (;;) {
    // Delete sharing, so that the holder may still remove a document it
    // made and left empty. A waiter closes its handle between tries, since
    // Windows renames nothing over an open file.
    HANDLE file =
        ::CreateFileW(Wide(name), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = ::GetLastError();
    if (file != INVALID_HANDLE_VALUE) {
      // Far beyond the data, so that the lock stops no read or write.
      OVERLAPPED at = {};
      at.OffsetHigh = 0x40000000;
      const DWORD flags =
          LOCKFILE_FAIL_IMMEDIATELY | (lock == kLockExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
      if (::LockFileEx(file, flags, 0, 1, 0, &at)) {
        ::SetLastError(NO_ERROR);
        return reinterpret_cast<FileHandle>(file);
      }
      error = ::GetLastError();
      ::CloseHandle(file);
      if (error == ERROR_IO_PENDING) error = ERROR_LOCK_VIOLATION;
    }
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_SHARING_VIOLATION) {
      ::SetLastError(error);
      return kInvalidFile;
    }
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) {
      ::SetLastError(error);
      return kInvalidFile;
    }
    ::Sleep(DWORD(std::min<ULONGLONG>(pause, deadline - now)));
    pause = std::min<DWORD>(pause * 2, 50);
  }
}

bool ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* read) {
  DWORD done = 0;
  const BOOL ok = ::ReadFile(ToHandle(file), buffer, count, &done, nullptr);
  if (read) *read = done;
  return ok != FALSE;
}

bool WriteFile(FileHandle file, const void* buffer, uint32_t count, uint32_t* written) {
  DWORD done = 0;
  const BOOL ok = ::WriteFile(ToHandle(file), buffer, count, &done, nullptr);
  if (written) *written = done;
  return ok != FALSE;
}

bool SetFilePointer(FileHandle file, int64_t offset, uint32_t origin, int64_t* newPosition) {
  LONG high = static_cast<LONG>(offset >> 32);
  // A low part of 0xFFFFFFFF is also a valid result: only the error tells.
  ::SetLastError(NO_ERROR);
  const DWORD low =
      ::SetFilePointer(ToHandle(file), static_cast<LONG>(offset & 0xFFFFFFFF), &high, origin);
  if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) return false;
  if (newPosition) {
    *newPosition =
        static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
  }
  return true;
}

bool SetEndOfFile(FileHandle file) { return ::SetEndOfFile(ToHandle(file)) != FALSE; }

bool FlushFile(FileHandle file) { return ::FlushFileBuffers(ToHandle(file)) != FALSE; }

bool ForgetCachedBytes(FileHandle file, int64_t, int64_t) {
  // No call forgets the cache of one file (it goes as the system needs);
  // the handle is checked all the same.
  return ::GetFileType(ToHandle(file)) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

bool CloseFile(FileHandle file) { return ::CloseHandle(ToHandle(file)) != FALSE; }

bool DeleteFileByName(const char16_t* name) { return ::DeleteFileW(Wide(name)) != FALSE; }

}  // namespace tavpcx::platform
