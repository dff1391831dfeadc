// Pages from input files: read, decoded and encoded for the document, in
// order, a bounded number at a time.

#include <fmt/core.h>
#include <tav/tavpcxn.h>

#include <algorithm>
#include <atomic>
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

// What the image files whose pages are in flight may hold at once.
constexpr uint64_t kInputBudget = uint64_t(128) << 20;

[[noreturn]] void PixelLimit(const std::string& where, uint64_t width, uint64_t height,
                             uint64_t limit) {
  Fail(where, fmt::format("picture of {} x {} pixels is larger than the limit of {} pixels "
                          "(--max-pixels)",
                          width, height, limit));
}

// The bytes of the image files whose pages are in flight. The next file is
// read once the earlier ones leave room; a larger file once no other is held.
class FileRoom {
 public:
  bool Fits(uint64_t bytes) const {
    const uint64_t held = held_.load();
    return held == 0 || held + bytes <= kInputBudget;
  }
  void Take(uint64_t bytes) { held_ += bytes; }
  void Give(uint64_t bytes) { held_ -= bytes; }

 private:
  std::atomic<uint64_t> held_{0};
};

// An image file read whole, and its pages as their headers list them; its
// share of the file room goes back when the last of its pages is done.
struct InputFile {
  InputFile(FileRoom& room, uint64_t share) : room(room), share(share) {}
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { room.Give(share); }
  FileRoom& room;
  const uint64_t share;
  std::vector<uint8_t> bytes;
  std::optional<imageio::ImageFile> pages;
};

// The first bytes of a named file, enough to tell an image file's signature;
// empty when it cannot be read (reading it whole then says why).
std::vector<uint8_t> HeadOf(const std::string& name) {
  std::vector<uint8_t> head(16);
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return {};
  head.resize(std::fread(head.data(), 1, head.size(), f));
  std::fclose(f);
  return head;
}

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

  // Driver calls happen here, on the calling thread. While it waits for room
  // for the next file, the pump hands finished pages on.
  std::optional<InputUnit> Next(Pump& pump) {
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
      // A document is opened by name, not read whole; standard input is.
      std::vector<uint8_t> bytes;
      if (name == "-") {
        bytes = ReadWholeFile(name);
      } else if (const std::vector<uint8_t> head = HeadOf(name); head.empty() || ReadsImage(head)) {
        std::error_code error;
        const uintmax_t size = fs::file_size(name, error);
        while (!files_.Fits(error ? 0 : uint64_t(size)) && pump.SinkOne()) {
        }
        bytes = ReadWholeFile(name);
      }
      if (ReadsImage(bytes)) {
        fileName_ = name == "-" ? "standard input" : name;
        // Counted as read (standard input's size is known only then).
        files_.Take(bytes.size());
        auto file = std::make_shared<InputFile>(files_, bytes.size());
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

  // Declared first, so that it outlives the files that hold shares of it.
  FileRoom files_;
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

// What a page's coded form may take: about what its pixels take (runs code
// no worse than that, by more than a byte in 63, except for a page of
// another type than its source).
uint64_t CodedBytes(uint64_t lineBytes, uint64_t height) { return lineBytes * height; }

// Any thread: pixels decoded, converted to the type and coded, a band of rows
// at a time, once there is room for what the page needs.
CodedPage EncodeUnit(InputUnit&& u, const PageChoice& choice, DocKind target, Room& room) {
  if (u.stored) {
    if (KeepsStored(*u.stored, choice, target)) {
      return CodedPage(std::move(*u.stored));  // copied as stored, without decoding
    }
    const std::string where = fmt::format("{}: page {}", u.name, u.page);
    const doc::PageInfo& i = u.stored->info;
    const uint64_t limit = doc::MaxPixels();
    if (limit != 0 && uint64_t(std::max(i.width, 0)) * uint64_t(std::max(i.height, 0)) > limit) {
      PixelLimit(where, uint64_t(i.width), uint64_t(i.height), limit);
    }
    // Rows come a scan line at a time; the coded page grows whole.
    const uint64_t line =
        uint64_t(std::max(i.bytesPerLine, 0)) * uint64_t(std::max(i.samplesPerPixel, 1));
    imageio::Raster shape;
    shape.width = uint32_t(std::max(i.width, 0));
    room.Take(line + ConversionBytes(shape) + CodedBytes(line, uint64_t(std::max(i.height, 0))));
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
    const imageio::Raster& shape = reader->Shape();
    room.Take(reader->WorkingBytes() + ConversionBytes(shape) +
              CodedBytes(shape.Stride(), shape.height));
    return EncodeRows(*reader, ConversionFor(choice, target));
  } catch (const imageio::PixelLimitError& e) {
    PixelLimit(where, e.width, e.height, e.limit);
  } catch (const doc::Error& e) {
    Fail(where, e.cause());
  } catch (const std::exception& e) {
    Fail(where, e.what());
  }
}

}  // namespace

PageSpool::PageSpool() : file_(TempFile::Make()) {}

void PageSpool::Add(CodedPage&& page) {
  if (!file_) {
    pages_.push_back(std::move(page));
    return;
  }
  // Copied into the spool's one file in pieces, so that the pages hold no
  // file of their own.
  CodedPage kept;
  kept.page.info = page.page.info;
  kept.page.from = page.page.from;
  kept.out = file_;
  kept.outBytes = page.Size();
  std::vector<uint8_t> piece(size_t(std::min<int64_t>(kept.outBytes, 1 << 20)));
  for (int64_t at = 0; at < kept.outBytes;) {
    const size_t n = size_t(std::min<int64_t>(kept.outBytes - at, int64_t(piece.size())));
    page.ReadAt(at, piece.data(), n);
    const int64_t where = file_->Append(piece.data(), n);
    if (at == 0) kept.outAt = where;
    at += int64_t(n);
  }
  if (kept.outBytes == 0) kept.outAt = file_->Append(nullptr, 0);
  pages_.push_back(std::move(kept));
}

CodedPage PageSpool::Next() { return std::move(pages_[next_++]); }

// Every page of the inputs, in order, handed to sink on the calling thread,
// one page at a time; at most `most` of them (one more calls tooMany, which
// throws, before it is decoded).
void ForEachInputPage(const std::vector<std::string>& inputs, const PageChoice& choice,
                      DocKind target, const Common& common, size_t most,
                      const std::function<void()>& tooMany,
                      const std::function<void(CodedPage&&)>& sink) {
  InputReader reader(inputs, most, tooMany, choice);
  OrderedRun<InputUnit, CodedPage>::Steps steps;
  steps.next = [&](Pump& pump) { return reader.Next(pump); };
  steps.work = [&](InputUnit&& u, Room& room) {
    return EncodeUnit(std::move(u), choice, target, room);
  };
  steps.sink = sink;
  // A page of a document arrives with its stored data.
  steps.charge = [](const InputUnit& u) { return u.stored ? uint64_t(u.stored->data.size()) : 0; };
  // Only what a coded page holds in memory: the rest is in its file.
  steps.resultBytes = [](const CodedPage& page) { return page.HeldBytes(); };
  OrderedRun<InputUnit, CodedPage>(common.jobs, kMemoryBudget, std::move(steps), false).Run();
}

}  // namespace tavpcx::tool
