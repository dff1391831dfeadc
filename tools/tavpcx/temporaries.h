// What the signal handling and the pending outputs share: the temporaries that
// exist now, and the system's reasons. Among files.cpp, signals.cpp and
// pending_outputs.cpp only.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "files.h"

#if !defined(_WIN32)
#include <sys/types.h>
#endif

namespace tavpcx::tool::detail {

// Made once and never destroyed: the thread that takes the signals may use it
// while the process exits.
struct Registry {
  std::mutex mutex;
  std::vector<std::string> names;
  int deferred = 0;
  int pending = 0;  // the signal that came while deferred
#if !defined(_WIN32)
  mode_t umask = 022;
#endif
};

Registry& TheRegistry();
// The caller holds the registry's lock.
void Unregister(Registry& r, const std::string& name);

// The system's reason (errno), with a full disk said as users say it.
std::string Reason();
unsigned long ProcessId();

#if defined(_WIN32)
// A file's identity from an open handle (a HANDLE), or from its name;
// followLinks false: the link itself.
bool IdOfHandle(void* handle, FileId& id);
bool IdOfName(const std::string& path, bool followLinks, FileId& id);
#endif

}  // namespace tavpcx::tool::detail
