// The extract command.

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
#include <span>
#include <stdexcept>
#include <tav/pcxcodec.hpp>
#include <tav/tavdoc.hpp>

#include "command_parts.h"
#include "files.h"
#include "ordered_work.h"
#include "page_list.h"
#include "type_choice.h"

namespace tavpcx::tool {

namespace {

struct PageJob {
  int32_t page;
  StoredPage stored;
  std::string name;  // of its own output file, when it has one
};

// A page that stores no resolution takes the one asked for, else the one
// the driver guesses from a fax width; else it stays unknown (72 dpi in PDF).
imageio::Raster WithResolution(imageio::Raster&& raster, Resolution dpi) {
  if (raster.xdpi > 0 && raster.ydpi > 0) return std::move(raster);
  const Resolution r =
      dpi.Known() ? dpi : FaxResolution(int32_t(raster.width), int32_t(raster.height));
  if (r.Known()) {
    raster.xdpi = r.x;
    raster.ydpi = r.y;
  }
  return std::move(raster);
}

// A bilevel page whose lines hold exactly its pixels' bytes, as fax pages
// do, goes to PBM in one pass: the coded data decoded straight into the
// file's bytes behind its header, inverted on the way when the page has set
// bits for white (PBM has them for black). The buffer is the worker's own,
// sized once for pages of one size. False for any other page, and for data
// that do not decode: those take the general way, which says what is wrong.
bool PbmOfBilevelPage(const StoredPage& page, std::vector<uint8_t>& out) {
  namespace codec = host::codec;
  const doc::PageInfo& i = page.info;
  if (i.samplesPerPixel != 1 || i.bitsPerSample != 1 || i.width < 1 || i.height < 1 ||
      i.bytesPerLine != codec::MinBytesPerLine(i.width, 1)) {
    return false;
  }
  if (const uint64_t limit = doc::MaxPixels();
      limit != 0 && uint64_t(i.width) * uint64_t(i.height) > limit) {
    return false;
  }
  const std::string header = fmt::format("P4\n{} {}\n", i.width, i.height);
  const size_t stride = size_t(i.bytesPerLine);
  out.resize(header.size() + stride * size_t(i.height));
  std::memcpy(out.data(), header.data(), header.size());
  const std::span<uint8_t> body(out.data() + header.size(), out.size() - header.size());
  const codec::PcxLayout layout{i.bytesPerLine, 1, i.height};
  // Photometric 0 has set bits for black already.
  const codec::CodecResult r = i.photometric == 0
                                   ? codec::DecodePcxRle(page.data, layout, body)
                                   : codec::DecodePcxRleInverted(page.data, layout, body);
  if (!r.ok()) return false;
  // Bits past the last pixel are zero, whatever the padding held.
  if (const int32_t rest = i.width % 8; rest != 0) {
    const auto last = uint8_t(0xFF << (8 - rest));
    for (size_t y = 1; y <= size_t(i.height); ++y) body[y * stride - 1] &= last;
  }
  return true;
}

}  // namespace

void Extract(const std::string& document, const std::string& pageText, const std::string& format,
             const std::string& patternText, Resolution dpi, const Common& common) {
  const OutFormat& f = FindOutFormat(format);
  const std::vector<PageRange> list = ParsePageList(pageText.empty() ? "1-" : pageText);
  const bool toStdout = patternText == "-";
  std::optional<NamePattern> given;
  if (!patternText.empty()) given.emplace(patternText);
  Document d = OpenInput(document);
  // Only a pattern the user gives is one; the default names sort in page
  // order.
  const std::string stem = Stem(document), extension = std::string(".") + f.extension;
  const NamePattern pattern =
      given          ? *given
      : f.onePerPage ? NamePattern::Numbered(stem + "-", DigitsOf(d.PageCount()), extension)
                     : NamePattern::Literal(stem + extension);
  std::vector<int32_t> pages;
  try {
    pages = ResolvePages(list, d.PageCount());
  } catch (const std::runtime_error& e) {
    Fail(d.name(), e.what());
  }
  if (f.onePerPage && pages.size() > 1) {
    if (toStdout) throw UsageError("-o - writes one file, and these pages make several");
    if (!pattern.HasNumber()) {
      throw UsageError("several pages need %d in the output pattern (-o page-%03d." +
                       std::string(f.extension) + ")");
    }
  }
  if (!toStdout) {
    std::vector<std::string> names;
    if (f.onePerPage) {
      for (const int32_t p : pages) names.push_back(pattern.Name(p));
    } else {
      names.push_back(pattern.Name(pages.empty() ? 1 : pages.front()));
    }
    RefuseOutputsAmongInputs(names, {document});
  }
  PendingOutputs outputs;
  std::vector<uint8_t> standardOutput;
  Progress progress("extract", pages.size(), common.quiet);
  size_t nextPage = 0;
  auto nextJob = [&]() -> std::optional<PageJob> {
    if (nextPage == pages.size()) return std::nullopt;
    const int32_t p = pages[nextPage++];
    return PageJob{p, d.Read(p), f.onePerPage && !toStdout ? pattern.Name(p) : std::string()};
  };
  const std::string shown = d.name();

  if (!f.file) {  // PCX: the stored bytes, through the driver
    while (std::optional<PageJob> job = nextJob()) {
      if (toStdout) {
        standardOutput = PcxFileBytes(job->stored, "standard output");
      } else {
        WritePcxFile(job->stored, outputs, pattern.Name(job->page));
      }
      progress.Step();
    }
  } else if (f.onePerPage) {
    // Each worker codes its page into a buffer of its own, kept from page to
    // page (no fresh, zero-filled memory a page), and writes the file itself:
    // only the driver's calls stay on this thread.
    const imageio::FileFormat file = *f.file;
    RunOrdered<PageJob, std::vector<uint8_t>>(
        common.jobs, nextJob,
        [&](PageJob&& job) {
          thread_local std::vector<uint8_t> coded;
          if (file == imageio::FileFormat::Pnm && PbmOfBilevelPage(job.stored, coded)) {
            job.stored = {};
            if (toStdout) return std::vector<uint8_t>(coded.begin(), coded.end());
            outputs.Write(job.name, coded);
            return std::vector<uint8_t>();
          }
          coded.clear();
          imageio::Raster raster =
              WithResolution(ToRaster(doc::Decode(job.stored, shown, job.page)), dpi);
          job.stored = {};
          try {
            imageio::WriteImage(raster, file, coded);
          } catch (const std::exception& x) {
            Fail(fmt::format("{}: page {}", shown, job.page), x.what());
          }
          if (toStdout) return std::vector<uint8_t>(coded.begin(), coded.end());
          outputs.Write(job.name, coded);
          return std::vector<uint8_t>();
        },
        [&](std::vector<uint8_t>&& bytes) {
          if (toStdout) standardOutput = std::move(bytes);
          progress.Step();
        },
        true);
  } else {  // one file of every page
    const std::string name = pattern.Name(pages.empty() ? 1 : pages.front());
    std::unique_ptr<imageio::PageWriter> writer;
    if (toStdout) {
      writer = std::make_unique<imageio::PageWriter>(*f.file, standardOutput);
    } else {
      try {
        writer = std::make_unique<imageio::PageWriter>(*f.file, outputs.OpenStream(name), name);
      } catch (const std::exception& e) {
        Fail(name, e.what());
      }
    }
    // The pages are coded on the workers; the writer only puts them in order.
    const imageio::FileFormat file = *f.file;
    try {
      RunOrdered<PageJob, imageio::EncodedPage>(
          common.jobs, nextJob,
          [&](PageJob&& job) {
            const imageio::Raster raster =
                WithResolution(ToRaster(doc::Decode(job.stored, shown, job.page)), dpi);
            job.stored = {};
            return imageio::EncodePage(raster, file);
          },
          [&](imageio::EncodedPage&& page) {
            writer->Add(std::move(page));
            progress.Step();
          },
          true);
      writer->Finish();
    } catch (const imageio::ImageError& e) {
      Fail(toStdout ? std::string("standard output") : name, e.what());
    }
  }
  if (toStdout) {
    WriteStandardOutput(standardOutput);
  } else {
    outputs.CommitAll();
  }
}

}  // namespace tavpcx::tool
