#include "io/url_stream.h"

#include <tav/tavinet.h>

#include <atomic>

#include "io/name_convert.h"
#include "io/stream_adapter.h"

namespace tavpcx::io {
namespace {

using namespace platform;

// Set once loading the internet library has failed: no URL is tried again
// for the life of the process.
std::atomic<bool> internetUnavailable{false};

constexpr char16_t kInternetModule[] = u"WININET";
constexpr char16_t kAgent[] = u"TavFile";
constexpr uint32_t kOfflineSession = 0x01000000;  // served from the cache only
constexpr uint32_t kCombinedChars = 1024;
constexpr int32_t kDownloadPiece = 32000;
constexpr int32_t kSkipPiece = 8192;

const char* const kFunctionNames[] = {"InternetCombineUrlW",    "InternetOpenW",
                                      "InternetOpenUrlW",       "InternetReadFile",
                                      "InternetSetFilePointer", "InternetCloseHandle"};

const TavWChar* W(const char16_t* text) { return reinterpret_cast<const TavWChar*>(text); }

bool BeginsWithNoCase(const char16_t* text, const char* prefix) {
  for (size_t i = 0; prefix[i] != 0; ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(prefix[i])) return false;  // also stops at the end
  }
  return true;
}

bool IsUrl(const char16_t* name) {
  return BeginsWithNoCase(name, "http:") || BeginsWithNoCase(name, "https:") ||
         BeginsWithNoCase(name, "ftp:");
}

template <typename Fn>
Fn Function(ModuleHandle module, const char* name) {
  return module == nullptr ? nullptr : reinterpret_cast<Fn>(GetSymbol(module, name));
}

// Reads the resource to its end through an online session, which fills the
// cache. False when it cannot be had, or when a read fails part-way: what
// arrived is then no whole resource, and must not be opened as one.
bool Download(ModuleHandle module, const char16_t* url) {
  const auto open = Function<TavInternetOpenWFn>(module, "InternetOpenW");
  const auto openUrl = Function<TavInternetOpenUrlWFn>(module, "InternetOpenUrlW");
  const auto read = Function<TavInternetReadFileFn>(module, "InternetReadFile");
  const auto close = Function<TavInternetCloseHandleFn>(module, "InternetCloseHandle");
  TavInternet online = open(W(kAgent), 0, nullptr, nullptr, 0);
  if (online == nullptr) return false;
  TavInternet resource = openUrl(online, W(url), nullptr, 0, 0, 0);
  if (resource == nullptr) {
    close(online);
    return false;
  }
  bool whole = true;
  char piece[kDownloadPiece];
  for (;;) {
    uint32_t got = 0;
    if (!read(resource, piece, kDownloadPiece, &got)) {
      whole = false;
      break;
    }
    if (got == 0) break;
  }
  close(resource);
  close(online);
  return whole;
}

int32_t Read(StreamRec& record, void* buffer, int32_t count) {
  const auto read = reinterpret_cast<TavInternetReadFileFn>(record.inetRead);
  if (read == nullptr || record.inetUrl == nullptr) return -1;
  uint32_t got = 0;
  if (!read(record.inetUrl, buffer, static_cast<uint32_t>(count), &got)) return -1;
  if (got > static_cast<uint32_t>(count)) return -1;
  if (record.forwardOnly) record.position += static_cast<int32_t>(got);
  return static_cast<int32_t>(got);
}

// Reads and drops up to n bytes; stops early at the end or at a failed read.
// False when a read failed.
bool Skip(StreamRec& record, int64_t n) {
  char piece[kSkipPiece];
  while (n > 0) {
    const int32_t want = n < kSkipPiece ? static_cast<int32_t>(n) : kSkipPiece;
    const int32_t got = Read(record, piece, want);
    if (got < 0) return false;
    if (got == 0) break;
    n -= got;
  }
  return true;
}

// Back to the start of an ftp resource: it is opened again.
bool Reopen(StreamRec& record) {
  const auto openUrl = Function<TavInternetOpenUrlWFn>(record.inetModule, "InternetOpenUrlW");
  const auto close = Function<TavInternetCloseHandleFn>(record.inetModule, "InternetCloseHandle");
  if (openUrl == nullptr || close == nullptr || record.inetUrl == nullptr) return false;
  close(record.inetUrl);
  record.inetUrl = openUrl(record.inetSession, W(record.name), nullptr, 0, 0, 0);
  record.position = 0;
  return record.inetUrl != nullptr;
}

// Reaches target from the start, reading forward (and reopening to go back).
int32_t SeekFromStart(StreamRec& record, int64_t target) {
  // A target before the start cannot be reached; the stream stays where it is.
  if (target < 0) return TAV_E_SEEK_FAILED;
  if (target < record.position && !Reopen(record)) return TAV_E_SEEK_FAILED;
  if (!Skip(record, target - record.position)) return TAV_E_SEEK_FAILED;
  return record.position;
}

// An ftp resource is read forward only: seeking reads and drops bytes, and
// going back opens the resource again. The length is learnt once, by the
// first seek from the end.
int32_t SeekForwardOnly(StreamRec& record, int32_t offset, int32_t origin) {
  if (origin == kOriginEnd && record.length != 0) {
    return SeekFromStart(record, static_cast<int64_t>(record.length) + offset);
  }
  if (origin == kOriginCurrent) {
    return SeekFromStart(record, static_cast<int64_t>(record.position) + offset);
  }
  if (origin == kOriginEnd) {
    // Read up to the end; a read that comes short before it is no end.
    if (!Skip(record, INT64_MAX)) return TAV_E_SEEK_FAILED;
    record.length = record.position;
    if (offset >= 0) return record.position;
    return SeekFromStart(record, static_cast<int64_t>(record.length) + offset);
  }
  return SeekFromStart(record, offset);
}

int32_t Seek(StreamRec& record, int32_t offset, int32_t origin) {
  if (record.forwardOnly) return SeekForwardOnly(record, offset, origin);
  const auto setPointer = reinterpret_cast<TavInternetSetFilePointerFn>(record.inetSetPointer);
  if (setPointer == nullptr || record.inetUrl == nullptr) return -1;
  const uint32_t method = origin == kOriginCurrent ? 1 : origin == kOriginEnd ? 2 : 0;
  return static_cast<int32_t>(setPointer(record.inetUrl, offset, nullptr, method, 0));
}

// URL streams are read only.
int32_t Write(StreamRec&, const void*, int32_t) { return TAV_E_ACCESS_DENIED; }

int32_t Close(StreamRec& record) {
  FreeStreamRec(&record);
  return 0;
}

}  // namespace

const StreamAdapter kUrlAdapter = {Read, Write, Seek, Close};

UrlTarget::~UrlTarget() {
  if (module_ != nullptr) UnloadModule(module_);
}

ModuleHandle UrlTarget::TakeModule() {
  ModuleHandle module = module_;
  module_ = nullptr;
  return module;
}

int32_t PlanUrl(const char16_t* name, TavBase base, UrlTarget& target) {
  const auto* baseUrl = base != 0 ? reinterpret_cast<const char16_t*>(base) : u"";
  if (internetUnavailable.load() || (baseUrl[0] == 0 && !IsUrl(name))) return 0;
  // The platform switches the file-error boxes off around the load.
  ModuleHandle module = LoadModule(kInternetModule);
  if (module != nullptr) {
    for (const char* function : kFunctionNames) {
      if (GetSymbol(module, function) == nullptr) {
        // Never called through a null address: such a library counts as none.
        UnloadModule(module);
        module = nullptr;
        break;
      }
    }
  }
  if (module == nullptr) {
    internetUnavailable.store(true);
    return 0;
  }
  target.module_ = module;

  const auto combine = Function<TavInternetCombineUrlWFn>(module, "InternetCombineUrlW");
  char16_t combined[kCombinedChars] = {};
  uint32_t length = kCombinedChars - 1;
  if (!combine(W(baseUrl), W(name), reinterpret_cast<TavWChar*>(combined), &length, 0)) {
    UnloadModule(target.TakeModule());
    return 0;
  }
  combined[kCombinedChars - 1] = 0;
  if (!IsUrl(combined)) {
    UnloadModule(target.TakeModule());
    return 0;
  }
  // The record keeps the URL for reopening; one that does not fit is refused
  // rather than cut into another URL.
  const size_t size = WideLength(combined);
  if (size >= kStreamNameChars) {
    UnloadModule(target.TakeModule());
    return TAV_E_CANNOT_OPEN;
  }
  for (size_t i = 0; i <= size; ++i) target.url_[i] = combined[i];
  return 0;
}

bool OpenUrl(StreamRec& record, UrlTarget& target) {
  record.inetModule = target.TakeModule();
  if (record.inetModule == nullptr) return false;
  record.inetRead = GetSymbol(record.inetModule, "InternetReadFile");
  record.inetSetPointer = GetSymbol(record.inetModule, "InternetSetFilePointer");
  const auto open = Function<TavInternetOpenWFn>(record.inetModule, "InternetOpenW");
  const auto openUrl = Function<TavInternetOpenUrlWFn>(record.inetModule, "InternetOpenUrlW");
  record.inetSession = open(W(kAgent), 0, nullptr, nullptr, kOfflineSession);
  if (record.inetSession == nullptr) return false;
  const char16_t* url = target.url();
  record.inetUrl = openUrl(record.inetSession, W(url), nullptr, 0, 0, 0);
  if (record.inetUrl == nullptr) {
    if (!Download(record.inetModule, url)) return false;
    record.inetUrl = openUrl(record.inetSession, W(url), nullptr, 0, 0, 0);
    if (record.inetUrl == nullptr) return false;
  }
  if (BeginsWithNoCase(url, "ftp:")) {
    record.forwardOnly = 1;
    record.position = 0;
    record.length = 0;
  }
  size_t i = 0;
  for (; url[i] != 0; ++i) record.name[i] = url[i];
  record.name[i] = 0;
  record.adapter = &kUrlAdapter;
  return true;
}

void ReleaseUrlStream(StreamRec& record) {
  if (record.inetModule != nullptr) {
    const auto close = Function<TavInternetCloseHandleFn>(record.inetModule, "InternetCloseHandle");
    if (close != nullptr && record.inetSession != nullptr) {
      if (record.inetUrl != nullptr) close(record.inetUrl);
      close(record.inetSession);
    }
    UnloadModule(record.inetModule);
  }
  record.inetUrl = nullptr;
  record.inetSession = nullptr;
  record.inetModule = nullptr;
  record.inetRead = nullptr;
  record.inetSetPointer = nullptr;
}

}  // namespace tavpcx::io
