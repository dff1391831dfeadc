// What the TIFF reading and writing share: libtiff's handles over memory and over an
// Output, its messages kept for the error, and the failure they make.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "codecs.h"

namespace tavpcx::imageio::detail::tiff {

// A file in memory, read through a handle of its own.
struct Source {
  std::span<const uint8_t> bytes;
  uint64_t pos = 0;
};

struct Sink {
  Output* out;
  uint64_t pos = 0;
  bool failed = false;
  std::string why;  // of the first failed write: the output's own words
};

// libtiff's messages go to the open file's record instead of standard error; the first
// error becomes the text of the ImageError.
struct Messages {
  std::string first_error;
};

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffClose>;

// reading: handle is a Source; else a Sink.
TiffPtr Open(const char* mode, thandle_t handle, bool reading, Messages& messages);

// Throws the ImageError of a failure: libtiff's first error, else what.
[[noreturn]] void Fail(const Messages& messages, const std::string& what,
                       const Sink* sink = nullptr);

// An unsigned number of size bytes at `at`, in the file's byte order.
uint64_t Get(std::span<const uint8_t> b, uint64_t at, int size, bool big);

}  // namespace tavpcx::imageio::detail::tiff
