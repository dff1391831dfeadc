// The process-wide registry of named RAM streams and of the handles open on them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tav/tavbase.h"

namespace tavpcx::host::ram {

using Name = std::basic_string<TavWChar>;

struct Stream {
  std::vector<unsigned char> bytes;  // never more than INT32_MAX
};

struct OpenStream {
  std::shared_ptr<Stream> stream;  // keeps a removed stream alive
  int32_t position = 0;
  bool canRead = true;
  bool canWrite = true;
};

struct Registry {
  std::mutex mutex;
  std::map<Name, std::shared_ptr<Stream>> byName;
  std::map<int32_t, OpenStream> handles;
  int32_t lastHandle = 0;
};

// Never destroyed: a host or the driver may close streams during process exit.
Registry& TheRegistry();

// The name behind a UTF-16 pointer, or none for a null pointer.
std::optional<Name> NameOf(const void* name);

// Registers an open stream under a new handle; a negative code when none is left.
int32_t OpenHandle(Registry& r, std::shared_ptr<Stream> stream, bool canRead, bool canWrite);

}  // namespace tavpcx::host::ram
