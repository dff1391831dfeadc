// The checked-in export lists of the host libraries against their headers and
// against what the loaded libraries really export.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

extern "C" int tav_host_headers_as_c(void);
extern "C" int tav_driver_header_as_c(void);
extern "C" int tav_codec_header_as_c(void);
extern "C" int tav_every_public_header_as_c(void);

#include "tav/tavbase.h"

namespace tavpcx::host::test {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct DefEntry {
  int bytes;  // the stdcall decoration
  int ordinal;
  bool operator==(const DefEntry&) const = default;
};

// Name -> decoration and ordinal, from the .def file.
std::map<std::string, DefEntry> DefExports(const std::string& path) {
  std::map<std::string, DefEntry> out;
  std::istringstream lines(ReadText(path));
  std::string line;
  bool inExports = false;
  const std::regex entry(R"(^\s*([A-Za-z_]\w*)@(\d+)\s+@(\d+)\s*$)");
  for (std::smatch m; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("EXPORTS", 0) == 0) {
      inExports = true;
    } else if (inExports && std::regex_match(line, m, entry)) {
      out[m[1]] = {std::stoi(m[2]), std::stoi(m[3])};
    } else if (inExports && line.find_first_not_of(" \t") != std::string::npos && line[0] != ';') {
      ADD_FAILURE() << path << ": unreadable line \"" << line << "\"";
    }
  }
  return out;
}

// Name -> 4 bytes per parameter, as stdcall decorates it on 32-bit Windows,
// from the functions the header declares.
std::map<std::string, int> HeaderFunctions(const std::string& path) {
  std::map<std::string, int> out;
  const std::string text = ReadText(path);
  const std::regex decl(R"(TAV_API[^;(]*TAV_CALL\s+(\w+)\s*\(([^)]*)\))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), decl); it != std::sregex_iterator();
       ++it) {
    std::string params = (*it)[2];
    params.erase(0, params.find_first_not_of(" \n\t"));
    params.erase(params.find_last_not_of(" \n\t") + 1);
    int count = 0;
    if (!params.empty() && params != "void") {
      count = 1;
      for (char c : params) count += c == ',';
    }
    out[(*it)[1]] = 4 * count;
  }
  return out;
}

bool Exported(const char* library, const std::string& name) {
#ifdef _WIN32
  HMODULE module = GetModuleHandleA(library);
  return module && GetProcAddress(module, name.c_str()) != nullptr;
#else
  void* module = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (!module) return false;
  const bool found = dlsym(module, name.c_str()) != nullptr;
  dlclose(module);
  return found;
#endif
}

#ifdef _WIN32
// Name -> ordinal, read from the loaded DLL's export directory: every name it
// exports, not only those asked for.
std::map<std::string, int> DllExports(const char* library) {
  std::map<std::string, int> out;
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(library));
  if (!base) return out;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const auto* exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* names = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + exp->AddressOfNameOrdinals);
  for (DWORD i = 0; i < exp->NumberOfNames; ++i)
    out[reinterpret_cast<const char*>(base + names[i])] = static_cast<int>(exp->Base + ordinals[i]);
  return out;
}
#endif

TEST(ExportLists, MatchHeadersAndLibraries) {
  const struct {
    const char *def, *header, *library;
  } libs[] = {
#ifdef _WIN32
    {"host/tavtiffn/tavtiffn.def", "include/tav/tavtiffn.h", "tavtiffn.dll"},
    {"host/tavlocn/tavlocn.def", "include/tav/tavlocn.h", "tavlocn.dll"},
    {"host/tavramn/tavramn.def", "include/tav/tavramn.h", "tavramn.dll"},
    {"host/pcxcodec/tavpcxcodecn.def", "include/tav/pcxcodec.h", "tavpcxcodecn.dll"},
#else
    // Paths (the tests run in the build's bin folder): the loader knows the
    // libraries by their SONAME, and a bare name would be searched along
    // the path of whoever calls dlopen, which under ASan is its runtime.
    {"host/tavtiffn/tavtiffn.def", "include/tav/tavtiffn.h", "./libtavtiffn.so"},
    {"host/tavlocn/tavlocn.def", "include/tav/tavlocn.h", "./libtavlocn.so"},
    {"host/tavramn/tavramn.def", "include/tav/tavramn.h", "./libtavramn.so"},
    {"host/pcxcodec/tavpcxcodecn.def", "include/tav/pcxcodec.h", "./libtavpcxcodecn.so"},
#if defined(TAV_HAVE_TAVINET)
    {"host/tavinet/tavinet.def", "include/tav/tavinet.h", "./libtavinet.so"},
#endif
#endif
  };
  for (const auto& lib : libs) {
    SCOPED_TRACE(lib.def);
    const auto def = DefExports(std::string(TAV_SOURCE_DIR) + "/" + lib.def);
    const auto header = HeaderFunctions(std::string(TAV_SOURCE_DIR) + "/" + lib.header);
    ASSERT_FALSE(header.empty());
    std::map<std::string, int> listed, ordinals;
    for (const auto& [name, entry] : def) {
      listed[name] = entry.bytes;
      ordinals[name] = entry.ordinal;
    }
    EXPECT_EQ(listed, header);  // same names, same decoration
    for (const auto& [name, bytes] : def) EXPECT_TRUE(Exported(lib.library, name)) << name;
    EXPECT_FALSE(Exported(lib.library, "tavpcx_not_an_export"));
#ifdef _WIN32
    EXPECT_EQ(DllExports(lib.library), ordinals);  // undecorated, with their ordinals, nothing else
#endif
  }
  // On Linux the host_exports_* tests compare the shared objects' symbols
  // with the lists.
}

TEST(ExportLists, HeadersCompileAsC) {
  EXPECT_EQ(tav_host_headers_as_c(), static_cast<int>(sizeof(IoFns)));
  EXPECT_EQ(tav_driver_header_as_c(), 0) << "bits of the checks that failed";
  EXPECT_EQ(tav_codec_header_as_c(), 0) << "bits of the checks that failed";
  EXPECT_EQ(tav_every_public_header_as_c(), static_cast<int>(sizeof(IoFns)));
}

}  // namespace
}  // namespace tavpcx::host::test
