#include <cstdlib>
#include <cstring>

#include "inet_internal.h"
#include "platform/utf8.h"

namespace tavpcx::host::inet {
namespace {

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
  if (text == nullptr) return std::string();
  size_t length = 0;
  while (text[length] != 0) ++length;
  return utf8::ToUtf8(text, length);
}

std::u16string Utf16Of(const std::string& text) { return utf8::ToUtf16(text); }

Settings ReadSettings() {
  Settings s;
  s.connectTimeoutMs = SecondsSetting("TAVINET_CONNECT_TIMEOUT", 30000);
  s.stallTimeoutMs = SecondsSetting("TAVINET_STALL_TIMEOUT", 60000);
  s.cacheMaxBytes = BytesSetting("TAVINET_CACHE_MAX", 256ull << 20);
  if (const char* ca = std::getenv("TAVINET_CA_FILE")) s.caFile = ca;
  return s;
}

}  // namespace tavpcx::host::inet
