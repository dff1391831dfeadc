// Documents made under a name that must be new: the driver creates the stream
// exclusively (never replacing a file, never through a symbolic link), and
// this library holds a handle of its own on the file it made, proven to be
// that file, so that the file is never reopened by a name that someone could
// have swapped meanwhile.
#pragma once

#include <tav/tavpcxn.h>

#include <string>

#include "driver_link.h"

namespace tavpcx::doc::newfile {

// A file this process made new, held open (read access) for flushing it,
// setting its permissions and checking its name before a rename.
class MadeFile {
 public:
  MadeFile() = default;
  ~MadeFile() { Close(); }
  MadeFile(MadeFile&& other) noexcept;
  MadeFile& operator=(MadeFile&& other) noexcept;
  MadeFile(const MadeFile&) = delete;
  MadeFile& operator=(const MadeFile&) = delete;

  bool valid() const;
#if defined(_WIN32)
  void* handle() const { return handle_; }
#else
  int fd() const { return fd_; }
#endif
  void Close() noexcept;

 private:
  friend MadeFile Prove(const std::string& path, int32_t stream);
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Gives a fresh document (before its open) the driver's built-in I/O table
// with one change: its create makes the stream new or fails. A plain file it
// makes is proven and kept for TakeMadeFile; "mem:" streams are only made
// new.
void MakeCreatesExclusive(const link::Driver& driver, PcxDoc* doc);

enum class Outcome {
  None,     // no exclusive create ran on this thread since the last take
  Made,     // a file was made and proven
  Library,  // a RAM-library stream was made
  Swapped,  // the name stood for another file right after it was made
};

// What the latest exclusive create on this thread did, and its file.
Outcome TakeMadeFile(MadeFile& file);

// Sets the file to the mode a plain new file of this process gets (0666
// without the umask); when the umask cannot be known it stays owner-only.
void WidenToDefaultMode(const MadeFile& file) noexcept;

}  // namespace tavpcx::doc::newfile
