// The info command.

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

const char* KindName(DocKind kind) { return kind == DocKind::Dcx ? "DCX" : "PCX"; }

// TIFF's planar configuration 1 (samples together), or the driver's value for
// PCX planes stored one after another within each line.
std::string PlanarText(int32_t planar) {
  return planar == TAV_PLANAR_PCX_LINES ? fmt::format("planes by line ({})", planar)
                                        : fmt::format("planar {}", planar);
}

// Unknown only when neither axis is positive: 200 and 0 still print as "200 x 0 dpi", whereas the
// JSON output judges each axis by itself in DpiValue.
std::string ResolutionText(int32_t x, int32_t y) {
  return x <= 0 && y <= 0 ? std::string("resolution unknown") : fmt::format("{} x {} dpi", x, y);
}

const char* PhotometricName(int32_t p) {
  switch (p) {
    case 0: return "white-is-zero";
    case 1: return "black-is-zero";
    case 2: return "rgb";
    case 3: return "palette";
  }
  return "unknown";
}

// Photometric, except that a colour map that is the gray ramp of the depth
// makes a gray page, as Decode gives it.
std::string PageKindName(const doc::PageInfo& i) {
  const int32_t depth = i.Depth();
  // The depth range keeps the shifts small, and the size test keeps every index of the loop below
  // inside the map. At depth 4 the map needs at least 16 entries; further ones are not looked at.
  // Pages of depth 1 skip the test and keep their photometric name.
  if (depth >= 2 && depth <= 8 && i.colorMap.size() >= (size_t(1) << depth)) {
    const int32_t top = (1 << depth) - 1;
    bool ramp = true;
    for (int32_t v = 0; v <= top && ramp; ++v) {
      // Multiplied before dividing, so that the ramp ends at exactly 255: depth 2 has top 3 and
      // expects 0, 85, 170, 255. One entry that differs ends the loop, and the page keeps its
      // photometric name.
      const auto level = uint8_t(255 * v / top);
      ramp = i.colorMap[size_t(v)] == doc::Color{level, level, level};
    }
    if (ramp) return "gray";
  }
  return PhotometricName(i.photometric);
}

// A resolution that is not positive becomes null, so that a JSON reader cannot take 0 for a real
// value.
nlohmann::ordered_json DpiValue(int32_t dpi) {
  return dpi > 0 ? nlohmann::ordered_json(dpi) : nlohmann::ordered_json(nullptr);
}

// A failure's words without the document and page that the line names
// already.
std::string CauseOf(const std::exception& e, const std::string& document, int32_t page) {
  std::string text = Explained(e);
  // The order matters, as each prefix is tried once and only at the start of the text: "a.dcx:
  // page 3: bad data" loses "a.dcx: ", then "page 3: ", and leaves "bad data".
  for (const std::string& prefix : {document + ": ", fmt::format("page {}: ", page)}) {
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  }
  return text;
}

void Report(const std::string& document, int32_t page, const std::string& cause) {
  // Listing lines still buffered go out first, so that the error appears after them when both
  // streams share a terminal. Page 0 stands for the document as a whole.
  std::fflush(stdout);
  if (page > 0) {
    fmt::print(stderr, "tavpcx: {}: page {}: {}\n", document, page, cause);
  } else {
    fmt::print(stderr, "tavpcx: {}: {}\n", document, cause);
  }
}

}  // namespace

int Info(const std::vector<std::string>& documents, bool json) {
  // Made an array from the start, since a null value would be dumped as "null" if nothing were
  // added.
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  bool failed = false;
  // Like identify and tiffinfo: a document or page that fails is reported,
  // and the others are still listed.
  for (const std::string& name : documents) {
    const std::string shown = name == "-" ? "standard input" : name;
    // Declared outside the try block so that the document outlives it: d refers to it throughout
    // the page loop, and it is closed before the next name is opened.
    std::optional<Document> opened;
    try {
      opened.emplace(OpenInput(name));
    } catch (const std::exception& e) {
      failed = true;
      const std::string cause = CauseOf(e, shown, 0);
      Report(shown, 0, cause);
      all.push_back({{"document", shown}, {"error", cause}});
      continue;
    }
    const Document& d = *opened;
    // The ordered type writes keys in the order they are assigned here, so moving these lines
    // changes the output.
    nlohmann::ordered_json j;
    j["document"] = d.name();
    j["kind"] = KindName(d.kind());
    j["page_count"] = d.PageCount();
    nlohmann::ordered_json pages = nlohmann::ordered_json::array();
    if (!json) {
      fmt::print("{}: {}, {} page{}\n", d.name(), KindName(d.kind()), d.PageCount(),
                 d.PageCount() == 1 ? "" : "s");
    }
    for (int32_t p = 1; p <= d.PageCount(); ++p) {
      doc::PageInfo i;
      try {
        i = d.Info(p);
      } catch (const std::exception& e) {
        failed = true;
        const std::string cause = CauseOf(e, d.name(), p);
        Report(d.name(), p, cause);
        // The failed page keeps its place in the list, so that the array still has one entry for
        // each page counted in page_count.
        pages.push_back({{"page", p}, {"error", cause}});
        continue;
      }
      if (json) {
        nlohmann::ordered_json pj;
        pj["page"] = p;
        pj["width"] = i.width;
        pj["height"] = i.height;
        pj["bits_per_sample"] = i.bitsPerSample;
        pj["samples_per_pixel"] = i.samplesPerPixel;
        pj["photometric"] = PageKindName(i);
        pj["planar_config"] = i.planarConfig;
        pj["x_resolution"] = DpiValue(i.xResolution);
        pj["y_resolution"] = DpiValue(i.yResolution);
        pj["x_position"] = i.xPosition;
        pj["y_position"] = i.yPosition;
        pj["pcx_version"] = i.pcxVersion;
        pj["bytes_per_line"] = i.bytesPerLine;
        // Only pages of 2 to 8 bits show their colours through the map.
        if (i.Depth() > 1 && i.Depth() <= 8) pj["colors"] = size_t(1) << i.Depth();
        pj["stored_bytes"] = i.storedBytes;
        pages.push_back(std::move(pj));
      } else {
        fmt::print(
            "  page {}: {} x {}, {} bit{} x {}, {}, {}, {}, origin {},{}, version {}, {} bytes\n",
            p, i.width, i.height, i.bitsPerSample, i.bitsPerSample == 1 ? "" : "s",
            i.samplesPerPixel, PageKindName(i), PlanarText(i.planarConfig),
            ResolutionText(i.xResolution, i.yResolution), i.xPosition, i.yPosition, i.pcxVersion,
            i.storedBytes);
      }
    }
    if (json) {
      j["pages"] = std::move(pages);
      all.push_back(std::move(j));
    }
  }
  // JSON is printed once, after the last document, because the array must be complete; the text
  // form is printed page by page as it is read.
  if (json) fmt::print("{}\n", all.dump(2));
  // One failed page or document is enough for status 1, even though the rest was listed.
  return failed ? 1 : 0;
}

}  // namespace tavpcx::tool
