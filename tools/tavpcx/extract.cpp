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
  // Its information and stored data; beyond kHeldCodedBytes in a temporary
  // file, so that a large page is never held whole.
  CodedPage stored;
  std::string name;  // of its own output file, when it has one
  // Too large to decode whole: it goes by rows.
  bool ByRows() const;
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

// Pages whose picture takes more than this decoded are written from their
// rows, a band at a time, instead of being decoded whole.
constexpr uint64_t kWholePictureBytes = uint64_t(16) << 20;

// Bytes of the page's decoded raster (2- and 4-bit gray take a byte a pixel).
uint64_t PictureBytes(const doc::PageInfo& i) {
  const uint64_t w = uint64_t(std::max(i.width, 0)), h = uint64_t(std::max(i.height, 0));
  if (i.Depth() == 1) return (w + 7) / 8 * h;
  return w * h * (i.samplesPerPixel == 3 ? 3 : 1);
}

bool PageJob::ByRows() const {
  return !stored.Whole() || PictureBytes(stored.page.info) > kWholePictureBytes;
}

// What writing a page from its rows holds: a band in the reader's and in the
// writer's hands, and the coder's state.
constexpr uint64_t kRowsWorkBytes = uint64_t(12) << 20;

// The rows of a stored page, with the resolution it is shown at.
class ShownRows final : public imageio::RowSource {
 public:
  ShownRows(doc::PageRows&& rows, Resolution dpi)
      : rows_(std::move(rows)), shape_(WithResolution(imageio::Raster(rows_.Shape()), dpi)) {}
  const imageio::Raster& Shape() const override { return shape_; }
  uint32_t Read(uint8_t* out, uint32_t rows) override { return rows_.Read(out, rows); }

 private:
  StoredRows rows_;
  imageio::Raster shape_;
};

// A page of a file of many pages on its way to the writer: coded on a worker,
// or (a large picture) its rows, which the writer codes as it takes them.
struct PageOut {
  std::optional<imageio::EncodedPage> coded;
  std::unique_ptr<ShownRows> rows;
  uint64_t held = 0;
};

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
  // Standard output's bytes when they are written by rows or make a file of
  // many pages: in a private file, not in memory.
  std::optional<StandardOutputFile> standardFile;
  std::string standardCopy;  // or a document made for it
  Progress progress("extract", pages.size(), common.quiet);
  size_t nextPage = 0;
  auto nextJob = [&]() -> std::optional<PageJob> {
    if (nextPage == pages.size()) return std::nullopt;
    const int32_t p = pages[nextPage++];
    PageJob job{p, {}, f.onePerPage && !toStdout ? pattern.Name(p) : std::string()};
    job.stored.page.info =
        d.ReadPieces(p, [&](std::span<const uint8_t> piece) { job.stored.Append(piece); });
    job.stored.page.from = d.kind();
    return job;
  };
  const std::string shown = d.name();
  const auto rowsOf = [&](PageJob& job) {
    const doc::PageInfo info = job.stored.page.info;
    const DocKind from = job.stored.page.from;
    auto data = std::make_shared<const CodedPage>(std::move(job.stored));
    return std::make_unique<ShownRows>(doc::PageRows(info, from, std::move(data), shown, job.page),
                                       dpi);
  };
  const auto wholeRaster = [&](PageJob& job) {
    imageio::Raster raster =
        WithResolution(ToRaster(doc::Decode(job.stored.page, shown, job.page)), dpi);
    job.stored = {};
    return raster;
  };

  if (!f.file) {  // PCX: the stored bytes, through the driver
    while (std::optional<PageJob> job = nextJob()) {
      if (!toStdout) {
        WritePcxFile(job->stored, outputs, pattern.Name(job->page));
      } else if (job->stored.Whole()) {
        standardOutput = PcxFileBytes(job->stored.page, "standard output");
      } else {
        // Too large to build in memory.
        Document out = CreateStandardOutput(outputs, DocKind::Pcx, standardCopy);
        job->stored.AppendTo(out);
        out.Close();
      }
      progress.Step();
    }
  } else if (f.onePerPage) {
    // Each worker codes its page into a buffer of its own, kept from page to
    // page (no fresh, zero-filled memory a page), and writes the file itself:
    // only the driver's calls stay on this thread. A large picture goes from
    // its rows straight into its file.
    const imageio::FileFormat file = *f.file;
    OrderedRun<PageJob, std::vector<uint8_t>>::Steps steps;
    steps.next = [&](Pump&) { return nextJob(); };
    steps.work = [&](PageJob&& job, Room& room) {
      thread_local std::vector<uint8_t> coded;
      if (job.ByRows()) {
        room.Take(kRowsWorkBytes);
        std::unique_ptr<ShownRows> rows = rowsOf(job);
        const std::string& where = toStdout ? std::string("standard output") : job.name;
        // Standard output takes one page of these formats: this is its only
        // worker, and the file is read once the work is done.
        if (toStdout) standardFile.emplace();
        try {
          imageio::PageWriter writer(
              file, toStdout ? standardFile->Stream() : outputs.OpenStream(job.name), where);
          writer.Add(*rows);
          writer.Finish();
        } catch (const imageio::ImageError& x) {
          Fail(where, x.what());
        }
        return std::vector<uint8_t>();
      }
      // The picture, and its file, which may be as large.
      room.Take(2 * PictureBytes(job.stored.page.info));
      if (file == imageio::FileFormat::Pnm && PbmOfBilevelPage(job.stored.page, coded)) {
        job.stored = {};
        if (toStdout) return std::vector<uint8_t>(coded.begin(), coded.end());
        outputs.Write(job.name, coded);
        return std::vector<uint8_t>();
      }
      coded.clear();
      imageio::Raster raster = wholeRaster(job);
      try {
        imageio::WriteImage(raster, file, coded);
      } catch (const std::exception& x) {
        Fail(fmt::format("{}: page {}", shown, job.page), x.what());
      }
      if (toStdout) return std::vector<uint8_t>(coded.begin(), coded.end());
      outputs.Write(job.name, coded);
      return std::vector<uint8_t>();
    };
    steps.sink = [&](std::vector<uint8_t>&& bytes) {
      if (toStdout && !standardFile) standardOutput = std::move(bytes);
      progress.Step();
    };
    steps.charge = [](const PageJob& job) { return job.stored.HeldBytes(); };
    steps.resultBytes = [](const std::vector<uint8_t>& bytes) { return uint64_t(bytes.size()); };
    OrderedRun<PageJob, std::vector<uint8_t>>(common.jobs, kMemoryBudget, std::move(steps), true)
        .Run();
  } else {  // one file of every page
    const std::string name =
        toStdout ? std::string("standard output") : pattern.Name(pages.empty() ? 1 : pages.front());
    std::unique_ptr<imageio::PageWriter> writer;
    try {
      if (toStdout) {
        standardFile.emplace();
        writer = std::make_unique<imageio::PageWriter>(*f.file, standardFile->Stream(), name);
      } else {
        writer = std::make_unique<imageio::PageWriter>(*f.file, outputs.OpenStream(name), name);
      }
    } catch (const std::exception& e) {
      Fail(name, e.what());
    }
    // The pages are coded on the workers; the writer only puts them in order,
    // and codes a large picture itself from its rows as it takes them.
    const imageio::FileFormat file = *f.file;
    OrderedRun<PageJob, PageOut>::Steps steps;
    steps.next = [&](Pump&) { return nextJob(); };
    steps.work = [&](PageJob&& job, Room& room) {
      PageOut out;
      if (job.ByRows()) {
        out.held = job.stored.HeldBytes() + kRowsWorkBytes;
        out.rows = rowsOf(job);
        return out;
      }
      room.Take(2 * PictureBytes(job.stored.page.info));
      out.coded = imageio::EncodePage(wholeRaster(job), file);
      out.held = out.coded->bytes.size();
      return out;
    };
    steps.sink = [&](PageOut&& page) {
      if (page.rows) {
        writer->Add(*page.rows);
      } else {
        writer->Add(std::move(*page.coded));
      }
      progress.Step();
    };
    steps.charge = [](const PageJob& job) { return job.stored.HeldBytes(); };
    steps.resultBytes = [](const PageOut& page) { return page.held; };
    try {
      OrderedRun<PageJob, PageOut>(common.jobs, kMemoryBudget, std::move(steps), true).Run();
      writer->Finish();
    } catch (const imageio::ImageError& e) {
      Fail(name, e.what());
    }
  }
  if (standardFile) {
    standardFile->CopyOut();
  } else if (!standardCopy.empty()) {
    CopyToStandardOutput(standardCopy);
  } else if (toStdout) {
    WriteStandardOutput(standardOutput);
  } else {
    outputs.CommitAll();
  }
}

}  // namespace tavpcx::tool
