// Modules: LoadLibraryW and friends.
#include <cstring>

#include "platform/win32/win32_common.h"

namespace tavpcx::platform {

using win32::Wide;

std::string ModuleFileFor(const std::string& name) { return name; }

ModuleHandle LoadModule(const char16_t* name) {
  // No "cannot find file" box for an optional library that is absent.
  const UINT previous = ::SetErrorMode(SEM_NOOPENFILEERRORBOX);
  HMODULE module = ::LoadLibraryW(Wide(name));
  const DWORD error = ::GetLastError();
  ::SetErrorMode(previous);
  ::SetLastError(error);
  return module;
}

ModuleHandle FindLoadedModule(const char* name) { return ::GetModuleHandleA(name); }

void* GetSymbol(ModuleHandle module, const char* name) {
  FARPROC proc = ::GetProcAddress(static_cast<HMODULE>(module), name);
  void* address = nullptr;
  static_assert(sizeof(address) == sizeof(proc));
  std::memcpy(&address, &proc, sizeof(address));
  return address;
}

// A path that does not fit is cut and terminated as current Windows does;
// older versions (and Wine) leave it unterminated.
uint32_t GetModuleFilePath(ModuleHandle module, char* buffer, uint32_t size) {
  const DWORD length = ::GetModuleFileNameA(static_cast<HMODULE>(module), buffer, size);
  if (size != 0 && length >= size) {
    buffer[size - 1] = '\0';
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  return length;
}

bool UnloadModule(ModuleHandle module) {
  return ::FreeLibrary(static_cast<HMODULE>(module)) != FALSE;
}

}  // namespace tavpcx::platform
