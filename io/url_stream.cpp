#include "io/url_stream.h"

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

const TavWChar* W(const char16_t* text) { return reinterpret_cast<const TavWChar*>(text); }

bool IsUrl(const char16_t* name) {
  return BeginsWithNoCase(name, "http:") || BeginsWithNoCase(name, "https:") ||
         BeginsWithNoCase(name, "ftp:");
}

template <typename Fn>
bool Resolve(ModuleHandle module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(GetSymbol(module, name));
  return *fn != nullptr;
}

// All six or none: a library that lacks one is never called through a null
// address, and counts as no library.
bool ResolveAll(ModuleHandle module, InetFns* fns) {
  return Resolve(module, "InternetCombineUrlW", &fns->combineUrl) &&
         Resolve(module, "InternetOpenW", &fns->open) &&
         Resolve(module, "InternetOpenUrlW", &fns->openUrl) &&
         Resolve(module, "InternetReadFile", &fns->readFile) &&
         Resolve(module, "InternetSetFilePointer", &fns->setFilePointer) &&
         Resolve(module, "InternetCloseHandle", &fns->closeHandle);
}

UrlStream& StateOf(StreamRec& record) { return *static_cast<UrlStream*>(record.state); }

// Closes the stream's internet handles, releases the library and frees the state.
void FreeUrlStream(UrlStream* stream) {
  if (stream->session != nullptr) {
    if (stream->url != nullptr) stream->fns.closeHandle(stream->url);
    stream->fns.closeHandle(stream->session);
  }
  UnloadModule(stream->module);
  LocalFree(stream);
}

// Reads the resource to its end through an online session, which fills the
// cache. False when it cannot be had, or when a read fails part-way: what
// arrived is then no whole resource, and must not be opened as one.
bool Download(const InetFns& fns, const char16_t* url) {
  TavInternet online = fns.open(W(kAgent), 0, nullptr, nullptr, 0);
  if (online == nullptr) return false;
  TavInternet resource = fns.openUrl(online, W(url), nullptr, 0, 0, 0);
  if (resource == nullptr) {
    fns.closeHandle(online);
    return false;
  }
  bool whole = true;
  char piece[kDownloadPiece];
  for (;;) {
    uint32_t got = 0;
    if (!fns.readFile(resource, piece, kDownloadPiece, &got)) {
      whole = false;
      break;
    }
    if (got == 0) break;
  }
  fns.closeHandle(resource);
  fns.closeHandle(online);
  return whole;
}

int32_t Read(StreamRec& record, void* buffer, int32_t count) {
  UrlStream& stream = StateOf(record);
  if (stream.url == nullptr) return -1;
  uint32_t got = 0;
  if (!stream.fns.readFile(stream.url, buffer, static_cast<uint32_t>(count), &got)) return -1;
  if (got > static_cast<uint32_t>(count)) return -1;
  if (stream.forwardOnly) stream.position += static_cast<int32_t>(got);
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
  UrlStream& stream = StateOf(record);
  if (stream.url == nullptr) return false;
  stream.fns.closeHandle(stream.url);
  stream.url = stream.fns.openUrl(stream.session, W(record.name), nullptr, 0, 0, 0);
  stream.position = 0;
  return stream.url != nullptr;
}

// Reaches target from the start, reading forward (and reopening to go back).
int32_t SeekFromStart(StreamRec& record, int64_t target) {
  UrlStream& stream = StateOf(record);
  // A target before the start cannot be reached; the stream stays where it is.
  if (target < 0) return TAV_E_SEEK_FAILED;
  if (target < stream.position && !Reopen(record)) return TAV_E_SEEK_FAILED;
  if (!Skip(record, target - stream.position)) return TAV_E_SEEK_FAILED;
  return stream.position;
}

// An ftp resource is read forward only: seeking reads and drops bytes, and
// going back opens the resource again. The length is learnt once, by the
// first seek from the end.
int32_t SeekForwardOnly(StreamRec& record, int32_t offset, int32_t origin) {
  UrlStream& stream = StateOf(record);
  if (origin == kOriginEnd && stream.length != 0) {
    return SeekFromStart(record, static_cast<int64_t>(stream.length) + offset);
  }
  if (origin == kOriginCurrent) {
    return SeekFromStart(record, static_cast<int64_t>(stream.position) + offset);
  }
  if (origin == kOriginEnd) {
    // Read up to the end; a read that comes short before it is no end.
    if (!Skip(record, INT64_MAX)) return TAV_E_SEEK_FAILED;
    stream.length = stream.position;
    if (offset >= 0) return stream.position;
    return SeekFromStart(record, static_cast<int64_t>(stream.length) + offset);
  }
  return SeekFromStart(record, offset);
}

int32_t Seek(StreamRec& record, int32_t offset, int32_t origin) {
  UrlStream& stream = StateOf(record);
  if (stream.forwardOnly) return SeekForwardOnly(record, offset, origin);
  if (stream.url == nullptr) return -1;
  const uint32_t method = origin == kOriginCurrent ? 1 : origin == kOriginEnd ? 2 : 0;
  return static_cast<int32_t>(stream.fns.setFilePointer(stream.url, offset, nullptr, method, 0));
}

// URL streams are read only.
int32_t Write(StreamRec&, const void*, int32_t) { return TAV_E_ACCESS_DENIED; }

int32_t Close(StreamRec& record) {
  FreeUrlStream(&StateOf(record));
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
  if (module != nullptr && !ResolveAll(module, &target.fns_)) {
    UnloadModule(module);
    module = nullptr;
  }
  if (module == nullptr) {
    internetUnavailable.store(true);
    return 0;
  }
  target.module_ = module;

  char16_t combined[kCombinedChars] = {};
  uint32_t length = kCombinedChars - 1;
  if (!target.fns_.combineUrl(W(baseUrl), W(name), reinterpret_cast<TavWChar*>(combined), &length,
                              0)) {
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
  if (!target.ready()) return false;
  auto* stream = static_cast<UrlStream*>(LocalAlloc(kMemZeroInit, sizeof(UrlStream)));
  if (stream == nullptr) return false;
  stream->fns = target.fns();
  stream->module = target.TakeModule();
  const InetFns& fns = stream->fns;
  stream->session = fns.open(W(kAgent), 0, nullptr, nullptr, kOfflineSession);
  if (stream->session == nullptr) {
    FreeUrlStream(stream);
    return false;
  }
  const char16_t* url = target.url();
  stream->url = fns.openUrl(stream->session, W(url), nullptr, 0, 0, 0);
  if (stream->url == nullptr) {
    if (!Download(fns, url)) {
      FreeUrlStream(stream);
      return false;
    }
    stream->url = fns.openUrl(stream->session, W(url), nullptr, 0, 0, 0);
    if (stream->url == nullptr) {
      FreeUrlStream(stream);
      return false;
    }
  }
  if (BeginsWithNoCase(url, "ftp:")) stream->forwardOnly = 1;
  size_t i = 0;
  for (; url[i] != 0; ++i) record.name[i] = url[i];
  record.name[i] = 0;
  record.state = stream;
  record.adapter = &kUrlAdapter;
  return true;
}

}  // namespace tavpcx::io
