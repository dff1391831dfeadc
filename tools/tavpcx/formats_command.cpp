// The formats of this build: what extract writes, what create reads, and
// the formats command.

#include <fmt/core.h>
#include <tav/tavpcxn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <tav/tavdoc.hpp>

#include "command_parts.h"
#include "files.h"
#include "format_table.h"
#include "ordered_work.h"
#include "page_list.h"
#include "type_choice.h"

namespace tavpcx::tool {

namespace {

// The row order is the order of every list and message built from this table. An empty braces
// entry fills the other extensions with nullptr. PDF can be written but not read, DCX read but not
// written.
const FileFormatRow kFileFormats[] = {
    // name, extension, other extensions, image format, read, written, one page per file
    {"png", "png", {}, imageio::FileFormat::Png, true, true, true},
    {"pnm", "pnm", {"pbm", "pgm", "ppm"}, imageio::FileFormat::Pnm, true, true, true},
    {"tiff", "tiff", {"tif"}, imageio::FileFormat::Tiff, true, true, false},
    {"pdf", "pdf", {}, imageio::FileFormat::Pdf, false, true, false},
    {"pcx", "pcx", {}, std::nullopt, true, true, true},
    {"dcx", "dcx", {}, std::nullopt, true, false, false},
};

// The names of the available rows that pass keep, joined by ", ".
template <typename Keep>
std::string Names(Keep keep) {
  std::string out;
  for (const FileFormatRow& f : kFileFormats) {
    if (!f.Available() || !keep(f)) continue;
    if (!out.empty()) out += ", ";
    out += f.name;
  }
  return out;
}

}  // namespace

// The span views a static table, so it and pointers to its rows stay valid for the whole run.
std::span<const FileFormatRow> FileFormats() { return kFileFormats; }

// Compares exactly, so the extension must come in lower case and without its dot, as Extension
// returns it. "tif" finds the tiff row, while "dcx" gives nullptr because that row is not
// writable.
const FileFormatRow* FormatOfExtension(const std::string& extension) {
  for (const FileFormatRow& f : kFileFormats) {
    if (!f.writable) continue;
    if (extension == f.extension) return &f;
    for (const char* other : f.otherExtensions) {
      // The null test must come first: comparing a std::string with a null pointer is undefined.
      if (other != nullptr && extension == other) return &f;
    }
  }
  return nullptr;
}

bool ReadsImage(std::span<const uint8_t> bytes) {
  imageio::FileFormat format;
  if (!imageio::DetectFormat(bytes, format)) return false;
  for (const FileFormatRow& f : kFileFormats) {
    // A row without an image format never equals a detected one, so PCX and DCX cannot match here.
    // A detected PDF finds its row and gives false.
    if (f.file == format) return f.readable;
  }
  return false;
}

const char* DefaultOutFormat() {
  return imageio::FormatAvailable(imageio::FileFormat::Png) ? "png" : "pnm";
}

std::string WritableFormatChoice() {
  std::string out;
  const FileFormatRow* last = nullptr;
  for (const FileFormatRow& f : kFileFormats) {
    if (!f.writable) continue;
    // Adds each name one row late, so that the last is still in hand for " or ". At pnm, out
    // becomes "png"; at pcx, "png, pnm, tiff, pdf"; the return adds " or pcx".
    if (last != nullptr) out += std::string(out.empty() ? "" : ", ") + last->name;
    last = &f;
  }
  // Relies on the table having at least one writable row; otherwise last would be null.
  return out + " or " + last->name;
}

// Takes format names only, not the other extensions: "tif" is unknown here. A known format whose
// library is absent is a runtime error, whereas an unknown or unwritable name is a usage error.
// The reference returned is to the static table.
const OutFormat& FindOutFormat(const std::string& name) {
  for (const FileFormatRow& f : kFileFormats) {
    if (f.writable && name == f.name) {
      if (!f.Available()) {
        throw std::runtime_error(fmt::format(
            "{}: this build of tavpcx cannot write it (it writes {})", name, BuildFormats()));
      }
      return f;
    }
  }
  throw UsageError(fmt::format("unknown format '{}' (this build writes {})", name, BuildFormats()));
}

std::string BuildFormats() {
  return Names([](const FileFormatRow& f) { return f.writable; });
}

void ListFormats() {
  fmt::print("Documents, as the driver offers them:\n");
  for (const doc::FormatChoice& f : doc::Formats()) {
    fmt::print("  {}  {}\n", f.name, f.pattern);
    for (const auto& s : f.subFormats) {
      std::string compressions;
      for (const std::string& c : s.compressions) {
        compressions += (compressions.empty() ? "" : ", ") + c;
      }
      fmt::print("    {}: {}\n", s.name, compressions);
    }
  }
  // The driver's table names one sub-format of DCX, but a DCX page holds
  // every layout whose colours fit its header.
  fmt::print("Pages a document holds (create --type):\n");
  fmt::print("  PCX: binary, gray, palette, rgb (and 2- and 4-bit pages of 16 colours)\n");
  fmt::print(
      "  DCX: binary, rgb, and 2- and 4-bit pages of up to 16 colours; no 8-bit gray or "
      "palette pages, whose 256 colours follow the data where a DCX page has no room\n");
  fmt::print("Image files of this build:\n");
  fmt::print("  extract writes: {}\n", BuildFormats());
  fmt::print("  create reads: {}\n", BuildInputs());
}

// Rewords one kind of error: a NotADocument whose cause ends in kOther, which would be misleading
// where image files are read too. Everything else keeps its own what().
std::string Explained(const std::exception& e) {
  static const std::string kOther = ", not a PCX or DCX document";
  const auto* error = dynamic_cast<const doc::Error*>(&e);
  if (error == nullptr || error->kind() != doc::ErrorKind::NotADocument ||
      error->cause().size() <= kOther.size() ||
      error->cause().compare(error->cause().size() - kOther.size(), kOther.size(), kOther) != 0) {
    return e.what();
  }
  std::string text;
  if (!error->document().empty()) text += error->document() + ": ";
  if (error->page() > 0) text += fmt::format("page {}: ", error->page());
  // With document "a.bin", no page and the cause "text, not a PCX or DCX document", the result
  // starts "a.bin: text; tavpcx reads " and goes on with this build's readable formats.
  text += error->cause().substr(0, error->cause().size() - kOther.size());
  return text + "; tavpcx reads " + BuildInputs();
}

std::string BuildInputs() {
  return Names([](const FileFormatRow& f) { return f.readable; });
}

}  // namespace tavpcx::tool
