// Version information of a module file. The block, in the Win32
// VS_VERSIONINFO layout, is carried in the ELF section ".tavversion" of the
// module's own file and read from the file (ELF32 and ELF64, little-endian).
//
// The buffer that FileVersionInfo fills holds the block and, after it, room
// for ANSI copies of its strings, as the buffer of GetFileVersionInfoA does:
// QueryVersionValue converts a string value into that room. The copy of a
// value at block offset v goes to Room(L) + v / 2 * 3, L being the block's
// length: a UTF-16 unit never takes more than three UTF-8 bytes, so copies
// cannot overlap, and none ends beyond VersionBufferSize(L). FileVersionInfo
// keeps the block's length within what the buffer can hold, so a query
// reads and writes only inside the buffer whatever the block says.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix/posix_internal.h"

namespace tavpcx::platform {
namespace {

constexpr uint32_t kMaxBlock = 0xFFFF;  // wLength is 16 bits
constexpr uint32_t kNodeHeader = 6;

constexpr uint32_t Align4(uint32_t n) { return (n + 3) & ~3u; }
constexpr uint32_t Room(uint32_t blockLength) { return Align4(blockLength) + 4; }
constexpr uint32_t VersionBufferSize(uint32_t blockLength) {
  return Align4(Room(blockLength) + (blockLength / 2 + 1) * 3 + 4);
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

class File {
 public:
  explicit File(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }
  // Reads exactly count bytes at offset; false when the file is shorter.
  bool Read(uint64_t offset, void* out, size_t count) const {
    auto* bytes = static_cast<uint8_t*>(out);
    while (count > 0) {
      const ssize_t got = ::pread(fd_, bytes, count, static_cast<off_t>(offset));
      if (got <= 0) return false;
      bytes += got, offset += static_cast<uint64_t>(got), count -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

struct Section {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The file could not be opened: as for other opens, a missing folder is
// "path not found".
void SetOpenError(const char* path, int error) {
  if (error == ENOENT) {
    const std::string name(path);
    const size_t slash = name.find_last_of('/');
    struct stat folder;
    if (slash != std::string::npos && slash != 0 &&
        (::stat(name.substr(0, slash).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))) {
      SetLastError(kErrPathNotFound);
      return;
    }
  }
  posix::SetLastErrorFromErrno(error);
}

bool Malformed() {
  SetLastError(kErrResourceDataNotFound);
  return false;
}

// The fields of a section header that are read here.
struct SectionEntry {
  uint32_t name, type;
  uint64_t offset, size, link;
};

// Where a file's section headers are, as its ELF header says.
struct SectionTable {
  const File& file;
  uint64_t fileSize = 0;
  bool wide = false;
  uint64_t shoff = 0;
  uint32_t shentsize = 0;
  uint64_t shnum = 0;
  uint32_t shstrndx = 0;
  uint32_t minEntry = 0;
};

bool ReadSectionEntry(const SectionTable& table, uint64_t index, SectionEntry& entry) {
  uint8_t raw[64];
  if (index >= (table.fileSize - table.shoff) / table.shentsize) return false;
  if (!table.file.Read(table.shoff + index * table.shentsize, raw, table.minEntry)) return false;
  const bool wide = table.wide;
  entry.name = Get32(raw);
  entry.type = Get32(raw + 4);
  entry.offset = wide ? Get64(raw + 24) : Get32(raw + 16);
  entry.size = wide ? Get64(raw + 32) : Get32(raw + 20);
  entry.link = Get32(raw + (wide ? 40 : 24));
  return true;
}

// Reads the ELF header into table; false with the error set.
bool ReadElfHeader(SectionTable& table) {
  uint8_t header[64];
  if (!table.file.Read(0, header, 16) ||
      std::memcmp(header,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      header[5] != 1) {
    return Malformed();
  }
  const bool wide = header[4] == 2;
  if (header[4] != 1 && !wide) return Malformed();
  const size_t headerSize = wide ? 64 : 52;
  if (!table.file.Read(0, header, headerSize)) return Malformed();
  table.wide = wide;
  table.shoff = wide ? Get64(header + 40) : Get32(header + 32);
  table.shentsize = Get16(header + (wide ? 58 : 46));
  table.shnum = Get16(header + (wide ? 60 : 48));
  table.shstrndx = Get16(header + (wide ? 62 : 50));
  table.minEntry = wide ? 64 : 40;
  if (table.shoff == 0) {
    SetLastError(kErrResourceTypeNotFound);  // no section headers at all
    return false;
  }
  if (table.shentsize < table.minEntry || table.shoff >= table.fileSize) return Malformed();
  return true;
}

// Counts too large for the ELF header live in section 0.
bool ReadLargeCounts(SectionTable& table) {
  SectionEntry first{};
  if (!ReadSectionEntry(table, 0, first)) return Malformed();
  if (table.shnum == 0) table.shnum = first.size;
  if (table.shstrndx == 0xFFFF) table.shstrndx = static_cast<uint32_t>(first.link);
  if (table.shnum > (table.fileSize - table.shoff) / table.shentsize ||
      table.shstrndx >= table.shnum) {
    return Malformed();
  }
  return true;
}

constexpr uint32_t kNoBits = 8;

bool ReadSectionNames(const SectionTable& table, SectionEntry& names) {
  if (!ReadSectionEntry(table, table.shstrndx, names) || names.type == kNoBits ||
      names.offset > table.fileSize || names.size > table.fileSize - names.offset) {
    return Malformed();
  }
  return true;
}

bool FindNamedSection(const SectionTable& table, const SectionEntry& names, Section& found) {
  static constexpr char kName[] = ".tavversion";
  for (uint64_t i = 1; i < table.shnum; ++i) {
    SectionEntry entry{};
    if (!ReadSectionEntry(table, i, entry)) return Malformed();
    if (entry.name > names.size || names.size - entry.name < sizeof kName) continue;
    char name[sizeof kName];
    if (!table.file.Read(names.offset + entry.name, name, sizeof kName)) return Malformed();
    if (std::memcmp(name, kName, sizeof kName) != 0) continue;
    // An empty section, or one too short for a node's header, holds no block.
    if (entry.type == kNoBits || entry.size < kNodeHeader) break;
    if (entry.offset > table.fileSize || entry.size > table.fileSize - entry.offset) {
      return Malformed();
    }
    found.offset = entry.offset;
    found.size = entry.size;
    return true;
  }
  SetLastError(kErrResourceTypeNotFound);
  return false;
}

// Finds ".tavversion" in the file's section headers; on failure sets the
// error: 1812 for a file that is no readable little-endian ELF file, 1813
// when it has no such section with contents.
bool FindVersionSection(const char* path, Section& found) {
  if (path == nullptr) {
    SetLastError(kErrInvalidParameter);
    return false;
  }
  File file(path);
  if (file.fd() < 0) {
    SetOpenError(path, errno);
    return false;
  }
  struct stat info;
  if (::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
    SetLastError(kErrResourceDataNotFound);
    return false;
  }
  SectionTable table{file, static_cast<uint64_t>(info.st_size)};
  SectionEntry names{};
  return ReadElfHeader(table) && ReadLargeCounts(table) && ReadSectionNames(table, names) &&
         FindNamedSection(table, names, found);
}

// ---- Block parsing --------------------------------------------------------

// One node of a block; offsets from the start of the block.
struct Node {
  uint32_t start = 0, end = 0;  // end: start + wLength
  uint16_t valueLength = 0;
  uint16_t type = 0;
  uint32_t keyStart = 0, keyUnits = 0;
  uint32_t value = 0, valueBytes = 0;
  uint32_t children = 0;
};

// Reads the node at offset within [0, limit); false when it does not fit.
bool ParseNode(const uint8_t* block, uint32_t offset, uint32_t limit, Node& node) {
  if (offset > limit || limit - offset < kNodeHeader) return false;
  const uint32_t length = Get16(block + offset);
  if (length < kNodeHeader || length > limit - offset) return false;
  node.start = offset;
  node.end = offset + length;
  node.valueLength = Get16(block + offset + 2);
  node.type = Get16(block + offset + 4);
  node.keyStart = offset + kNodeHeader;
  uint32_t p = node.keyStart;
  while (true) {
    if (node.end - p < 2) return false;  // key without its NUL
    if (Get16(block + p) == 0) break;
    p += 2;
  }
  node.keyUnits = (p - node.keyStart) / 2;
  node.value = Align4(p + 2);
  if (node.value > node.end) node.value = node.end;
  // Text lengths count characters, binary ones bytes; neither may run past
  // the node.
  uint32_t bytes = node.type == 1 ? node.valueLength * 2u : node.valueLength;
  if (bytes > node.end - node.value) bytes = (node.end - node.value) & (node.type == 1 ? ~1u : ~0u);
  node.valueBytes = bytes;
  node.children = Align4(node.value + bytes);
  return true;
}

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool KeyIs(const uint8_t* block, const Node& node, const std::u16string& key) {
  if (node.keyUnits != key.size()) return false;
  for (uint32_t i = 0; i < node.keyUnits; ++i) {
    if (Fold(static_cast<char16_t>(Get16(block + node.keyStart + 2 * i))) != Fold(key[i])) {
      return false;
    }
  }
  return true;
}

std::u16string WideFromAnsi(const std::string& text) {
  std::u16string wide;
  if (text.empty()) return wide;
  const int needed = AnsiToWide(text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (needed <= 0) return wide;
  wide.resize(static_cast<size_t>(needed));
  AnsiToWide(text.data(), static_cast<int>(text.size()), wide.data(), needed);
  return wide;
}

}  // namespace

uint32_t FileVersionInfoSize(const char* file) {
  Section section;
  if (!FindVersionSection(file, section)) return 0;
  const uint32_t length =
      section.size > kMaxBlock ? kMaxBlock : static_cast<uint32_t>(section.size);
  SetLastError(kErrNone);
  return VersionBufferSize(length);
}

bool FileVersionInfo(const char* file, uint32_t size, void* block) {
  if (block == nullptr) {
    SetLastError(kErrInvalidParameter);
    return false;
  }
  Section section;
  if (!FindVersionSection(file, section)) return false;
  uint32_t length = section.size > kMaxBlock ? kMaxBlock : static_cast<uint32_t>(section.size);
  // A smaller buffer takes a shorter block, with room for its strings.
  while (length >= kNodeHeader && VersionBufferSize(length) > size) --length;
  if (length < kNodeHeader) {
    SetLastError(kErrInsufficientBuffer);
    return false;
  }
  File in(file);
  auto* bytes = static_cast<uint8_t*>(block);
  if (in.fd() < 0 || !in.Read(section.offset, bytes, length)) {
    SetLastError(kErrResourceDataNotFound);
    return false;
  }
  std::memset(bytes + length, 0, size - length);
  // The block's own length must not promise more than was copied.
  if (Get16(bytes) > length) {
    bytes[0] = static_cast<uint8_t>(length);
    bytes[1] = static_cast<uint8_t>(length >> 8);
  }
  SetLastError(kErrNone);
  return true;
}

bool QueryVersionValue(const void* block, const char* subBlock, void** value, uint32_t* length) {
  if (value) *value = nullptr;
  if (length) *length = 0;
  if (block == nullptr || subBlock == nullptr || value == nullptr) {
    SetLastError(kErrInvalidParameter);
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(block);
  auto notFound = [] {
    SetLastError(kErrResourceTypeNotFound);
    return false;
  };
  const uint32_t blockLength = Get16(bytes);
  Node node;
  if (!ParseNode(bytes, 0, blockLength, node)) return notFound();

  // Walk the path one key at a time; repeated backslashes count as one.
  const std::string path(subBlock);
  size_t at = 0;
  while (at < path.size()) {
    if (path[at] == '\\') {
      ++at;
      continue;
    }
    size_t stop = path.find('\\', at);
    if (stop == std::string::npos) stop = path.size();
    const std::u16string key = WideFromAnsi(path.substr(at, stop - at));
    at = stop;
    bool matched = false;
    for (uint32_t offset = node.children; offset < node.end;) {
      Node child;
      if (!ParseNode(bytes, offset, node.end, child)) break;
      if (KeyIs(bytes, child, key)) {
        node = child;
        matched = true;
        break;
      }
      offset = Align4(child.end);
    }
    if (!matched) return notFound();
  }

  if (node.type != 1) {
    *value = const_cast<uint8_t*>(bytes + node.value);
    if (length) *length = node.valueBytes;
    SetLastError(kErrNone);
    return true;
  }
  // Text: an ANSI copy in the room after the block, NUL-terminated; the
  // length is that of the converted characters, as the block counts them.
  std::u16string text(node.valueBytes / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(Get16(bytes + node.value + 2 * i));
  const std::string ansi = posix::Utf8FromUtf16Units(text.data(), text.size());
  auto* copy = const_cast<uint8_t*>(bytes) + Room(blockLength) + node.value / 2 * 3;
  std::memcpy(copy, ansi.data(), ansi.size());
  copy[ansi.size()] = 0;
  *value = copy;
  if (length) *length = static_cast<uint32_t>(ansi.size());
  SetLastError(kErrNone);
  return true;
}

}  // namespace tavpcx::platform
