// The process-wide registry of RAM-stream libraries: names with a library's
// prefix are served by that library, loaded at run time on first use.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <tav/tavbase.h>

#include <cstdint>

#include "platform/platform.h"

namespace tavpcx::io {

struct StreamDriverEntry {
  const char16_t* prefix;         // the name prefix that selects the library; null ends the table
  const char16_t* library;        // the library's module name
  uint32_t loadFailed;            // 1 once loading failed or the table was refused, for good
  platform::ModuleHandle module;  // the loaded library, null until first use
  const IoFns* table;             // the library's table, null until obtained
  // Ours: a copy of the library's table taken once (table points at it), and
  // whether the library was asked for it, so that a library without a table
  // is asked only once.
  IoFns tableCopy;
  uint32_t tableSought;
};

// The entry whose prefix begins name (compared with case), or null.
StreamDriverEntry* FindStreamDriver(const char16_t* name);
// The entry whose library serves name with a table, loading the library on
// first use. Null when no library serves the name: it is then a plain name.
StreamDriverEntry* BindStreamDriver(const char16_t* name);

}  // namespace tavpcx::io
