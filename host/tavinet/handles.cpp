// The six exported functions and their handles. Every handle is looked up in
// a registry before use, so that a closed or made-up one fails instead of
// being followed.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "inet_internal.h"
#include "tav/tavinet.h"

using namespace tavpcx::host::inet;

namespace {

using Clock = std::chrono::steady_clock;

struct Session;

// The kind lets Find check what a registered pointer is before casting it down, and the virtual
// destructor lets InternetCloseHandle delete either sort through this base.
struct Handle {
  enum Kind { kSession, kResource } kind;
  explicit Handle(Kind k) : kind(k) {}
  virtual ~Handle() = default;
};

// Setting fd to -1 makes a second call do nothing and marks the copy as none for code that tests
// fd.
void CloseCopy(Copy& copy) {
  if (copy.fd >= 0) close(copy.fd);
  copy.fd = -1;
}

// A second descriptor of the same copy; reads keep their own position.
Copy Share(const Copy& copy) {
  Copy shared = copy;
  // Duplicated descriptors share one file offset, so InternetReadFile passes its own position to
  // pread instead of relying on it. If the duplication fails, fd is -1, which means no copy.
  shared.fd = fcntl(copy.fd, F_DUPFD_CLOEXEC, 0);
  return shared;
}

// The copy that an online open has just vouched for, one per thread, for
// the offline open that follows it: the driver reads a resource through an
// online session and then opens it again offline in the same thread, and
// that open must find what was read, also when it was not kept in the cache
// (or is to be checked at each use). Taken by that one open, and good only
// while the online resource is open and a few seconds after.
struct Vouched {
  std::string url;
  Copy copy;
  uint64_t generation = 0;
  bool onlineOpen = true;
  Clock::time_point until;
};
constexpr auto kVouchedFor = std::chrono::seconds(10);

struct VouchedCopies {
  std::mutex lock;
  std::map<std::thread::id, Vouched> byThread;
  // Counted up before use, so a real generation is at least 1 and 0 can mean that a resource
  // vouched for nothing.
  uint64_t generations = 0;
  ~VouchedCopies() {
    for (auto& [thread, v] : byThread) CloseCopy(v.copy);
  }
};
VouchedCopies vouched;

struct Resource : Handle {
  Resource(Session* s, const Copy& c) : Handle(kResource), session(s), copy(c) {}
  ~Resource() override;
  Session* session;
  Copy copy;
  uint64_t position = 0;
  uint64_t generation = 0;  // an online resource: the copy it vouched for
};

struct Session : Handle {
  Session() : Handle(kSession) {}
  ~Session() override {
    for (auto& [url, copy] : opened) CloseCopy(copy);
  }
  bool offline = false;
  std::string agent;
  // Changed under registryLock. The destructor does not delete these: InternetCloseHandle takes
  // them out and deletes them before the session.
  std::set<Resource*> resources;
  // An offline session opens a URL again as the copy it opened first, so
  // that reading forward after a reopen continues the same document.
  std::map<std::string, Copy> opened;
};

Resource::~Resource() {
  CloseCopy(copy);
  if (generation == 0) return;
  std::lock_guard lock(vouched.lock);
  for (auto& [thread, v] : vouched.byThread) {
    // Matched by generation, not by thread: the resource may be closed in another thread, and a
    // later online open may have replaced the entry, which must then keep its own state.
    if (v.generation == generation) {
      v.onlineOpen = false;
      v.until = Clock::now() + kVouchedFor;
    }
  }
}

// Remembers copy as vouched for by this thread; the generation it has.
uint64_t Vouch(const std::string& url, const Copy& copy) {
  Copy shared = Share(copy);
  std::lock_guard lock(vouched.lock);
  Vouched& v = vouched.byThread[std::this_thread::get_id()];
  // An earlier copy that no offline open took is closed here, or its descriptor would leak. A new
  // entry has fd -1 and nothing to close.
  CloseCopy(v.copy);
  v.url = url;
  v.copy = shared;
  v.generation = ++vouched.generations;
  v.onlineOpen = true;
  return v.generation;
}

Copy TakeVouched(const std::string& url) {
  std::lock_guard lock(vouched.lock);
  auto it = vouched.byThread.find(std::this_thread::get_id());
  if (it == vouched.byThread.end()) return {};
  Vouched& v = it->second;
  const bool good = v.url == url && (v.onlineOpen || Clock::now() < v.until);
  // An entry for another URL stays for the open it is meant for. One for this URL is removed below
  // even when its time is over.
  if (!good && v.url != url) return {};
  Copy copy = v.copy;
  vouched.byThread.erase(it);
  // CloseCopy also sets fd to -1, so an expired copy reaches the caller as none and OpenOffline
  // goes on to the cache.
  if (!good) CloseCopy(copy);
  return copy;
}

// Looks first at what this session opened before, then at the thread's vouched copy, then in the
// cache. If the first has the URL, the vouched copy is left untaken.
Copy OpenOffline(Session& s, const std::string& url, const Settings& settings) {
  if (auto it = s.opened.find(url); it != s.opened.end()) return Share(it->second);
  Copy copy = TakeVouched(url);
  if (copy.fd < 0) copy = OpenFresh(url, settings);
  if (copy.fd < 0) return {};
  // The session keeps a descriptor of its own, so closing the resource does not end the copy for a
  // later reopen. If the duplication fails, this open still succeeds, but nothing is remembered.
  Copy kept = Share(copy);
  if (kept.fd >= 0) s.opened[url] = kept;
  return copy;
}

std::mutex registryLock;
std::set<Handle*>& Registry() {
  static std::set<Handle*> handles;
  return handles;
}

template <typename T>
T* Find(void* handle, Handle::Kind kind) {
  std::lock_guard lock(registryLock);
  auto* h = static_cast<Handle*>(handle);
  // The order matters: the pointer is only compared until the registry is known to hold it, and
  // only then is kind read through it.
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
      // Setting a second URL on the same handle resolves it against the first: a base path /a/b
      // with relative c gives /a/c.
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
  // Lengths are in UTF-16 units. On this failure the length counts the terminator, on success it
  // does not: a result of 20 units with room for 20 gives 0 and length 21; with room for 21 it
  // gives 1 and length 20.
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
  ClearFailure();
  Session* s = Find<Session>(session, Handle::kSession);
  if (s == nullptr || url == nullptr) {
    SetFailure(TAVINET_FAILURE_REFUSED, s == nullptr ? "not an open session" : "no URL");
    return nullptr;
  }
  try {
    const std::string cacheUrl = CacheUrl(Utf8Of(url));
    if (cacheUrl.empty()) {
      SetFailure(TAVINET_FAILURE_REFUSED, "not an http, https or ftp URL");
      return nullptr;
    }
    Settings settings;
    // Read again at each open, so a changed environment variable takes effect without a new
    // session.
    if (!ReadSettings(&settings)) return nullptr;
    settings.agent = s->agent;
    Copy copy = s->offline ? OpenOffline(*s, cacheUrl, settings) : Fetch(cacheUrl, settings);
    if (copy.fd < 0) return nullptr;
    Resource* r = nullptr;
    try {
      r = new Resource(s, copy);
    } catch (...) {
      // No Resource owns the descriptor yet if its allocation fails, so it is closed here before
      // the outer handler records the failure.
      CloseCopy(copy);
      throw;
    }
    if (!s->offline) r->generation = Vouch(cacheUrl, copy);
    // An open can succeed with a failure recorded on the way: Fetch does so when the server is
    // unreachable and it returns the cached copy.
    ClearFailure();
    std::lock_guard lock(registryLock);
    Registry().insert(r);
    s->resources.insert(r);
    return r;
  } catch (...) {
    SetFailure(TAVINET_FAILURE_LOCAL, "out of memory");
    return nullptr;
  }
}

TAV_API int32_t TAV_CALL InternetReadFile(TavInternet resource, void* buffer, uint32_t count,
                                          uint32_t* read) {
  Resource* r = Find<Resource>(resource, Handle::kResource);
  if (r == nullptr || read == nullptr || (buffer == nullptr && count > 0)) return 0;
  // The end is a success with 0 bytes read. A position beyond the end, which
  // InternetSetFilePointer allows, ends here too, so the subtraction below cannot wrap.
  if (r->position >= r->copy.length) {
    *read = 0;
    return 1;
  }
  const uint64_t left = r->copy.length - r->position;
  // With length 100, position 90 and count 64, left is 10 and 10 bytes are asked for.
  const size_t want = left < count ? static_cast<size_t>(left) : count;
  for (;;) {
    const ssize_t n = pread(r->copy.fd, buffer, want, static_cast<off_t>(r->position));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetFailure(TAVINET_FAILURE_LOCAL, std::string("cannot read the copy: ") + strerror(errno));
      return 0;
    }
    r->position += static_cast<uint64_t>(n);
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
    // With a high half, the low half is unsigned: distance -1 with high 0 means 4294967295
    // forward. Without one, distance is signed and -1 means one byte back.
    offset =
        static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                             static_cast<uint32_t>(distance));
  }
  int64_t from = 0;
  switch (method) {
    case TAVINET_FILE_BEGIN: from = 0; break;
    case TAVINET_FILE_CURRENT: from = static_cast<int64_t>(r->position); break;
    case TAVINET_FILE_END: from = static_cast<int64_t>(r->copy.length); break;
    default: return TAVINET_INVALID_POSITION;
  }
  // Refuses a position before the start or above INT64_MAX, leaving the old one in place. The
  // second test subtracts, because adding first could overflow.
  if ((offset < 0 && from + offset < 0) || (offset > 0 && from > INT64_MAX - offset)) {
    return TAVINET_INVALID_POSITION;
  }
  const uint64_t at = static_cast<uint64_t>(from + offset);
  r->position = at;
  if (distanceHigh != nullptr) *distanceHigh = static_cast<int32_t>(at >> 32);
  return static_cast<uint32_t>(at);
}

TAV_API int32_t TAV_CALL InternetCloseHandle(TavInternet handle) {
  // Filled under the lock but deleted after it is released, so the destructors, which close files
  // and take the vouched lock, do not run while the registry is held.
  std::set<Resource*> children;
  {
    std::lock_guard lock(registryLock);
    auto* h = static_cast<Handle*>(handle);
    // Erasing is also the test: a handle closed before is no longer in the set, so a second close
    // returns 0 without following the pointer.
    if (h == nullptr || Registry().erase(h) == 0) return 0;
    if (h->kind == Handle::kResource) {
      auto* r = static_cast<Resource*>(h);
      r->session->resources.erase(r);
    } else {
      children.swap(static_cast<Session*>(h)->resources);
      // Leaves the registry in the same locked step as the session, so a registered resource
      // always has a live session to point to.
      for (Resource* r : children) Registry().erase(r);
    }
  }
  for (Resource* r : children) delete r;
  delete static_cast<Handle*>(handle);
  return 1;
}

}  // extern "C"
