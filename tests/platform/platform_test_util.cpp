/*
 * Finds the test program and the module built beside it, reads files, detects Wine, and makes
 * module files that carry a chosen version block. TestModulePath builds on ProgramFolder, which
 * asks the platform layer for the program's path. To make a module, WriteModuleWithVersionBlock
 * copies the test module and replaces its resource on Windows; elsewhere it writes out what
 * MakeElf returns. MakeElf lays down contents, names and section headers first and fills in the
 * ELF header last, when the offsets are known.
 */
#include "platform_test_util.h"

#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/platform.h"

namespace tavpcx::test {

std::u16string WidePath(const std::filesystem::path& path) { return path.u16string(); }

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  // Binary mode keeps line ends and control bytes as they are. If the file does not open, the
  // first iterator equals the end iterator at once and the result is empty.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path ProgramFolder() {
  char buffer[4096];
  // The result is used as the string's length, so a failed query, which returns 0, gives an empty
  // folder and never reads the unset buffer.
  const uint32_t length = platform::GetModuleFilePath(nullptr, buffer, sizeof buffer);
  return std::filesystem::path(std::string(buffer, length)).parent_path();
}

std::filesystem::path TestModulePath() {
#ifdef _WIN32
  return ProgramFolder() / "tavplattestmod.dll";
#else
  return ProgramFolder() / "libtavplattestmod.so";
#endif
}

bool RunningOnWine() {
#ifdef _WIN32
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  // Wine's ntdll exports this function and the one of Windows does not. GetModuleHandleA takes no
  // reference, so there is nothing to free.
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// The file has to be marked read-only beforehand; an ordinary writable file would also give true
// under Wine.
bool WineIgnoresReadOnly(const std::filesystem::path& path) {
#ifdef _WIN32
  if (!RunningOnWine()) return false;
  // OPEN_EXISTING neither creates nor truncates, so the probe leaves the file's contents alone.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
#else
  (void)path;
  return false;
#endif
}

namespace {

// Writes the low `bytes` bytes of value at `at`, growing the buffer if needed. For 0x0102 in 2
// bytes, big-endian shifts by 8 then 0 and stores 01 02; little-endian shifts by 0 then 8 and
// stores 02 01.
void Put(std::vector<uint8_t>& out, size_t at, uint64_t value, int bytes, bool big) {
  if (out.size() < at + bytes) out.resize(at + bytes);
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (big ? bytes - 1 - i : i);
    out[at + i] = static_cast<uint8_t>(value >> shift);
  }
}

}  // namespace

std::vector<uint8_t> MakeElf(const std::vector<ElfSection>& sections, const ElfOptions& options) {
  const bool w = options.is64, big = options.bigEndian;
  const size_t ehsize = w ? 64 : 52, shentsize = w ? 64 : 40;
  std::vector<uint8_t> out(ehsize, 0);
  // Section contents, then the names, then the section headers.
  std::vector<size_t> offsets;
  for (const ElfSection& s : sections) {
    offsets.push_back(out.size());
    // A section of type 8 takes no room in the file, though its header still states an offset and
    // a size.
    if (s.type != 8) out.insert(out.end(), s.contents.begin(), s.contents.end());
  }
  std::vector<size_t> nameAt;
  const size_t names = out.size();
  // The table starts with an empty name, so the null section's name offset of 0 is valid. With
  // ".text" and ".tavversion" the names then start at 1 and 7, and ".shstrtab" at 19.
  out.push_back(0);
  for (const ElfSection& s : sections) {
    nameAt.push_back(out.size() - names);
    out.insert(out.end(), s.name.begin(), s.name.end());
    out.push_back(0);
  }
  const size_t shstrtabName = out.size() - names;
  for (char c : std::string(".shstrtab")) out.push_back(static_cast<uint8_t>(c));
  out.push_back(0);
  const size_t namesSize = out.size() - names;
  while (out.size() % 8) out.push_back(0);
  const size_t shoff = out.size();
  const size_t count = sections.size() + 2;  // null section, ..., .shstrtab
  // The name table's header comes last. Two sections give a count of 4: index 0 is the null
  // section, 1 and 2 are the caller's, 3 is the names.
  const size_t strIndex = count - 1;
  out.resize(shoff + count * shentsize, 0);
  // Fills only name, type, offset and size; the other fields keep the zeros from the resize above.
  auto header = [&](size_t index, size_t name, uint32_t type, size_t offset, size_t size) {
    const size_t at = shoff + index * shentsize;
    Put(out, at, name, 4, big);
    Put(out, at + 4, type, 4, big);
    Put(out, at + (w ? 24 : 16), offset, w ? 8 : 4, big);
    Put(out, at + (w ? 32 : 20), size, w ? 8 : 4, big);
  };
  for (size_t i = 0; i < sections.size(); ++i) {
    header(i + 1, nameAt[i], sections[i].type, offsets[i], sections[i].contents.size());
  }
  header(strIndex, shstrtabName, 3, names, namesSize);
  if (options.extendedCounts) {
    // Section 0 carries the count (sh_size) and the names' index (sh_link).
    Put(out, shoff + (w ? 32 : 20), count, w ? 8 : 4, big);
    Put(out, shoff + (w ? 40 : 24), strIndex, 4, big);
  }
  const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', uint8_t(w ? 2 : 1), uint8_t(big ? 2 : 1), 1};
  std::copy(std::begin(ident), std::end(ident), out.begin());
  Put(out, 16, 3, 2, big);                       // e_type: ET_DYN
  Put(out, 18, w ? 62 : 3, 2, big);              // e_machine
  Put(out, 20, 1, 4, big);                       // e_version
  Put(out, w ? 40 : 32, shoff, w ? 8 : 4, big);  // e_shoff
  Put(out, w ? 52 : 40, ehsize, 2, big);         // e_ehsize
  Put(out, w ? 58 : 46, shentsize, 2, big);      // e_shentsize
  // A count of 0 and an index of 0xFFFF tell a reader to take the real values from section 0.
  Put(out, w ? 60 : 48, options.extendedCounts ? 0 : count, 2, big);
  Put(out, w ? 62 : 50, options.extendedCounts ? 0xFFFF : strIndex, 2, big);
  return out;
}

bool WriteModuleWithVersionBlock(const std::filesystem::path& path,
                                 const std::vector<uint8_t>& block) {
#ifdef _WIN32
  std::error_code ec;
  std::filesystem::copy_file(TestModulePath(), path,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  HANDLE update = ::BeginUpdateResourceW(path.c_str(), FALSE);
  if (update == nullptr) return false;
  // Replace the module's own block (resource 1, US English).
  const BOOL ok =
      ::UpdateResourceW(update, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1),
                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                        const_cast<uint8_t*>(block.data()), static_cast<DWORD>(block.size()));
  // The update has to be ended even when replacing the block failed, and !ok then discards the
  // changes. Calling it on the left of && makes sure that it runs.
  return ::EndUpdateResourceW(update, !ok) && ok;
#else
  const std::vector<uint8_t> elf = MakeElf({{".text", {0xC3}}, {".tavversion", block}});
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(elf.data()), static_cast<std::streamsize>(elf.size()));
  return static_cast<bool>(out);
#endif
}

}  // namespace tavpcx::test
