// The cause of the last failure, kept per thread, and the warnings that the
// library gives on standard error.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "inet_internal.h"
#include "tav/tavinet.h"

namespace tavpcx::host::inet {
namespace {

// Trivially destructible, so that the thread's copy never holds the library
// in memory: the driver loads and unloads it for each stream.
struct Failure {
  int32_t kind;
  char text[512];
};
thread_local Failure lastFailure = {TAVINET_FAILURE_NONE, {0}};

std::mutex warnLock;

// The driver unloads the library when its last stream closes, which would
// forget what was said: after a first warning it stays loaded, so that each
// warning is given once in the process.
void StayLoaded() {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&StayLoaded), &self) != 0 && self.dli_fname != nullptr) {
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

}  // namespace

void SetFailure(int32_t kind, const std::string& text) {
  lastFailure.kind = kind;
  // Cut on a character boundary: the text is UTF-8.
  size_t size = std::min(text.size(), sizeof lastFailure.text - 1);
  while (size > 0 && size < text.size() &&
         (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) {
    --size;
  }
  std::memcpy(lastFailure.text, text.data(), size);
  lastFailure.text[size] = 0;
}

void ClearFailure() {
  lastFailure.kind = TAVINET_FAILURE_NONE;
  lastFailure.text[0] = 0;
}

void Warn(const std::string& text) {
  std::lock_guard lock(warnLock);
  static std::set<std::string> given;
  if (!given.insert(text).second) return;
  if (given.size() == 1) StayLoaded();
  const std::string line = "tavinet: " + text + "\n";
  // One write, so that the lines of threads do not mix.
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}

}  // namespace tavpcx::host::inet

extern "C" TAV_API const char* TAV_CALL TavInetLastFailure(int32_t* kind) {
  using tavpcx::host::inet::lastFailure;
  if (kind != nullptr) *kind = lastFailure.kind;
  return lastFailure.text;
}
