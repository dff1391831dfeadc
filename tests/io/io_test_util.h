// Small helpers shared by the stream-layer tests.
#pragma once

#include <gtest/gtest.h>
#include <tav/tavbase.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_stream.h"
#include "io/stream_rec.h"
#include "platform/platform.h"
#include "support/alloc_failure.h"

namespace tavpcx::test {

inline std::u16string Wide(const std::filesystem::path& path) { return path.u16string(); }

// A stream of the built-in table, closed when the test ends.
class OpenStream {
 public:
  explicit OpenStream(int32_t handle = 0) : handle_(handle) {}
  ~OpenStream() { Close(); }
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;
  int32_t get() const { return handle_; }
  void reset(int32_t handle) {
    Close();
    handle_ = handle;
  }
  int32_t Close() {
    int32_t result = 0;
    if (handle_ > 0) result = io::FileClose(handle_);
    handle_ = 0;
    return result;
  }

 private:
  int32_t handle_;
};

// For messages: ASCII kept, everything else as '?'.
inline std::string Printable(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

inline std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// 0, 1, 2, ... as bytes, for contents whose every offset is recognisable.
inline std::vector<uint8_t> Counting(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

}  // namespace tavpcx::test
