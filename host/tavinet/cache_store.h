// Writing cache entries: a temporary file in the cache folder that becomes
// the entry by rename once its transfer is complete.
#pragma once

#include <cstdint>
#include <string>

namespace tavpcx::host::inet {

struct PartFile {
  int fd = -1;        // open for writing; -1 when the cache cannot be written
  std::string path;   // the temporary file
  std::string entry;  // the entry it becomes
};

// A temporary file for the resource; fd -1 when the folder cannot be made or
// written.
PartFile BeginEntry(const std::string& cacheUrl);
// Removes the temporary file.
void AbandonEntry(PartFile& part);
// Renames the temporary file into place and trims the cache; the entry's
// descriptor at its start, or -1 (the temporary file then removed).
int CommitEntry(PartFile& part, uint64_t cacheMaxBytes);
// Removes the entries used least recently until the cache holds no more
// than cacheMaxBytes, never the entry kept.
void TrimCache(const std::string& kept, uint64_t cacheMaxBytes);

}  // namespace tavpcx::host::inet
