// Inside the internet library: text conversion, settings, the cache and the
// transfer that fills it.
#pragma once

#include <cstdint>
#include <string>

#include "tav/tavbase.h"

namespace tavpcx::host::inet {

// UTF-16 to UTF-8 and back; an unpaired surrogate or a malformed byte
// becomes U+FFFD.
std::string Utf8Of(const TavWChar* text);
std::u16string Utf16Of(const std::string& text);

struct Settings {
  long connectTimeoutMs;
  long stallTimeoutMs;
  uint64_t cacheMaxBytes;
  std::string caFile;  // empty: the system's certificates only
  std::string agent;
};
// The settings of the environment as they are now.
Settings ReadSettings();

// The URL in the form that names its cache entry (scheme and host in lower
// case, no fragment); empty when it is not an http, https or ftp URL.
std::string CacheUrl(const std::string& url);
// The cache folder; empty when there is no home to put it in.
std::string CacheFolder();
// An open descriptor (read only) of the cached resource, or -1.
int OpenCached(const std::string& cacheUrl);
// Downloads the resource whole into the cache; an open descriptor of the new
// entry at its start, or -1 when the transfer was not complete (nothing is
// then left in the cache).
int Download(const std::string& cacheUrl, const Settings& settings);

}  // namespace tavpcx::host::inet
