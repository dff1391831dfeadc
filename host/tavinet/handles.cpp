// The six exported functions and their handles. Every handle is looked up in
// a registry before use, so that a closed or made-up one fails instead of
// being followed.
#include <curl/curl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "inet_internal.h"
#include "tav/tavinet.h"

using namespace tavpcx::host::inet;

namespace {

struct Session;

struct Handle {
  enum Kind { kSession, kResource } kind;
  explicit Handle(Kind k) : kind(k) {}
  virtual ~Handle() = default;
};

struct Resource : Handle {
  Resource(Session* s, int f) : Handle(kResource), session(s), fd(f) {}
  ~Resource() override { close(fd); }
  Session* session;
  int fd;
};

struct Session : Handle {
  Session() : Handle(kSession) {}
  bool offline = false;
  std::string agent;
  std::set<Resource*> resources;
};

std::mutex registryLock;
std::set<Handle*>& Registry() {
  static std::set<Handle*> handles;
  return handles;
}

template <typename T>
T* Find(void* handle, Handle::Kind kind) {
  std::lock_guard lock(registryLock);
  auto* h = static_cast<Handle*>(handle);
  if (h == nullptr || Registry().count(h) == 0 || h->kind != kind) return nullptr;
  return static_cast<T*>(h);
}

}  // namespace

extern "C" {

TAV_API int32_t TAV_CALL InternetCombineUrlW(const TavWChar* base, const TavWChar* relative,
                                             TavWChar* buffer, uint32_t* length, uint32_t) {
  if (relative == nullptr || length == nullptr) return 0;
  std::u16string combined;
  try {
    if (base == nullptr || base[0] == 0) {
      for (size_t i = 0; relative[i] != 0; ++i) combined += static_cast<char16_t>(relative[i]);
    } else {
      CURLU* u = curl_url();
      if (u == nullptr) return 0;
      char* whole = nullptr;
      const bool ok = curl_url_set(u, CURLUPART_URL, Utf8Of(base).c_str(),
                                   CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                      curl_url_set(u, CURLUPART_URL, Utf8Of(relative).c_str(),
                                   CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                      curl_url_get(u, CURLUPART_URL, &whole, 0) == CURLUE_OK;
      if (ok) combined = Utf16Of(whole);
      curl_free(whole);
      curl_url_cleanup(u);
      if (!ok) return 0;
    }
  } catch (...) {
    return 0;
  }
  if (buffer == nullptr || combined.size() + 1 > *length) {
    *length = static_cast<uint32_t>(combined.size() + 1);
    return 0;
  }
  for (size_t i = 0; i < combined.size(); ++i) buffer[i] = combined[i];
  buffer[combined.size()] = 0;
  *length = static_cast<uint32_t>(combined.size());
  return 1;
}

TAV_API TavInternet TAV_CALL InternetOpenW(const TavWChar* agent, uint32_t, const TavWChar*,
                                           const TavWChar*, uint32_t flags) {
  try {
    auto* s = new Session;
    s->offline = (flags & TAVINET_FLAG_OFFLINE) != 0;
    s->agent = Utf8Of(agent);
    std::lock_guard lock(registryLock);
    Registry().insert(s);
    return s;
  } catch (...) {
    return nullptr;
  }
}

TAV_API TavInternet TAV_CALL InternetOpenUrlW(TavInternet session, const TavWChar* url,
                                              const TavWChar*, uint32_t, uint32_t, uintptr_t) {
  Session* s = Find<Session>(session, Handle::kSession);
  if (s == nullptr || url == nullptr) return nullptr;
  try {
    const std::string cacheUrl = CacheUrl(Utf8Of(url));
    if (cacheUrl.empty()) return nullptr;
    int fd = -1;
    if (s->offline) {
      fd = OpenCached(cacheUrl);
    } else {
      Settings settings = ReadSettings();
      settings.agent = s->agent;
      fd = Download(cacheUrl, settings);
    }
    if (fd < 0) return nullptr;
    Resource* r = nullptr;
    try {
      r = new Resource(s, fd);
    } catch (...) {
      close(fd);
      throw;
    }
    std::lock_guard lock(registryLock);
    Registry().insert(r);
    s->resources.insert(r);
    return r;
  } catch (...) {
    return nullptr;
  }
}

TAV_API int32_t TAV_CALL InternetReadFile(TavInternet resource, void* buffer, uint32_t count,
                                          uint32_t* read) {
  Resource* r = Find<Resource>(resource, Handle::kResource);
  if (r == nullptr || read == nullptr || (buffer == nullptr && count > 0)) return 0;
  for (;;) {
    const ssize_t n = ::read(r->fd, buffer, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    *read = static_cast<uint32_t>(n);
    return 1;
  }
}

TAV_API uint32_t TAV_CALL InternetSetFilePointer(TavInternet resource, int32_t distance,
                                                 int32_t* distanceHigh, uint32_t method,
                                                 uintptr_t) {
  Resource* r = Find<Resource>(resource, Handle::kResource);
  if (r == nullptr) return TAVINET_INVALID_POSITION;
  int64_t offset = distance;
  if (distanceHigh != nullptr) {
    offset =
        static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                             static_cast<uint32_t>(distance));
  }
  int whence = SEEK_SET;
  switch (method) {
    case TAVINET_FILE_BEGIN: whence = SEEK_SET; break;
    case TAVINET_FILE_CURRENT: whence = SEEK_CUR; break;
    case TAVINET_FILE_END: whence = SEEK_END; break;
    default: return TAVINET_INVALID_POSITION;
  }
  const off_t at = lseek(r->fd, static_cast<off_t>(offset), whence);
  if (at < 0) return TAVINET_INVALID_POSITION;
  if (distanceHigh != nullptr)
    *distanceHigh = static_cast<int32_t>(static_cast<uint64_t>(at) >> 32);
  return static_cast<uint32_t>(at);
}

TAV_API int32_t TAV_CALL InternetCloseHandle(TavInternet handle) {
  std::set<Resource*> children;
  {
    std::lock_guard lock(registryLock);
    auto* h = static_cast<Handle*>(handle);
    if (h == nullptr || Registry().erase(h) == 0) return 0;
    if (h->kind == Handle::kResource) {
      auto* r = static_cast<Resource*>(h);
      r->session->resources.erase(r);
    } else {
      children.swap(static_cast<Session*>(h)->resources);
      for (Resource* r : children) Registry().erase(r);
    }
  }
  for (Resource* r : children) delete r;
  delete static_cast<Handle*>(handle);
  return 1;
}

}  // extern "C"
