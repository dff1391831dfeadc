// The check that the loaded tag library is new enough: its FileVersion is
// read once per process, and while it is too old every format question is
// refused with a warning box.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <cstddef>
#include <cstdint>

#include "driver/localize.h"
#include "platform/platform.h"

namespace tavpcx::driver {

// The oldest tag library the format entries work with.
inline constexpr int32_t kRequiredHostMajor = 51;
inline constexpr int32_t kRequiredHostMinor = 180;

// (-1, -1) not read yet; (0, -1) could not be read; (0, 0) no usable version.
struct HostVersion {
  int32_t major = -1;
  int32_t minor = -1;
  bool operator==(const HostVersion&) const = default;
};

// Where the version comes from: the platform layer, or a test's stand-in.
class VersionSource {
 public:
  virtual ~VersionSource() = default;
  virtual platform::ModuleHandle FindModule(const char* name) = 0;
  virtual uint32_t ModulePath(platform::ModuleHandle module, char* buffer, uint32_t size) = 0;
  virtual uint32_t InfoSize(const char* file) = 0;
  virtual bool Info(const char* file, uint32_t size, void* block) = 0;
  virtual bool Query(const void* block, const char* subBlock, void** value, uint32_t* length) = 0;
};
VersionSource& PlatformVersionSource();

// The longest file name asked for of the loaded tag library.
inline constexpr uint32_t kHostPathSize = 260;

// The version of the loaded tag library, from its version block.
HostVersion ReadHostVersion(VersionSource& source);
// The numbers of a FileVersion text: before the first dot, and after it up
// to the next dot or the end; at most length bytes are read.
HostVersion ParseFileVersion(const char* text, uint32_t length);
bool HostVersionAccepted(HostVersion version);

// The warning about a tag library that is too old, for the driver's name.
inline constexpr size_t kPhraseArea = 40;
inline constexpr size_t kMessageArea = 260;
struct VersionWarning {
  VersionWarning(const char* name, HostVersion version);
  char phrase[kPhraseArea];
  char message[kMessageArea];
  LocalizedText caption;
};

// 0, or TAV_E_HOST_TOO_OLD after the warning box has been shown.
int32_t CheckHostVersion(const char* name);

}  // namespace tavpcx::driver
