// New pages' stored data kept out of memory until the commit: a private
// temporary file of this process, without a name others could open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavpcx::doc {
class PageData;
}

namespace tavpcx::doc::spill {

// Made at the first Put: on Linux an unnamed file (O_TMPFILE) in $TMPDIR,
// else /tmp, or where that is not supported a name of our own made
// exclusively (owner-only, never through a link) and removed at once; on
// Windows a file of the user's temporary folder that the system deletes
// when it is closed. Gone with the object (or the process).
class SpillFile {
 public:
  SpillFile() = default;
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Appends the bytes; returns where they begin. Throws Error (NoSpace for a
  // full disk) naming document and page, with nothing of them kept.
  int64_t Put(const std::vector<uint8_t>& bytes, const std::string& document, int32_t page);
  // Put of data read in pieces; a failure of data passes through, with
  // nothing of them kept.
  int64_t PutPieces(const PageData& data, const std::string& document, int32_t page);
  // size bytes at `at` into out. Throws Error.
  void ReadAt(int64_t at, uint8_t* out, size_t size, const std::string& document,
              int32_t page) const;
  // The bytes of a Put back. Throws Error.
  void Get(int64_t at, size_t size, std::vector<uint8_t>& out, const std::string& document,
           int32_t page) const;

 private:
  // The open file's handle (a HANDLE on Windows), -1 before the first Put.
  intptr_t file_ = -1;
  int64_t end_ = 0;
};

}  // namespace tavpcx::doc::spill
