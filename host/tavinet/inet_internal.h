// Inside the internet library: text conversion, settings, the cause of the
// last failure, the cache and the transfer that fills it.
#pragma once

#include <cstdint>
#include <string>

#include "tav/tavbase.h"

namespace tavpcx::host::inet {

// UTF-16 to UTF-8 and back; an unpaired surrogate or a malformed byte
// becomes U+FFFD.
std::string Utf8Of(const TavWChar* text);
std::u16string Utf16Of(const std::string& text);

// The cause of the calling thread's last failure, for TavInetLastFailure;
// kind is one of TAVINET_FAILURE_*.
void SetFailure(int32_t kind, const std::string& text);
void ClearFailure();

// Prints "tavinet: text" on standard error, each text once in the process.
void Warn(const std::string& text);

struct Settings {
  long connectTimeoutMs = 0;
  long stallTimeoutMs = 0;
  long deadlineMs = 0;
  uint64_t cacheMaxBytes = 0;  // 0: no caching
  uint64_t maxSizeBytes = 0;
  std::string caFile;  // empty: the system's certificates only
  std::string agent;
};
// The settings of the environment as they are now; false, with the failure
// recorded (it names the variable), when one of them is not valid.
bool ReadSettings(Settings* settings);
// Seconds for a message: "1", "0.5".
std::string SecondsText(long ms);

// A copy of a resource to read: the first length bytes of fd.
struct Copy {
  int fd = -1;
  uint64_t length = 0;
};

// The URL in the form that names its cache entry (scheme and host in lower
// case, no fragment); empty when it is not an http, https or ftp URL.
std::string CacheUrl(const std::string& url);

// An offline open: a cached copy that may be used without asking the
// server (one fresh by its max-age), or fd -1 with the failure recorded.
Copy OpenFresh(const std::string& cacheUrl, const Settings& settings);
// An online open: the resource as the server has it now, from the cache
// when the server says the cached copy is still good (or cannot be
// reached), else downloaded whole; fd -1 with the failure recorded.
Copy Fetch(const std::string& cacheUrl, const Settings& settings);

}  // namespace tavpcx::host::inet
