// Names as the driver takes them (the system's code page) in the two other
// forms the library needs: UTF-16 for the platform layer, and paths for
// std::filesystem.
#pragma once

#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace tavpcx::doc::names {

inline std::u16string Wide(const std::string& name) {
  const int size = platform::AnsiToWide(name.c_str(), -1, nullptr, 0);
  if (size <= 0) return {};
  std::u16string out(size_t(size), u'\0');
  platform::AnsiToWide(name.c_str(), -1, out.data(), size);
  out.resize(size_t(size - 1));
  return out;
}

inline std::filesystem::path FsPath(const std::string& name) {
#if defined(_WIN32)
  const std::u16string wide = Wide(name);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(name);
#endif
}

}  // namespace tavpcx::doc::names
