// Modules on dlopen. A module name maps to a file by one rule (ModuleFileFor);
// a bare file is looked for in the folder of the running program first (as
// Windows looks in the application's folder), then in the folder of the
// module that holds this code, then along the system's search path.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/posix/posix_internal.h"

namespace tavpcx::platform {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ProgramPath() {
  std::vector<char> buffer(4096);
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string OwnFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ProgramPath), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  return FolderOf(info.dli_fname);
}

// The places to try for a module file, in order. A relative path is made
// absolute, so that the loader knows the module by its full path, as
// Windows does.
std::vector<std::string> Candidates(const std::string& file) {
  if (file.find('/') != std::string::npos) {
    if (file[0] == '/') return {file};
    std::vector<char> folder(4096);
    if (::getcwd(folder.data(), folder.size()) == nullptr) return {file};
    return {(std::filesystem::path(folder.data()) / file).lexically_normal().string()};
  }
  std::vector<std::string> result;
  for (const std::string& folder : {FolderOf(ProgramPath()), OwnFolder()}) {
    if (folder.empty()) continue;
    std::string path = folder + file;
    if (std::find(result.begin(), result.end(), path) == result.end()) result.push_back(path);
  }
  result.push_back(file);  // the system's search
  return result;
}

// The loaded module records of the process. A glibc dlopen handle is the
// address of the module's record, which lets a handle be checked before it
// is used: dlsym, dlinfo and dlclose do not survive a bogus one.
bool IsLoadedModule(ModuleHandle module) {
  if (module == nullptr) return false;
  void* program = ::dlopen(nullptr, RTLD_NOW);
  if (program == nullptr) return false;
  struct link_map* map = nullptr;
  bool found = false;
  if (::dlinfo(program, RTLD_DI_LINKMAP, &map) == 0) {
    while (map && map->l_prev) map = map->l_prev;
    for (; map && !found; map = map->l_next) found = map == module;
  }
  ::dlclose(program);
  return found;
}

}  // namespace

// "tavtiffn.dll", "tavtiffn" and "TAVTIFFN.DLL" -> "libtavtiffn.so";
// "WININET" -> "libtavinet.so", our stand-in for the system's internet
// library. A name with a '/' is a path and a name ending in ".so" already a
// file name; both are used as given.
std::string ModuleFileFor(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) return name;
  std::string base;
  for (char c : name) base += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dll") == 0)
    base.resize(base.size() - 4);
  if (base == "wininet") base = "tavinet";
  return "lib" + base + ".so";
}

ModuleHandle LoadModule(const char16_t* name) {
  if (name == nullptr) {
    SetLastError(kErrInvalidParameter);
    return nullptr;
  }
  const std::string file = ModuleFileFor(posix::Utf8FromWide(name));
  if (!file.empty()) {
    for (const std::string& path : Candidates(file)) {
      if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        SetLastError(kErrNone);
        return module;
      }
    }
  }
  SetLastError(kErrModNotFound);
  return nullptr;
}

// Like GetModuleHandleA the answer carries no reference of its own: the
// reference that dlopen(RTLD_NOLOAD) adds is dropped again at once, and the
// handle stays valid while whoever loaded the module keeps it loaded.
ModuleHandle FindLoadedModule(const char* name) {
  if (name == nullptr) {
    void* program = ::dlopen(nullptr, RTLD_NOW);
    if (program) ::dlclose(program);
    return program;
  }
  const std::string file = ModuleFileFor(name);
  if (!file.empty()) {
    for (const std::string& path : Candidates(file)) {
      if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(module);
        SetLastError(kErrNone);
        return module;
      }
    }
  }
  SetLastError(kErrModNotFound);
  return nullptr;
}

void* GetSymbol(ModuleHandle module, const char* name) {
  if (!IsLoadedModule(module)) {
    SetLastError(kErrModNotFound);
    return nullptr;
  }
  // Windows also takes an ordinal in place of a name; there are none here.
  if (reinterpret_cast<uintptr_t>(name) < 0x10000) {
    SetLastError(kErrProcNotFound);
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(module, name);
  if (address == nullptr) {
    SetLastError(kErrProcNotFound);
    return nullptr;
  }
  return address;
}

// As GetModuleFileNameA of current Windows: a path that does not fit is cut
// to size - 1 bytes and terminated, the result is size and the error 122.
uint32_t GetModuleFilePath(ModuleHandle module, char* buffer, uint32_t size) {
  std::string path;
  if (module == nullptr) {
    path = ProgramPath();
  } else if (IsLoadedModule(module)) {
    const auto* map = static_cast<const struct link_map*>(module);
    path = map->l_name && map->l_name[0] ? map->l_name : ProgramPath();
  } else {
    SetLastError(kErrModNotFound);
    return 0;
  }
  if (path.empty()) {
    SetLastError(kErrModNotFound);
    return 0;
  }
  if (buffer == nullptr || size == 0) {
    SetLastError(kErrInsufficientBuffer);
    return 0;
  }
  if (path.size() + 1 > size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(kErrInsufficientBuffer);
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  SetLastError(kErrNone);
  return static_cast<uint32_t>(path.size());
}

bool UnloadModule(ModuleHandle module) {
  if (!IsLoadedModule(module) || ::dlclose(module) != 0) {
    SetLastError(kErrModNotFound);
    return false;
  }
  return true;
}

}  // namespace tavpcx::platform
