#include "commands.h"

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

#include "files.h"
#include "ordered_work.h"
#include "page_list.h"
#include "type_choice.h"

namespace tavpcx::tool {
namespace {

namespace fs = std::filesystem;
using doc::DocKind;
using doc::Document;
using doc::StoredPage;

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

DocKind KindOfName(const std::string& path) {
  return Extension(path) == "dcx" ? DocKind::Dcx : DocKind::Pcx;
}

// The kind of a new document: --kind, else the name's extension; standard
// output ("-") is DCX unless --kind says otherwise.
DocKind OutputKind(const std::string& output, const std::string& kindText) {
  std::optional<DocKind> asked;
  if (kindText == "pcx") asked = DocKind::Pcx;
  if (kindText == "dcx") asked = DocKind::Dcx;
  if (!kindText.empty() && !asked) {
    throw UsageError("unknown kind '" + kindText + "' (pcx or dcx)");
  }
  if (output == "-") return asked.value_or(DocKind::Dcx);
  const std::string ext = Extension(output);
  std::optional<DocKind> named;
  if (ext == "pcx") named = DocKind::Pcx;
  if (ext == "dcx") named = DocKind::Dcx;
  if (!asked && !named) {
    throw UsageError(output + ": name the output .pcx or .dcx, or give --kind pcx or --kind dcx");
  }
  if (asked && named && *asked != *named) {
    throw UsageError(output + ": the name says ." + ext + " and --kind " + kindText);
  }
  return asked ? *asked : *named;
}

const char* KindName(DocKind kind) { return kind == DocKind::Dcx ? "DCX" : "PCX"; }

// TIFF's planar configuration 1 (samples together), or the driver's value for
// PCX planes stored one after another within each line.
std::string PlanarText(int32_t planar) {
  return planar == TAV_PLANAR_PCX_LINES ? fmt::format("planes by line ({})", planar)
                                        : fmt::format("planar {}", planar);
}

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

// ---- Pages from input files -------------------------------------------------

// The most pages of a DCX document that the library creates (its directory's
// slots), checked before any page of the inputs is decoded.
constexpr int32_t kDcxPages = 1024;

// What the decoding work in flight may hold at once, over all jobs; a job
// waits for its share. With the pixel limit it keeps the tool well under
// 512 MiB on any input.
constexpr uint64_t kMemoryBudget = uint64_t(256) << 20;

[[noreturn]] void PixelLimit(const std::string& where, uint64_t width, uint64_t height,
                             uint64_t limit) {
  Fail(where, fmt::format("picture of {} x {} pixels is larger than the limit of {} pixels "
                          "(--max-pixels)",
                          width, height, limit));
}

// An image file read whole, and its pages as their headers list them.
struct InputFile {
  std::vector<uint8_t> bytes;
  std::optional<imageio::ImageFile> pages;
};

// One piece of input work: a page of an image file, or one page of a PCX or
// DCX document (read on the driver's thread).
struct InputUnit {
  std::string name;
  std::shared_ptr<const InputFile> file;
  size_t index = 0;  // the page of the file
  std::optional<StoredPage> stored;
  int32_t page = 0;  // the page, from 1, as messages name it
};

// The pages of the inputs in order, at most `most` of them: one more calls
// tooMany (which throws) before anything is decoded.
class InputReader {
 public:
  InputReader(const std::vector<std::string>& inputs, size_t most,
              const std::function<void()>& tooMany, const PageChoice& choice)
      : inputs_(inputs), most_(most), tooMany_(tooMany), choice_(choice) {}

  // Driver calls happen here, on the calling thread.
  std::optional<InputUnit> Next() {
    for (;;) {
      if (doc_ && page_ < doc_->PageCount()) {
        Admit();
        InputUnit u;
        u.name = doc_->name();
        u.page = ++page_;
        u.stored = doc_->Read(page_);
        return u;
      }
      doc_.reset();
      if (file_ && (index_ < file_->pages->PageCount() || file_->pages->More())) {
        Admit();
        InputUnit u;
        u.name = fileName_;
        u.file = file_;
        u.index = index_++;
        u.page = int32_t(u.index + 1);
        return u;
      }
      file_.reset();
      if (next_ == inputs_.size()) return std::nullopt;
      const std::string& name = inputs_[next_++];
      std::vector<uint8_t> bytes = ReadWholeFile(name);
      if (imageio::LooksLikeImage(bytes)) {
        fileName_ = name == "-" ? "standard input" : name;
        auto file = std::make_shared<InputFile>();
        file->bytes = std::move(bytes);
        NoteReadingLosses(file->bytes, choice_);
        try {
          // Listed only as far as the page limit allows, and one more.
          file->pages.emplace(file->bytes, most_ - std::min(most_, issued_) + 1);
        } catch (const imageio::PixelLimitError& e) {
          PixelLimit(fileName_, e.width, e.height, e.limit);
        } catch (const std::exception& e) {
          Fail(fileName_, e.what());
        }
        // A file with more pages than the document has room for is refused
        // before any of them is decoded.
        if (file->pages->PageCount() > most_ - std::min(most_, issued_)) tooMany_();
        file_ = std::move(file);
        index_ = 0;
        continue;
      }
      // Anything else is taken for a PCX or DCX document: the driver says
      // whether it is one.
      doc_.emplace(name == "-" ? Document::OpenBytes(bytes, "standard input")
                               : Document::Open(name));
      if (size_t(doc_->PageCount()) > most_ - std::min(most_, issued_)) tooMany_();
      page_ = 0;
    }
  }

 private:
  void Admit() {
    if (issued_ >= most_) tooMany_();
    ++issued_;
  }

  const std::vector<std::string>& inputs_;
  const size_t most_;
  const std::function<void()> tooMany_;
  const PageChoice& choice_;
  size_t next_ = 0, issued_ = 0;
  std::optional<Document> doc_;
  int32_t page_ = 0;
  std::shared_ptr<const InputFile> file_;
  std::string fileName_;
  size_t index_ = 0;
};

// Any thread: pixels decoded, converted to the type and coded, a band of rows
// at a time, once the budget has room for what the page needs.
StoredPage EncodeUnit(InputUnit&& u, const PageChoice& choice, DocKind target,
                      MemoryBudget& budget) {
  if (u.stored) {
    if (KeepsStored(*u.stored, choice, target)) {
      return std::move(*u.stored);  // copied as stored, without decoding
    }
    const std::string where = fmt::format("{}: page {}", u.name, u.page);
    const doc::PageInfo& i = u.stored->info;
    const uint64_t limit = doc::MaxPixels();
    if (limit != 0 && uint64_t(std::max(i.width, 0)) * uint64_t(std::max(i.height, 0)) > limit) {
      PixelLimit(where, uint64_t(i.width), uint64_t(i.height), limit);
    }
    // The library decodes the page's lines whole before the rows come.
    const uint64_t lines = uint64_t(std::max(i.bytesPerLine, 0)) *
                           uint64_t(std::max(i.samplesPerPixel, 1)) *
                           uint64_t(std::max(i.height, 0));
    imageio::Raster shape;
    shape.width = uint32_t(std::max(i.width, 0));
    MemoryBudget::Lease lease = budget.Take(lines + ConversionBytes(shape));
    doc::PageRows rows(std::move(*u.stored), u.name, u.page);
    try {
      const Conversion conversion = ConversionFor(choice, target);
      if (choice.type == PageType::Auto) return Recode(rows, conversion);
      StoredRows source(std::move(rows));
      return EncodeRows(source, conversion);
    } catch (const doc::Error& e) {
      Fail(where, e.cause());
    } catch (const std::exception& e) {
      Fail(where, e.what());
    }
  }
  const imageio::ImageFile& pages = *u.file->pages;
  // A file of one page is named alone; a page of many by its number.
  const std::string where =
      pages.PageCount() > 1 || pages.More() ? fmt::format("{}: page {}", u.name, u.page) : u.name;
  try {
    std::unique_ptr<imageio::PageReader> reader = pages.Open(u.index);
    MemoryBudget::Lease lease =
        budget.Take(reader->WorkingBytes() + ConversionBytes(reader->Shape()));
    ImageRows source(std::move(reader));
    return EncodeRows(source, ConversionFor(choice, target));
  } catch (const imageio::PixelLimitError& e) {
    PixelLimit(where, e.width, e.height, e.limit);
  } catch (const doc::Error& e) {
    Fail(where, e.cause());
  } catch (const std::exception& e) {
    Fail(where, e.what());
  }
}

// The coded pages of an in-place edit, kept until every one is ready: their
// data in a private temporary file (without a name, gone when closed) where
// the system gives one, so that memory does not grow with the pages; else in
// memory. Taken back in order.
class PageSpool {
 public:
  PageSpool() : file_(std::tmpfile()) {}
  ~PageSpool() {
    if (file_ != nullptr) std::fclose(file_);
  }
  PageSpool(const PageSpool&) = delete;
  PageSpool& operator=(const PageSpool&) = delete;

  void Add(StoredPage&& page) {
    if (file_ != nullptr) {
      if (std::fwrite(page.data.data(), 1, page.data.size(), file_) != page.data.size()) {
        throw std::runtime_error(
            fmt::format("cannot keep the new pages in a temporary file: {}", std::strerror(errno)));
      }
      sizes_.push_back(page.data.size());
      page.data.clear();
      page.data.shrink_to_fit();
    }
    pages_.push_back(std::move(page));
  }
  size_t Count() const { return pages_.size(); }
  // The next page, with its data.
  StoredPage Next() {
    StoredPage page = std::move(pages_[next_++]);
    if (file_ != nullptr) {
      if (next_ == 1 && std::fflush(file_) == 0) std::rewind(file_);
      page.data.resize(sizes_[next_ - 1]);
      if (std::fread(page.data.data(), 1, page.data.size(), file_) != page.data.size()) {
        throw std::runtime_error("cannot read the new pages back from their temporary file");
      }
    }
    return page;
  }

 private:
  std::FILE* file_;
  std::vector<StoredPage> pages_;  // without their data when they are in the file
  std::vector<size_t> sizes_;      // of the data in the file
  size_t next_ = 0;
};

// Every page of the inputs, in order, handed to sink on the calling thread,
// one page at a time; at most `most` of them (one more calls tooMany, which
// throws, before it is decoded).
void ForEachInputPage(const std::vector<std::string>& inputs, const PageChoice& choice,
                      DocKind target, const Common& common, size_t most,
                      const std::function<void()>& tooMany,
                      const std::function<void(StoredPage&&)>& sink) {
  InputReader reader(inputs, most, tooMany, choice);
  MemoryBudget budget(kMemoryBudget);
  RunOrdered<InputUnit, StoredPage>(
      common.jobs, [&] { return reader.Next(); },
      [&](InputUnit&& u) { return EncodeUnit(std::move(u), choice, target, budget); }, sink);
}

// ---- Editing ----------------------------------------------------------------

// How an edit reaches the document. The strategy decides where the work
// happens and what the commit does; commands only say what changes.
class Editor {
 public:
  virtual ~Editor() = default;
  virtual int32_t PageCount() const = 0;
  virtual DocKind Kind() const = 0;
  // before = PageCount() + 1 appends.
  virtual void Insert(int32_t before, const StoredPage& page) = 0;
  virtual void Replace(int32_t page, const StoredPage& replacement) = 0;
  virtual void Delete(int32_t first, int32_t last) = 0;
  virtual void Commit() = 0;
};

// Through the document library: by default the edits are committed as a new
// document renamed over the old one (appends alone in place); with in-place
// editing the driver compacts the document itself at close.
class DocumentEditor : public Editor {
 public:
  DocumentEditor(const std::string& path, Document::Access access)
      : doc_(Document::Open(path, access)) {
    RemoveLeftovers(fs::path(path).parent_path().string());
  }
  int32_t PageCount() const override { return doc_.PageCount(); }
  DocKind Kind() const override { return doc_.kind(); }
  void Insert(int32_t before, const StoredPage& page) override {
    Changing();
    if (before == doc_.PageCount() + 1) {
      doc_.Append(page);
    } else {
      doc_.Insert(before, page);
    }
  }
  void Replace(int32_t page, const StoredPage& replacement) override {
    Changing();
    doc_.Replace(page, replacement);
  }
  void Delete(int32_t first, int32_t last) override {
    Changing();
    doc_.Delete(first, last);
  }
  void Commit() override {
    doc_.Close();
    defer_.reset();
  }

 private:
  // From the first change until the document is closed (whole again), a
  // signal waits: an in-place edit stopped halfway would leave pages that the
  // document no longer lists.
  void Changing() {
    if (!defer_) defer_.emplace();
  }
  // Declared first, so that it ends after the document has closed.
  std::optional<DeferSignals> defer_;
  Document doc_;
};

std::unique_ptr<Editor> OpenEditor(const std::string& path, const Common& common) {
  if (path == "-") throw UsageError("standard input cannot be edited");
  return std::make_unique<DocumentEditor>(
      path, common.inPlace ? Document::Access::EditInPlace : Document::Access::Edit);
}

// ---- Output formats ---------------------------------------------------------

struct OutFormat {
  const char* name;
  const char* extension;
  std::optional<imageio::FileFormat> file;  // none: PCX, through the driver
  bool onePerPage;
};

const OutFormat kOutFormats[] = {
    {"png", "png", imageio::FileFormat::Png, true},
    {"pnm", "pnm", imageio::FileFormat::Pnm, true},
    {"tiff", "tiff", imageio::FileFormat::Tiff, false},
    {"pdf", "pdf", imageio::FileFormat::Pdf, false},
    {"pcx", "pcx", std::nullopt, true},
};

bool Available(const OutFormat& f) { return !f.file || imageio::FormatAvailable(*f.file); }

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

// A document made in memory, for standard output and for single pages.
std::string MemOutputName() {
  static unsigned counter = 0;
  return fmt::format("mem:tavpcx/output/{}", ++counter);
}

// The bytes of a document built in memory by build; shown names it in
// errors.
std::vector<uint8_t> BuildInMemory(DocKind kind, const std::string& shown,
                                   const std::function<void(Document&)>& build) {
  const std::string name = MemOutputName();
  try {
    Document out = Document::Create(name, kind, shown);
    build(out);
    out.Close();
    return doc::TakeMemStream(name);
  } catch (const doc::Error&) {
    try {
      doc::TakeMemStream(name);
    } catch (const doc::Error&) {
    }
    throw;
  }
}

// One page as a standalone PCX file, its bytes copied through the driver.
std::vector<uint8_t> PcxFileBytes(const StoredPage& page, const std::string& shown) {
  return BuildInMemory(DocKind::Pcx, shown, [&](Document& out) { out.Append(page); });
}

void WritePcxFile(const StoredPage& page, PendingOutputs& outputs, const std::string& name) {
  outputs.Write(name, PcxFileBytes(page, name));
}

// A new document for the output final (not standard output), in its
// temporary file, which the library makes exclusively.
Document CreateOutput(PendingOutputs& outputs, const std::string& final, DocKind kind,
                      std::string& temporary) {
  for (int attempt = 0;; ++attempt) {
    temporary = outputs.NameFor(final);
    try {
      Document out = Document::CreateNew(temporary, kind, final);
      outputs.Adopt(final);
      return out;
    } catch (const doc::Error&) {
      outputs.Drop(final);
      // Someone else's file under the name: another name, never that file.
      std::error_code ec;
      const bool taken = fs::symlink_status(temporary, ec).type() != fs::file_type::not_found;
      if (!taken || ec || attempt == 100) throw;
    }
  }
}

Document OpenInput(const std::string& name) {
  return name == "-" ? Document::OpenBytes(ReadWholeFile("-"), "standard input")
                     : Document::Open(name);
}

struct PageJob {
  int32_t page;
  StoredPage stored;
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

}  // namespace

std::string BuildFormats() {
  std::string out;
  for (const OutFormat& f : kOutFormats) {
    if (!Available(f)) continue;
    if (!out.empty()) out += ", ";
    out += f.name;
  }
  return out;
}

// ---- info -------------------------------------------------------------------

namespace {

// Photometric, except that a colour map that is the gray ramp of the depth
// makes a gray page, as Decode gives it.
std::string PageKindName(const doc::PageInfo& i) {
  const int32_t depth = i.Depth();
  if (depth >= 2 && depth <= 8 && i.colorMap.size() >= (size_t(1) << depth)) {
    const int32_t top = (1 << depth) - 1;
    bool ramp = true;
    for (int32_t v = 0; v <= top && ramp; ++v) {
      const auto level = uint8_t(255 * v / top);
      ramp = i.colorMap[size_t(v)] == doc::Color{level, level, level};
    }
    if (ramp) return "gray";
  }
  return PhotometricName(i.photometric);
}

nlohmann::ordered_json DpiValue(int32_t dpi) {
  return dpi > 0 ? nlohmann::ordered_json(dpi) : nlohmann::ordered_json(nullptr);
}

// A failure's words without the document and page that the line names
// already.
std::string CauseOf(const std::exception& e, const std::string& document, int32_t page) {
  std::string text = Explained(e);
  for (const std::string& prefix : {document + ": ", fmt::format("page {}: ", page)}) {
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  }
  return text;
}

void Report(const std::string& document, int32_t page, const std::string& cause) {
  std::fflush(stdout);
  if (page > 0) {
    fmt::print(stderr, "tavpcx: {}: page {}: {}\n", document, page, cause);
  } else {
    fmt::print(stderr, "tavpcx: {}: {}\n", document, cause);
  }
}

}  // namespace

int Info(const std::vector<std::string>& documents, bool json) {
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  bool failed = false;
  // Like identify and tiffinfo: a document or page that fails is reported,
  // and the others are still listed.
  for (const std::string& name : documents) {
    const std::string shown = name == "-" ? "standard input" : name;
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
  if (json) fmt::print("{}\n", all.dump(2));
  return failed ? 1 : 0;
}

// ---- extract ----------------------------------------------------------------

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
    return PageJob{p, d.Read(p)};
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
    struct Encoded {
      int32_t page;
      std::vector<uint8_t> bytes;
    };
    const imageio::FileFormat file = *f.file;
    RunOrdered<PageJob, Encoded>(
        common.jobs, nextJob,
        [&](PageJob&& job) {
          Encoded e{job.page, {}};
          imageio::Raster raster =
              WithResolution(ToRaster(doc::Decode(job.stored, shown, job.page)), dpi);
          job.stored = {};
          try {
            imageio::WriteImage(raster, file, e.bytes);
          } catch (const std::exception& x) {
            Fail(fmt::format("{}: page {}", shown, job.page), x.what());
          }
          return e;
        },
        [&](Encoded&& e) {
          if (toStdout) {
            standardOutput = std::move(e.bytes);
          } else {
            outputs.Write(pattern.Name(e.page), e.bytes);
          }
          progress.Step();
        });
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
    int32_t lastPage = 0;
    try {
      RunOrdered<PageJob, std::pair<int32_t, imageio::Raster>>(
          common.jobs, nextJob,
          [&](PageJob&& job) {
            return std::make_pair(
                job.page, WithResolution(ToRaster(doc::Decode(job.stored, shown, job.page)), dpi));
          },
          [&](std::pair<int32_t, imageio::Raster>&& r) {
            lastPage = r.first;
            writer->Add(r.second);
            progress.Step();
          });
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

// ---- create, append, insert, replace, delete --------------------------------

void Create(const std::string& output, const std::string& kindText,
            const std::vector<std::string>& inputs, const PageChoice& choice,
            const Common& common) {
  const DocKind kind = OutputKind(output, kindText);
  const bool toStdout = output == "-";
  const std::string shown = toStdout ? "standard output" : output;
  RefuseOutputsAmongInputs({output}, inputs);
  PendingOutputs outputs;
  std::string target = toStdout ? MemOutputName() : std::string();
  std::optional<Document> out;
  if (toStdout) {
    out.emplace(Document::Create(target, kind, shown));
  } else {
    out.emplace(CreateOutput(outputs, output, kind, target));
  }
  int32_t count = 0;
  const auto tooMany = [&] {
    Fail(shown, kind == DocKind::Pcx
                    ? std::string(toStdout ? "a PCX file holds one page, and the inputs have more: "
                                             "--kind dcx"
                                           : "a PCX file holds one page, and the inputs have more: "
                                             "name the output .dcx")
                    : fmt::format("a DCX document holds at most {} pages, and the inputs have "
                                  "more",
                                  kDcxPages));
  };
  ForEachInputPage(inputs, choice, kind, common, kind == DocKind::Pcx ? 1 : kDcxPages, tooMany,
                   [&](StoredPage&& page) {
                     ++count;
                     out->Append(page);
                   });
  if (count == 0) Fail(shown, "the inputs hold no page");
  out->Close();
  // The library lets go of the file only with the object (Windows renames no
  // open file).
  out.reset();
  if (toStdout) {
    WriteStandardOutput(doc::TakeMemStream(target));
  } else {
    outputs.CommitAll();
  }
}

void InsertPages(const std::string& document, int32_t before,
                 const std::vector<std::string>& inputs, const PageChoice& choice,
                 const Common& common) {
  RefuseOutputsAmongInputs({document}, inputs);
  std::unique_ptr<Editor> editor = OpenEditor(document, common);
  const int32_t count = editor->PageCount();
  if (before == 0) before = count + 1;
  if (before > count + 1) {
    throw doc::Error(0, document, before,
                     fmt::format("cannot insert there (the document has {} page{})", count,
                                 count == 1 ? "" : "s"));
  }
  if (editor->Kind() == DocKind::Pcx) {
    throw doc::Error(0, document, 0, "a PCX document holds one page; a DCX document holds more");
  }
  const auto tooMany = [&] {
    Fail(document, fmt::format("a DCX document holds at most {} pages: it has {}, and the inputs "
                               "add more",
                               kDcxPages, count));
  };
  const size_t room = size_t(std::max(0, kDcxPages - count));
  int32_t at = before;
  if (!common.inPlace) {
    // The edits stay in the library until the commit, so that a failed input
    // leaves the document as it was: the pages go in as they come.
    ForEachInputPage(inputs, choice, editor->Kind(), common, room, tooMany,
                     [&](StoredPage&& page) { editor->Insert(at++, page); });
  } else {
    // In place, the document changes with every page: each one is ready first.
    PageSpool pages;
    ForEachInputPage(inputs, choice, editor->Kind(), common, room, tooMany,
                     [&](StoredPage&& page) { pages.Add(std::move(page)); });
    for (size_t i = 0; i < pages.Count(); ++i) editor->Insert(at++, pages.Next());
  }
  editor->Commit();
}

void ReplacePage(const std::string& document, int32_t page, const std::string& input,
                 const PageChoice& choice, const Common& common) {
  RefuseOutputsAmongInputs({document}, {input});
  std::unique_ptr<Editor> editor = OpenEditor(document, common);
  if (page < 1 || page > editor->PageCount()) {
    throw doc::Error(0, document, page,
                     fmt::format("no such page (the document has {} page{})", editor->PageCount(),
                                 editor->PageCount() == 1 ? "" : "s"));
  }
  std::optional<StoredPage> replacement;
  const auto tooMany = [&] {
    Fail(input, "holds more than one page; a page is replaced by exactly one");
  };
  ForEachInputPage({input}, choice, editor->Kind(), common, 1, tooMany,
                   [&](StoredPage&& p) { replacement = std::move(p); });
  if (!replacement) Fail(input, "holds no page; a page is replaced by exactly one");
  editor->Replace(page, *replacement);
  editor->Commit();
}

void DeletePages(const std::string& document, const std::string& pageText, const Common& common) {
  const std::vector<PageRange> list = ParsePageList(pageText);
  std::unique_ptr<Editor> editor = OpenEditor(document, common);
  std::vector<int32_t> pages;
  try {
    pages = ResolvePages(list, editor->PageCount());
  } catch (const std::runtime_error& e) {
    Fail(document, e.what());
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  if (int32_t(pages.size()) >= editor->PageCount()) {
    Fail(document, "cannot delete every page: a document keeps at least one");
  }
  // Runs of pages from the last one back, so that the numbers still hold.
  for (size_t end = pages.size(); end > 0;) {
    size_t start = end - 1;
    while (start > 0 && pages[start - 1] + 1 == pages[start]) --start;
    editor->Delete(pages[start], pages[end - 1]);
    end = start;
  }
  editor->Commit();
}

// ---- merge and split --------------------------------------------------------

void Merge(const std::string& output, const std::vector<std::string>& documents,
           const Common& common) {
  const bool toStdout = output == "-";
  if (!toStdout && KindOfName(output) != DocKind::Dcx)
    throw UsageError("merge writes a DCX document: " + output);
  const std::string shown = toStdout ? "standard output" : output;
  RefuseOutputsAmongInputs({output}, documents);
  PendingOutputs outputs;
  std::string temporary = toStdout ? MemOutputName() : std::string();
  Document out = toStdout ? Document::Create(temporary, DocKind::Dcx, shown)
                          : CreateOutput(outputs, output, DocKind::Dcx, temporary);
  Progress progress("merge", documents.size(), common.quiet);
  for (const std::string& name : documents) {
    Document in = OpenInput(name);
    for (int32_t p = 1; p <= in.PageCount(); ++p) {
      const StoredPage page = in.Read(p);
      try {
        out.Append(page);
      } catch (const doc::Error& e) {
        if (e.document() != shown) throw;
        throw doc::Error(e.kind(), e.code(), in.name(), p,
                         e.code() == 0 ? e.cause() : e.cause() + " (writing " + shown + ")");
      }
    }
    progress.Step();
  }
  out.Close();
  Document closed = std::move(out);  // lets go of the file, as above
  if (toStdout) {
    WriteStandardOutput(doc::TakeMemStream(temporary));
  } else {
    outputs.CommitAll();
  }
}

void Split(const std::string& document, const std::string& patternText, const Common& common) {
  Document d = OpenInput(document);
  const NamePattern pattern =
      patternText.empty()
          ? NamePattern::Numbered(Stem(document) + "-", DigitsOf(d.PageCount()), ".pcx")
          : NamePattern(patternText);
  if (patternText == "-") {
    if (d.PageCount() > 1) throw UsageError("-o - writes one file, and these pages make several");
    WriteStandardOutput(PcxFileBytes(d.Read(1), "standard output"));
    return;
  }
  if (d.PageCount() > 1 && !pattern.HasNumber()) {
    throw UsageError("several pages need %d in the output pattern (-o page-%03d.pcx)");
  }
  std::vector<std::string> names;
  for (int32_t p = 1; p <= d.PageCount(); ++p) names.push_back(pattern.Name(p));
  RefuseOutputsAmongInputs(names, {document});
  PendingOutputs outputs;
  Progress progress("split", size_t(d.PageCount()), common.quiet);
  for (int32_t p = 1; p <= d.PageCount(); ++p) {
    WritePcxFile(d.Read(p), outputs, names[size_t(p - 1)]);
    progress.Step();
  }
  outputs.CommitAll();
}

// ---- formats ----------------------------------------------------------------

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
