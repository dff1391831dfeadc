/*
 * Converts text between UTF-16 and UTF-8 and turns environment variables into the limits for one
 * open. ReadSettings passes each variable to a parser that stores the default first and replaces
 * it only with a valid value. A bad value ends the reading at once, with a failure that quotes the
 * variable and its text.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "inet_internal.h"
#include "platform/utf8.h"
#include "tav/tavinet.h"

namespace tavpcx::host::inet {
namespace {

constexpr double kLongestSeconds = 86400.0 * 365;

bool Refuse(const char* name, const char* text, const char* expected) {
  SetFailure(TAVINET_FAILURE_SETTING,
             std::string(name) + "=\"" + text + "\" is not valid: " + expected);
  return false;
}

// Seconds (fractions allowed) above 0 from the environment, as milliseconds;
// an empty or missing setting is the default.
bool SecondsSetting(const char* name, long fallbackMs, long* ms) {
  const char* text = std::getenv(name);
  *ms = fallbackMs;
  if (text == nullptr || *text == 0) return true;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  // Written as !(seconds > 0) so that NaN is refused too. The space test is needed because strtod
  // skips leading blanks. An accepted value is rounded to at least 1 ms: 0.0001 becomes 1, not 0,
  // which libcurl would not take as a limit.
  if (*end != 0 || !(seconds > 0) || seconds > kLongestSeconds || text[0] == ' ') {
    return Refuse(name, text, "a number of seconds above 0 is expected");
  }
  *ms = std::max(1L, static_cast<long>(std::lround(seconds * 1000.0)));
  return true;
}

bool BytesSetting(const char* name, uint64_t fallback, uint64_t least, uint64_t* value) {
  const char* text = std::getenv(name);
  *value = fallback;
  if (text == nullptr || *text == 0) return true;
  uint64_t v = 0;
  size_t i = 0;
  for (; text[i] >= '0' && text[i] <= '9' && i < 20; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Stopping before an overflow leaves a digit at text[i], so the check after the loop refuses
    // the number.
    if (v > (UINT64_MAX - digit) / 10) break;
    v = v * 10 + digit;
  }
  // Least is 0 for the cache size, where 0 turns caching off, and 1 for the largest download.
  if (text[i] != 0 || v < least) {
    return Refuse(name, text,
                  least == 0 ? "a whole number of bytes is expected"
                             : "a whole number of bytes above 0 is expected");
  }
  *value = v;
  return true;
}

}  // namespace

std::string Utf8Of(const TavWChar* text) {
  if (text == nullptr) return std::string();
  size_t length = 0;
  while (text[length] != 0) ++length;
  return utf8::ToUtf8(text, length);
}

std::u16string Utf16Of(const std::string& text) { return utf8::ToUtf16(text); }

bool ReadSettings(Settings* s) {
  if (!SecondsSetting("TAVINET_CONNECT_TIMEOUT", 30000, &s->connectTimeoutMs) ||
      !SecondsSetting("TAVINET_STALL_TIMEOUT", 60000, &s->stallTimeoutMs) ||
      !SecondsSetting("TAVINET_DEADLINE", 600000, &s->deadlineMs) ||
      !BytesSetting("TAVINET_CACHE_MAX", 256ull << 20, 0, &s->cacheMaxBytes) ||
      !BytesSetting("TAVINET_MAX_SIZE", 1ull << 30, 1, &s->maxSizeBytes)) {
    return false;
  }
  const char* ca = std::getenv("TAVINET_CA_FILE");
  s->caFile = ca != nullptr ? ca : "";
  return true;
}

// 1500 gives "1", then "1.500", then "1.5". The trimming runs only when the fraction has a digit
// other than 0, so it stops there.
std::string SecondsText(long ms) {
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03ld", ms % 1000);
    text += fraction;
    while (text.back() == '0') text.pop_back();
  }
  return text;
}

}  // namespace tavpcx::host::inet
