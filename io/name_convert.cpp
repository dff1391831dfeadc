#include "io/name_convert.h"

#include <tav/tavbase.h>

#include <boost/shared_ptr.hpp>
#include <climits>
#include <cstring>

#include "io/tav_exception.h"
#include "io/tav_mem.h"
#include "platform/owned.h"
#include "platform/platform.h"

namespace tavpcx::io {
namespace {

constexpr uint32_t kConvertedBlockFlags = platform::kMemMoveable | platform::kMemShare;

// A locked block of the given size, or null; the handle is recovered from the
// pointer when the block is freed.
void* LockedBlock(size_t bytes) { return LockedGlobalBlock(kConvertedBlockFlags, bytes); }

// The shared owner's deleter.
using FreeConverted = platform::FreeWith<FreeConvertedBuffer>;

}  // namespace

size_t WideLength(const char16_t* wide) {
  size_t n = 0;
  while (wide[n] != 0) ++n;
  return n;
}

char* WideToAnsiBuffer(const char16_t* wide) {
  if (wide == nullptr) return nullptr;
  const size_t length = WideLength(wide);
  if (length >= static_cast<size_t>(INT_MAX)) return nullptr;
  const int count = static_cast<int>(length) + 1;  // with the terminator
  const int bytes = platform::WideToAnsi(wide, count, nullptr, 0);
  if (bytes <= 0) return nullptr;
  char* buffer = static_cast<char*>(LockedBlock(static_cast<size_t>(bytes)));
  if (buffer == nullptr) return nullptr;
  if (platform::WideToAnsi(wide, count, buffer, bytes) <= 0) {
    FreeConvertedBuffer(buffer);
    return nullptr;
  }
  // The terminator was converted too; make sure of it, since readers of the
  // buffer stop only there.
  buffer[bytes - 1] = 0;
  return buffer;
}

char16_t* AnsiToWideBuffer(const char* ansi) {
  if (ansi == nullptr) return nullptr;
  const size_t length = std::strlen(ansi);
  if (length >= static_cast<size_t>(INT_MAX)) return nullptr;
  const int count = static_cast<int>(length) + 1;
  const int units = platform::AnsiToWide(ansi, count, nullptr, 0);
  if (units <= 0) return nullptr;
  char16_t* buffer =
      static_cast<char16_t*>(LockedBlock(static_cast<size_t>(units) * sizeof(char16_t)));
  if (buffer == nullptr) return nullptr;
  if (platform::AnsiToWide(ansi, count, buffer, units) <= 0) {
    FreeConvertedBuffer(buffer);
    return nullptr;
  }
  buffer[units - 1] = 0;
  return buffer;
}

int32_t FreeConvertedBuffer(const void* pointer) { return FreeLockedBlock(pointer); }

std::string WideToNarrow(const char16_t* wide) {
  // The owner frees the buffer on every path, also when building the string
  // throws (and boost frees it itself if making the owner fails).
  boost::shared_ptr<char> buffer(WideToAnsiBuffer(wide), FreeConverted{});
  if (!buffer) throw TavException{TAV_E_NO_MEMORY};
  return std::string(buffer.get());
}

std::string WideToNarrow(const std::u16string& wide) { return WideToNarrow(wide.c_str()); }

std::u16string NarrowToWide(const char* ansi) {
  boost::shared_ptr<char16_t> buffer(AnsiToWideBuffer(ansi), FreeConverted{});
  if (!buffer) throw TavException{TAV_E_NO_MEMORY};
  return std::u16string(buffer.get());
}

std::u16string NarrowToWide(const std::string& ansi) { return NarrowToWide(ansi.c_str()); }

bool BeginsWithNoCase(const char16_t* text, const char* prefix) {
  for (size_t i = 0; prefix[i] != 0; ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(prefix[i])) return false;  // also stops at the end
  }
  return true;
}

}  // namespace tavpcx::io
