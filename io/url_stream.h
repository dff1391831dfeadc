// URL streams: http, https and ftp resources, and names relative to a base
// URL, read through the internet library (WinINet on Windows, libtavinet
// elsewhere), loaded at run time for each stream. Every resource is read
// from the library's cache: one that is not cached yet is downloaded whole
// first, then opened again from the cache.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <tav/tavbase.h>
#include <tav/tavinet.h>

#include <cstdint>

#include "io/stream_rec.h"
#include "platform/platform.h"

namespace tavpcx::io {

// The internet library's six functions, looked up once when it is loaded.
struct InetFns {
  TavInternetCombineUrlWFn combineUrl;
  TavInternetOpenWFn open;
  TavInternetOpenUrlWFn openUrl;
  TavInternetReadFileFn readFile;
  TavInternetSetFilePointerFn setFilePointer;
  TavInternetCloseHandleFn closeHandle;
};

// The state of an open URL stream (StreamRec.state); record.name holds the URL.
struct UrlStream {
  platform::ModuleHandle module;  // the internet library, released at close
  InetFns fns;
  TavInternet session;   // the offline session, served from the cache
  TavInternet url;       // the resource
  uint32_t forwardOnly;  // 1 for ftp: read forward, reopened to go back
  int32_t position;      // forward-only streams: where the reading is
  int32_t length;        // forward-only streams: learnt at the first seek from the end, 0 before
};

// What a name would be opened as: the combined URL, and the internet library
// loaded for it (released when the target goes unused).
class UrlTarget {
 public:
  UrlTarget() = default;
  ~UrlTarget();
  UrlTarget(const UrlTarget&) = delete;
  UrlTarget& operator=(const UrlTarget&) = delete;

  bool ready() const { return module_ != nullptr; }
  const char16_t* url() const { return url_; }
  const InetFns& fns() const { return fns_; }
  platform::ModuleHandle TakeModule();

 private:
  friend int32_t PlanUrl(const char16_t* name, TavBase base, UrlTarget& target);
  platform::ModuleHandle module_ = nullptr;
  InetFns fns_ = {};
  char16_t url_[kStreamNameChars] = {};
};

// Decides whether name (with base, the address of a wide base URL, or 0) is
// to be opened as a URL, before any stream record exists: 0 with a ready
// target for a URL, 0 with no target for a name that goes on as a file, or
// TAV_E_CANNOT_OPEN for a URL too long to be kept in the record. Loads the
// internet library only when the name begins with "http:", "https:" or
// "ftp:" (in any case) or a base is given; once loading has failed, never
// again in this process. A library that lacks any of the six functions is
// treated as one that cannot be loaded.
int32_t PlanUrl(const char16_t* name, TavBase base, UrlTarget& target);
// Opens the target for record, from the cache, downloading the resource
// first when it is not cached: true when the record now holds an open URL
// stream. When false the open goes on with the name as a file, and nothing
// of the attempt is left (the internet library is released).
bool OpenUrl(StreamRec& record, UrlTarget& target);

}  // namespace tavpcx::io
