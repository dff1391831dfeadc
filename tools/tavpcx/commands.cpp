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

namespace tavpcx::tool {
namespace {

namespace fs = std::filesystem;
using doc::DocKind;
using doc::Document;
using doc::StoredPage;

// An error of the library, told about the name the user gave instead of the
// temporary one the work went to.
[[noreturn]] void Rethrow(const doc::Error& e, const std::string& shown) {
  throw doc::Error(e.code(), shown, e.page(), e.cause());
}

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

DocKind KindOfName(const std::string& path) {
  return Extension(path) == "dcx" ? DocKind::Dcx : DocKind::Pcx;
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
              const std::function<void()>& tooMany)
      : inputs_(inputs), most_(most), tooMany_(tooMany) {}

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
  size_t next_ = 0, issued_ = 0;
  std::optional<Document> doc_;
  int32_t page_ = 0;
  std::shared_ptr<const InputFile> file_;
  std::string fileName_;
  size_t index_ = 0;
};

// Any thread: pixels decoded, converted to the type and coded, a band of rows
// at a time, once the budget has room for what the page needs.
StoredPage EncodeUnit(InputUnit&& u, PageType type, int32_t dpi, MemoryBudget& budget) {
  if (u.stored) {
    if (type == PageType::Auto && dpi <= 0) {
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
      if (type == PageType::Auto) return Recode(rows, dpi);
      StoredRows source(std::move(rows));
      return EncodeRows(source, type, dpi);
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
    return EncodeRows(source, type, dpi);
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
void ForEachInputPage(const std::vector<std::string>& inputs, PageType type, int32_t dpi,
                      const Common& common, size_t most, const std::function<void()>& tooMany,
                      const std::function<void(StoredPage&&)>& sink) {
  InputReader reader(inputs, most, tooMany);
  MemoryBudget budget(kMemoryBudget);
  RunOrdered<InputUnit, StoredPage>(
      common.jobs, [&] { return reader.Next(); },
      [&](InputUnit&& u) { return EncodeUnit(std::move(u), type, dpi, budget); }, sink);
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
      : doc_(Document::Open(path, access)) {}
  int32_t PageCount() const override { return doc_.PageCount(); }
  DocKind Kind() const override { return doc_.kind(); }
  void Insert(int32_t before, const StoredPage& page) override {
    if (before == doc_.PageCount() + 1) {
      doc_.Append(page);
    } else {
      doc_.Insert(before, page);
    }
  }
  void Replace(int32_t page, const StoredPage& replacement) override {
    doc_.Replace(page, replacement);
  }
  void Delete(int32_t first, int32_t last) override { doc_.Delete(first, last); }
  void Commit() override { doc_.Close(); }

 private:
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

// One page as a standalone PCX file, its bytes copied through the driver.
void WritePcxFile(const StoredPage& page, const std::string& temporary, const std::string& shown) {
  try {
    Document out = Document::Create(temporary, DocKind::Pcx);
    out.Append(page);
    out.Close();
  } catch (const doc::Error& e) {
    Rethrow(e, shown);
  }
}

std::vector<uint8_t> PcxFileBytes(const StoredPage& page) {
  PendingOutputs scratch;
  const std::string name = (fs::temp_directory_path() / "tavpcx-stdout.pcx").string();
  const std::string temporary = scratch.Reserve(name);
  WritePcxFile(page, temporary, "standard output");
  return ReadWholeFile(temporary);
}

Document OpenInput(const std::string& name) {
  return name == "-" ? Document::OpenBytes(ReadWholeFile("-"), "standard input")
                     : Document::Open(name);
}

struct PageJob {
  int32_t page;
  StoredPage stored;
};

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

void Info(const std::vector<std::string>& documents, bool json) {
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const std::string& name : documents) {
    Document d = OpenInput(name);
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
      const doc::PageInfo i = d.Info(p);
      if (json) {
        nlohmann::ordered_json pj;
        pj["page"] = p;
        pj["width"] = i.width;
        pj["height"] = i.height;
        pj["bits_per_sample"] = i.bitsPerSample;
        pj["samples_per_pixel"] = i.samplesPerPixel;
        pj["photometric"] = PhotometricName(i.photometric);
        pj["planar_config"] = i.planarConfig;
        pj["x_resolution"] = i.xResolution;
        pj["y_resolution"] = i.yResolution;
        pj["x_position"] = i.xPosition;
        pj["y_position"] = i.yPosition;
        pj["pcx_version"] = i.pcxVersion;
        pj["bytes_per_line"] = i.bytesPerLine;
        pj["colors"] = i.colorMap.size();
        pj["stored_bytes"] = i.storedBytes;
        pages.push_back(std::move(pj));
      } else {
        fmt::print(
            "  page {}: {} x {}, {} bit{} x {}, {}, {}, {}, origin {},{}, version {}, {} bytes\n",
            p, i.width, i.height, i.bitsPerSample, i.bitsPerSample == 1 ? "" : "s",
            i.samplesPerPixel, PhotometricName(i.photometric), PlanarText(i.planarConfig),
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
}

// ---- extract ----------------------------------------------------------------

void Extract(const std::string& document, const std::string& pageText, const std::string& format,
             const std::string& patternText, const Common& common) {
  const OutFormat& f = FindOutFormat(format);
  const std::vector<PageRange> list = ParsePageList(pageText.empty() ? "1-" : pageText);
  const bool toStdout = patternText == "-";
  const std::string stem = Stem(document);
  const NamePattern pattern(
      patternText.empty() ? (f.onePerPage ? stem + "-%d." + f.extension : stem + "." + f.extension)
                          : patternText);
  Document d = OpenInput(document);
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
        standardOutput = PcxFileBytes(job->stored);
      } else {
        const std::string name = pattern.Name(job->page);
        WritePcxFile(job->stored, outputs.Reserve(name), name);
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
          imageio::Raster raster = ToRaster(doc::Decode(job.stored, shown, job.page));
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
      const std::string temporary = outputs.Reserve(name);
      try {
        writer = std::make_unique<imageio::PageWriter>(*f.file, temporary);
      } catch (const std::exception& e) {
        Fail(name, e.what());
      }
    }
    int32_t lastPage = 0;
    try {
      RunOrdered<PageJob, std::pair<int32_t, imageio::Raster>>(
          common.jobs, nextJob,
          [&](PageJob&& job) {
            return std::make_pair(job.page, ToRaster(doc::Decode(job.stored, shown, job.page)));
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

void Create(const std::string& output, const std::vector<std::string>& inputs, PageType type,
            int32_t dpi, const Common& common) {
  const DocKind kind = KindOfName(output);
  PendingOutputs outputs;
  const std::string temporary = outputs.Reserve(output);
  std::optional<Document> out;
  try {
    out.emplace(Document::Create(temporary, kind));
  } catch (const doc::Error& e) {
    Rethrow(e, output);
  }
  int32_t count = 0;
  const auto tooMany = [&] {
    Fail(output, kind == DocKind::Pcx
                     ? std::string("a PCX file holds one page, and the inputs have more: name "
                                   "the output .dcx")
                     : fmt::format("a DCX document holds at most {} pages, and the inputs have "
                                   "more",
                                   kDcxPages));
  };
  ForEachInputPage(inputs, type, dpi, common, kind == DocKind::Pcx ? 1 : kDcxPages, tooMany,
                   [&](StoredPage&& page) {
                     ++count;
                     try {
                       out->Append(page);
                     } catch (const doc::Error& e) {
                       Rethrow(e, output);
                     }
                   });
  if (count == 0) Fail(output, "the inputs hold no page");
  try {
    out->Close();
  } catch (const doc::Error& e) {
    Rethrow(e, output);
  }
  outputs.CommitAll();
}

void InsertPages(const std::string& document, int32_t before,
                 const std::vector<std::string>& inputs, PageType type, int32_t dpi,
                 const Common& common) {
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
    ForEachInputPage(inputs, type, dpi, common, room, tooMany,
                     [&](StoredPage&& page) { editor->Insert(at++, page); });
  } else {
    // In place, the document changes with every page: each one is ready first.
    PageSpool pages;
    ForEachInputPage(inputs, type, dpi, common, room, tooMany,
                     [&](StoredPage&& page) { pages.Add(std::move(page)); });
    for (size_t i = 0; i < pages.Count(); ++i) editor->Insert(at++, pages.Next());
  }
  editor->Commit();
}

void ReplacePage(const std::string& document, int32_t page, const std::string& input, PageType type,
                 int32_t dpi, const Common& common) {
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
  ForEachInputPage({input}, type, dpi, common, 1, tooMany,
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
  if (KindOfName(output) != DocKind::Dcx)
    throw UsageError("merge writes a DCX document: " + output);
  PendingOutputs outputs;
  const std::string temporary = outputs.Reserve(output);
  Document out = [&] {
    try {
      return Document::Create(temporary, DocKind::Dcx);
    } catch (const doc::Error& e) {
      Rethrow(e, output);
    }
  }();
  Progress progress("merge", documents.size(), common.quiet);
  for (const std::string& name : documents) {
    Document in = OpenInput(name);
    for (int32_t p = 1; p <= in.PageCount(); ++p) {
      const StoredPage page = in.Read(p);
      try {
        out.Append(page);
      } catch (const doc::Error& e) {
        if (e.document() != temporary) throw;
        throw doc::Error(e.code(), in.name(), p,
                         e.code() == 0 ? e.cause() : e.cause() + " (writing " + output + ")");
      }
    }
    progress.Step();
  }
  try {
    out.Close();
  } catch (const doc::Error& e) {
    Rethrow(e, output);
  }
  outputs.CommitAll();
}

void Split(const std::string& document, const std::string& patternText, const Common& common) {
  Document d = OpenInput(document);
  const NamePattern pattern(patternText.empty() ? Stem(document) + "-%d.pcx" : patternText);
  if (d.PageCount() > 1 && !pattern.HasNumber()) {
    throw UsageError("several pages need %d in the output pattern (-o page-%03d.pcx)");
  }
  PendingOutputs outputs;
  Progress progress("split", size_t(d.PageCount()), common.quiet);
  for (int32_t p = 1; p <= d.PageCount(); ++p) {
    const std::string name = pattern.Name(p);
    WritePcxFile(d.Read(p), outputs.Reserve(name), name);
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
  fmt::print("Image files of this build:\n");
  fmt::print("  extract writes: {}\n", BuildFormats());
  fmt::print("  create reads: {}\n", BuildInputs());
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
