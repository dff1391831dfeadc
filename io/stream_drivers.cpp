#include "io/stream_drivers.h"

#include <cstring>
#include <mutex>

namespace tavpcx::io {
namespace {

using GetIoFuncs = const IoFns*(TAV_CALL*)(void);

// The oldest table layout that the driver can drive.
constexpr uint16_t kMinLibraryTableVersion = 3;

StreamDriverEntry registry[] = {
    {u"mem:", u"tavramn", 0, nullptr, nullptr, {}, 0},
    {nullptr, nullptr, 0, nullptr, nullptr, {}, 0},
};

// Loading and marking happen once per library; two instances opening their
// first RAM stream on two threads must not both load and refuse it.
std::mutex bindLock;

bool BeginsWith(const char16_t* name, const char16_t* prefix) {
  for (size_t i = 0; prefix[i] != 0; ++i) {
    if (name[i] != prefix[i]) return false;  // also stops at the end of name
  }
  return true;
}

void LoadLibraryOf(StreamDriverEntry& entry) {
  if (entry.module == nullptr && entry.loadFailed == 0) {
    // The platform switches the file-error boxes off around the load.
    entry.module = platform::LoadModule(entry.library);
    if (entry.module == nullptr) entry.loadFailed = 1;
  }
  if (entry.module != nullptr && entry.table == nullptr && entry.tableSought == 0) {
    entry.tableSought = 1;
    void* symbol = platform::GetSymbol(entry.module, "RIOGetIOFuncsW");
    if (symbol == nullptr) symbol = platform::GetSymbol(entry.module, "RIOGetIOFuncs");
    const IoFns* offered = nullptr;
    if (symbol != nullptr) offered = reinterpret_cast<GetIoFuncs>(symbol)();
    if (offered != nullptr) {
      if (offered->version < kMinLibraryTableVersion) {
        platform::UnloadModule(entry.module);
        entry.module = nullptr;
        entry.loadFailed = 1;
      } else {
        std::memcpy(&entry.tableCopy, offered, sizeof entry.tableCopy);
        entry.table = &entry.tableCopy;
      }
    }
  }
}

}  // namespace

StreamDriverEntry* FindStreamDriver(const char16_t* name) {
  if (name == nullptr) return nullptr;
  for (StreamDriverEntry* entry = registry; entry->prefix != nullptr; ++entry) {
    if (BeginsWith(name, entry->prefix)) return entry;
  }
  return nullptr;
}

StreamDriverEntry* BindStreamDriver(const char16_t* name) {
  StreamDriverEntry* entry = FindStreamDriver(name);
  if (entry == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> lock(bindLock);
    LoadLibraryOf(*entry);
    if (entry->table == nullptr) return nullptr;
  }
  return entry;
}

}  // namespace tavpcx::io
