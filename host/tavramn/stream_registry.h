// The process-wide store of named RAM streams, behind one lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "memstreams/stream_store.h"

namespace tavpcx::host::ram {

using mem::Name;

struct Registry {
  std::mutex mutex;
  mem::StreamStore store;
};

// Never destroyed: a host or the driver may close streams during process exit.
Registry& TheRegistry();

// The name behind a UTF-16 pointer, or none for a null pointer.
std::optional<Name> NameOf(const void* name);

}  // namespace tavpcx::host::ram
