#include <cstdlib>
#include <cstring>

#include "inet_internal.h"

namespace tavpcx::host::inet {
namespace {

void PutUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void PutUtf16(std::u16string& out, uint32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

// Seconds (fractions allowed) from the environment, as milliseconds.
long SecondsSetting(const char* name, long fallbackMs) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == 0) return fallbackMs;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (*end != 0 || !(seconds > 0) || seconds > 86400.0 * 365) return fallbackMs;
  const long ms = static_cast<long>(seconds * 1000.0 + 0.5);
  return ms > 0 ? ms : 1;
}

uint64_t BytesSetting(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == 0) return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != 0 || text[0] == '-') return fallback;
  return value;
}

}  // namespace

std::string Utf8Of(const TavWChar* text) {
  std::string out;
  if (text == nullptr) return out;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    PutUtf8(out, c);
  }
  return out;
}

std::u16string Utf16Of(const std::string& text) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    size_t extra = 0;
    uint32_t c = b;
    bool good = true;
    if (b >= 0x80) {
      if ((b & 0xE0) == 0xC0)
        extra = 1, c = b & 0x1F;
      else if ((b & 0xF0) == 0xE0)
        extra = 2, c = b & 0x0F;
      else if ((b & 0xF8) == 0xF0)
        extra = 3, c = b & 0x07;
      else
        good = false;
    }
    good = good && i + extra < n;
    for (size_t k = 1; good && k <= extra; ++k) {
      good = (s[i + k] & 0xC0) == 0x80;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    if (!good || c < kLeast[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      PutUtf16(out, 0xFFFD);
      ++i;
      continue;
    }
    PutUtf16(out, c);
    i += extra + 1;
  }
  return out;
}

Settings ReadSettings() {
  Settings s;
  s.connectTimeoutMs = SecondsSetting("TAVINET_CONNECT_TIMEOUT", 30000);
  s.stallTimeoutMs = SecondsSetting("TAVINET_STALL_TIMEOUT", 60000);
  s.cacheMaxBytes = BytesSetting("TAVINET_CACHE_MAX", 256ull << 20);
  if (const char* ca = std::getenv("TAVINET_CA_FILE")) s.caFile = ca;
  return s;
}

}  // namespace tavpcx::host::inet
