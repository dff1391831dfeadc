// Stand-ins for the internet library, for the probe: each call is written to
// fake_tavinet_calls.txt in the working folder.
//   FAKE_TAVINET_partial  lacks InternetSetFilePointer
//   FAKE_TAVINET_cut      nothing is cached until an online open has been
//                         made, then everything is (as a cache that kept a
//                         broken download); an online read delivers 100
//                         bytes, and the next one fails
#include <tav/tavinet.h>

#include <cstdio>
#include <cstring>

namespace {

struct Fake {
  bool offline;
  bool resource;
  int reads;
};

bool onlineOpened = false;

void Note(const char* what) {
  if (FILE* f = std::fopen("fake_tavinet_calls.txt", "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

__attribute__((constructor)) void Loaded() { Note("load"); }

}  // namespace

extern "C" {

TAV_API int32_t TAV_CALL InternetCombineUrlW(const TavWChar*, const TavWChar* relative,
                                             TavWChar* buffer, uint32_t* length, uint32_t) {
  Note("combine");
  uint32_t n = 0;
  while (relative[n] != 0) ++n;
  if (n + 1 > *length) return 0;
  std::memcpy(buffer, relative, (n + 1) * sizeof(TavWChar));
  *length = n;
  return 1;
}

TAV_API TavInternet TAV_CALL InternetOpenW(const TavWChar*, uint32_t, const TavWChar*,
                                           const TavWChar*, uint32_t flags) {
  const bool offline = (flags & TAVINET_FLAG_OFFLINE) != 0;
  Note(offline ? "session offline" : "session online");
  return new Fake{offline, false, 0};
}

TAV_API TavInternet TAV_CALL InternetOpenUrlW(TavInternet session, const TavWChar*, const TavWChar*,
                                              uint32_t, uint32_t, uintptr_t) {
  auto* s = static_cast<Fake*>(session);
  if (s->offline) {
    Note(onlineOpened ? "url offline" : "url offline missing");
    if (!onlineOpened) return nullptr;
  } else {
    Note("url online");
    onlineOpened = true;
  }
  return new Fake{s->offline, true, 0};
}

TAV_API int32_t TAV_CALL InternetReadFile(TavInternet resource, void* buffer, uint32_t count,
                                          uint32_t* read) {
  auto* r = static_cast<Fake*>(resource);
  if (!r->offline && r->reads++ > 0) {
    Note("read online fails");
    return 0;
  }
  Note(r->offline ? "read offline" : "read online");
  const uint32_t n = count < 100 ? count : 100;
  std::memset(buffer, 0x0A, n);
  *read = n;
  return 1;
}

#if !defined(FAKE_TAVINET_partial)
TAV_API uint32_t TAV_CALL InternetSetFilePointer(TavInternet, int32_t distance, int32_t*, uint32_t,
                                                 uintptr_t) {
  Note("set pointer");
  return static_cast<uint32_t>(distance);
}
#endif

TAV_API int32_t TAV_CALL InternetCloseHandle(TavInternet handle) {
  Note("close");
  delete static_cast<Fake*>(handle);
  return 1;
}

}  // extern "C"
