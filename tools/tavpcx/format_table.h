// The file formats of the tool, one row each: what an output name's extension
// means, what extract writes, what create and the edits read, and the lists
// that --help, the manual page, the completion and the formats command show.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "imageio/image_io.h"

namespace tavpcx::tool {

struct FileFormatRow {
  const char* name;       // as --format takes it and the lists show it
  const char* extension;  // what extract gives its files
  // Other extensions that name it in an output name ("page.pbm"); nullptr
  // after the last.
  std::array<const char*, 3> otherExtensions;
  std::optional<imageio::FileFormat> file;  // none: PCX and DCX, through the driver
  bool readable;                            // create and the edits take it
  bool writable;                            // extract writes it
  bool onePerPage;                          // a file holds one page: extract writes one for each
  // Whether this build has its library (PCX and DCX always).
  bool Available() const { return !file || imageio::FormatAvailable(*file); }
};

// In the order the lists show them.
std::span<const FileFormatRow> FileFormats();

// The writable format an output name's extension names, whether this build
// has it or not (FindOutFormat says so); nullptr for none.
const FileFormatRow* FormatOfExtension(const std::string& extension);

// The format of the bytes, when they are an image file the tool reads (any
// build: one without the format's library says so when it reads them); false
// for anything else, which is taken for a document.
bool ReadsImage(std::span<const uint8_t> bytes);

// What extract writes without --format or an extension that names one.
const char* DefaultOutFormat();

// "png, pnm, tiff, pdf or pcx": every format extract can write, in any build.
std::string WritableFormatChoice();

}  // namespace tavpcx::tool
