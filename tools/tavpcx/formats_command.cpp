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
#include "ordered_work.h"
#include "page_list.h"
#include "type_choice.h"

namespace tavpcx::tool {

namespace {

const OutFormat kOutFormats[] = {
    {"png", "png", imageio::FileFormat::Png, true},
    {"pnm", "pnm", imageio::FileFormat::Pnm, true},
    {"tiff", "tiff", imageio::FileFormat::Tiff, false},
    {"pdf", "pdf", imageio::FileFormat::Pdf, false},
    {"pcx", "pcx", std::nullopt, true},
};

bool Available(const OutFormat& f) { return !f.file || imageio::FormatAvailable(*f.file); }

}  // namespace

const OutFormat& FindOutFormat(const std::string& name) {
  for (const OutFormat& f : kOutFormats) {
    if (name == f.name) {
      if (!Available(f)) {
        throw std::runtime_error(fmt::format(
            "{}: this build of tavpcx cannot write it (it writes {})", name, BuildFormats()));
      }
      return f;
    }
  }
  throw UsageError(fmt::format("unknown format '{}' (this build writes {})", name, BuildFormats()));
}

std::string BuildFormats() {
  std::string out;
  for (const OutFormat& f : kOutFormats) {
    if (!Available(f)) continue;
    if (!out.empty()) out += ", ";
    out += f.name;
  }
  return out;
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
  text += error->cause().substr(0, error->cause().size() - kOther.size());
  return text + "; tavpcx reads " + BuildInputs();
}

std::string BuildInputs() {
  std::string reads;
  for (const auto& [name, file] :
       {std::pair{"png", imageio::FileFormat::Png}, std::pair{"pnm", imageio::FileFormat::Pnm},
        std::pair{"tiff", imageio::FileFormat::Tiff}}) {
    if (imageio::FormatAvailable(file)) reads += std::string(name) + ", ";
  }
  return reads + "pcx, dcx";
}

}  // namespace tavpcx::tool
