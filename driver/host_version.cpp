/*
 * Decides whether the loaded tag library is new enough and refuses with a message box when it is
 * not. The first check goes from the module to its file, its version block and the FileVersion
 * text, then caches two numbers for later checks to compare. Failures fall in two groups that end
 * differently: a version that could not be read, (0, -1), is accepted, while a block without a
 * usable version, (0, 0), is refused.
 */
#include "driver/host_version.h"

#include <tav/tavbase.h>

#include <cstdio>
#include <cstring>

#include "io/doc_tags.h"
#include "io/tav_mem.h"
#include "platform/owned.h"

namespace tavpcx::driver {
namespace {

// Set on the first format question, kept for the life of the process.
int32_t hostMajor = -1;
int32_t hostMinor = -1;

class PlatformSource final : public VersionSource {
 public:
  platform::ModuleHandle FindModule(const char* name) override {
    return platform::FindLoadedModule(name);
  }
  uint32_t ModulePath(platform::ModuleHandle module, char* buffer, uint32_t size) override {
    return platform::GetModuleFilePath(module, buffer, size);
  }
  uint32_t InfoSize(const char* file) override { return platform::FileVersionInfoSize(file); }
  bool Info(const char* file, uint32_t size, void* block) override {
    return platform::FileVersionInfo(file, size, block);
  }
  bool Query(const void* block, const char* subBlock, void** value, uint32_t* length) override {
    return platform::QueryVersionValue(block, subBlock, value, length);
  }
};

// v = 10 v + (code - '0') for every byte, held within 32 bits.
int32_t Accumulate(int64_t value, unsigned char code) {
  // The 64-bit value leaves room for the step before clamping: 2147483647 followed by '0' gives
  // 21474836470, which is held at INT32_MAX.
  value = value * 10 + (static_cast<int64_t>(code) - '0');
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

VersionSource& PlatformVersionSource() {
  // Built on the first call and kept until the process ends, so the reference stays valid.
  static PlatformSource source;
  return source;
}

HostVersion ParseFileVersion(const char* text, uint32_t length) {
  HostVersion version{0, 0};
  uint32_t i = 0;
  for (; i < length && text[i] != '\0' && text[i] != '.'; ++i) {
    version.major = Accumulate(version.major, static_cast<unsigned char>(text[i]));
  }
  if (i < length && text[i] == '.') {
    for (++i; i < length && text[i] != '\0' && text[i] != '.'; ++i) {
      version.minor = Accumulate(version.minor, static_cast<unsigned char>(text[i]));
    }
  }
  return version;
}

HostVersion ReadHostVersion(VersionSource& source) {
  const HostVersion unreadable{0, -1};
  const HostVersion none{0, 0};
  platform::ModuleHandle module = source.FindModule(io::kTagLibraryModule);
  if (module == nullptr) return unreadable;
  char path[kHostPathSize];
  const uint32_t pathLength = source.ModulePath(module, path, sizeof path);
  // A cut path names some other file, or none.
  if (pathLength == 0 || pathLength >= sizeof path) return unreadable;
  // The length is below sizeof path here, so the terminator lands inside the buffer.
  path[pathLength] = '\0';
  // The whole size: information beyond 65535 bytes is read like any other.
  const uint32_t size = source.InfoSize(path);
  if (size == 0) return unreadable;
  // Freed however the read ends.
  const platform::Owned<void, io::MemFree> block(io::MemAlloc(size, io::kMemZeroFill));
  if (!block) return unreadable;
  if (!source.Info(path, size, block.get())) return none;

  void* value = nullptr;
  uint32_t length = 0;
  if (!source.Query(block.get(), "\\VarFileInfo\\Translation", &value, &length)) return unreadable;
  if (value == nullptr || length < 4) return none;
  const auto* translation = static_cast<const uint8_t*>(value);
  // The first two little-endian words name the string table: bytes 09 04 e4 04 give 0409 and 04e4,
  // and the key \StringFileInfo\040904e4\FileVersion.
  const unsigned language = translation[0] | (translation[1] << 8);
  const unsigned codePage = translation[2] | (translation[3] << 8);
  char key[64];
  std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion", language, codePage);
  value = nullptr;
  length = 0;
  if (!source.Query(block.get(), key, &value, &length)) return unreadable;
  const auto* text = static_cast<const char*>(value);
  if (text == nullptr || length == 0 || text[0] == '\0') return none;
  // Parsed while block is still held, since text may point into it.
  return ParseFileVersion(text, length);
}

bool HostVersionAccepted(HostVersion version) {
  if (version.major == 0 && version.minor == -1) return true;  // could not be read
  // With 51.180 required, 52.0 passes on the major number alone, while 51.179 and 50.999 fail.
  if (version.major > kRequiredHostMajor) return true;
  return version.major == kRequiredHostMajor && version.minor >= kRequiredHostMinor;
}

VersionWarning::VersionWarning(const char* name, HostVersion version)
    : caption(Localize("Can't load file driver")) {
  // The phrase is completed first because the message below inserts it. Both areas cut what does
  // not fit, so a long translation loses the closing lines rather than overrunning.
  TextArea phraseArea(phrase, sizeof phrase);
  if (version.major == 0 && version.minor == 0) {
    phraseArea.AppendLocalized("has no version information", {});
  } else {
    phraseArea.AppendLocalized("is version %d.%d", {version.major, version.minor});
  }
  TextArea text(message, sizeof message);
  text.AppendLocalized("Couldn't load file driver for %s files.", {name});
  text.Append("\n");
  text.AppendLocalized("It requires a TAVTIFF library of version %d.%d or newer.",
                       {kRequiredHostMajor, kRequiredHostMinor});
  text.Append("\n");
  text.AppendLocalized("The loaded version of TAVTIFF %s.", {static_cast<const char*>(phrase)});
  text.Append("\n");
  text.AppendLocalized("You may receive this warning for other file drivers also.", {});
}

int32_t CheckHostVersion(const char* name) {
  if (hostMajor == -1 && hostMinor == -1) {
    const HostVersion read = ReadHostVersion(PlatformVersionSource());
    hostMajor = read.major;
    hostMinor = read.minor;
    // A text such as "/./" also parses to (-1, -1), because '/' lies one below '0'. That pair
    // still means not read, so the check passes and the next call reads again.
    if (hostMajor == -1 && hostMinor == -1) return 0;
  }
  if (HostVersionAccepted({hostMajor, hostMinor})) return 0;
  const VersionWarning warning(name, {hostMajor, hostMinor});
  platform::ShowMessageBox(warning.message, warning.caption.c_str(),
                           platform::kMbOk | platform::kMbIconExclamation);
  return TAV_E_HOST_TOO_OLD;
}

}  // namespace tavpcx::driver
