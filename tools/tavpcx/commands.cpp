#include "commands.h"

#include <fmt/core.h>
#include <tav/tavpcxn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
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

// One piece of input work: an image file's bytes, or one page of a PCX or
// DCX document (read on the driver's thread).
struct InputUnit {
  std::string name;
  std::vector<uint8_t> bytes;
  std::optional<StoredPage> stored;
  int32_t page = 0;
};

class InputReader {
 public:
  explicit InputReader(const std::vector<std::string>& inputs) : inputs_(inputs) {}

  // Driver calls happen here, on the calling thread.
  std::optional<InputUnit> Next() {
    for (;;) {
      if (doc_ && page_ < doc_->PageCount()) {
        InputUnit u;
        u.name = doc_->name();
        u.page = ++page_;
        u.stored = doc_->Read(page_);
        return u;
      }
      doc_.reset();
      if (next_ == inputs_.size()) return std::nullopt;
      const std::string& name = inputs_[next_++];
      std::vector<uint8_t> bytes = ReadWholeFile(name);
      if (imageio::LooksLikeImage(bytes)) {
        InputUnit u;
        u.name = name == "-" ? "standard input" : name;
        u.bytes = std::move(bytes);
        return u;
      }
      // Anything else is taken for a PCX or DCX document: the driver says
      // whether it is one.
      doc_.emplace(name == "-" ? Document::OpenBytes(bytes, "standard input")
                               : Document::Open(name));
      page_ = 0;
    }
  }

 private:
  const std::vector<std::string>& inputs_;
  size_t next_ = 0;
  std::optional<Document> doc_;
  int32_t page_ = 0;
};

// Any thread: pixels decoded, converted to the type and encoded.
std::vector<StoredPage> EncodeUnit(InputUnit&& u, PageType type, int32_t dpi) {
  std::vector<StoredPage> out;
  if (u.stored) {
    if (type == PageType::Auto && dpi <= 0) {
      out.push_back(std::move(*u.stored));  // copied as stored, without decoding
      return out;
    }
    doc::Image image = doc::Decode(*u.stored, u.name, u.page);
    try {
      out.push_back(doc::Encode(Retype(std::move(image), type, dpi)));
    } catch (const std::exception& e) {
      throw std::runtime_error(fmt::format("{}: page {}: {}", u.name, u.page, e.what()));
    }
    return out;
  }
  int32_t page = 0;
  try {
    imageio::ReadImages(u.bytes, [&](imageio::Raster&& raster) {
      ++page;
      out.push_back(doc::Encode(ToPage(std::move(raster), type, dpi)));
    });
  } catch (const std::exception& e) {
    if (page > 1) throw std::runtime_error(fmt::format("{}: page {}: {}", u.name, page, e.what()));
    throw std::runtime_error(fmt::format("{}: {}", u.name, e.what()));
  }
  return out;
}

// Every page of the inputs, in order, handed to sink on the calling thread.
void ForEachInputPage(const std::vector<std::string>& inputs, PageType type, int32_t dpi,
                      const Common& common, const std::function<void(StoredPage&&)>& sink) {
  InputReader reader(inputs);
  RunOrdered<InputUnit, std::vector<StoredPage>>(
      common.jobs, [&] { return reader.Next(); },
      [&](InputUnit&& u) { return EncodeUnit(std::move(u), type, dpi); },
      [&](std::vector<StoredPage>&& pages) {
        for (StoredPage& p : pages) sink(std::move(p));
      });
}

std::vector<StoredPage> CollectInputPages(const std::vector<std::string>& inputs, PageType type,
                                          int32_t dpi, const Common& common) {
  std::vector<StoredPage> pages;
  ForEachInputPage(inputs, type, dpi, common,
                   [&](StoredPage&& p) { pages.push_back(std::move(p)); });
  return pages;
}

// ---- Editing ----------------------------------------------------------------

// How an edit reaches the document. The strategy decides where the work
// happens and what the commit does; commands only say what changes.
class Editor {
 public:
  virtual ~Editor() = default;
  virtual int32_t PageCount() const = 0;
  virtual int32_t MaxPages() const = 0;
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
  int32_t MaxPages() const override { return doc_.MaxPages(); }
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
  ForEachInputPage(inputs, type, dpi, common, [&](StoredPage&& page) {
    ++count;
    if (kind == DocKind::Pcx && count > 1) {
      Fail(output, "a PCX file holds one page, and the inputs have more: name the output .dcx");
    }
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
  // Every new page is ready before the document changes.
  const std::vector<StoredPage> pages = CollectInputPages(inputs, type, dpi, common);
  if (count + int64_t(pages.size()) > editor->MaxPages()) {
    Fail(document, fmt::format("a DCX holds at most {} pages; it has {}, and {} more do not fit",
                               editor->MaxPages(), count, pages.size()));
  }
  for (size_t i = 0; i < pages.size(); ++i) editor->Insert(before + int32_t(i), pages[i]);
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
  const std::vector<StoredPage> pages = CollectInputPages({input}, type, dpi, common);
  if (pages.size() != 1) {
    Fail(input, fmt::format("holds {} pages; a page is replaced by exactly one", pages.size()));
  }
  editor->Replace(page, pages.front());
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
