// What the commands of tavpcx share, among their own files only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tav/tavdoc.hpp>
#include <vector>

#include "commands.h"
#include "convert.h"
#include "files.h"
#include "format_table.h"
#include "imageio/image_io.h"

namespace tavpcx::tool {

namespace fs = std::filesystem;
using doc::DocKind;
using doc::Document;
using doc::StoredPage;

// The most pages of a DCX document that the library creates (its directory's
// slots), checked before any page of the inputs is decoded.
constexpr int32_t kDcxPages = 1024;

// What the pages in flight may hold at once, over all jobs: their stored data,
// the decoding work and their coded form until it is written; work waits for
// its share. With the pixel limit it keeps the tool well under 512 MiB on any
// input of pages that fit the bound.
constexpr uint64_t kMemoryBudget = uint64_t(256) << 20;

[[noreturn]] void Fail(const std::string& where, const std::string& what);

DocKind KindOfName(const std::string& path);
// The kind of a new document: --kind, else the name's extension; standard
// output ("-") is DCX unless --kind says otherwise.
DocKind OutputKind(const std::string& output, const std::string& kindText);

// Every page of the inputs, in order, handed to sink on the calling thread,
// one page at a time; at most `most` of them (one more calls tooMany, which
// throws, before it is decoded).
void ForEachInputPage(const std::vector<std::string>& inputs, const PageChoice& choice,
                      DocKind target, const Common& common, size_t most,
                      const std::function<void()>& tooMany,
                      const std::function<void(CodedPage&&)>& sink);

// The coded pages of an in-place edit, kept until every one is ready: their
// data in a private temporary file (without a name, gone when closed) where
// the system gives one, so that memory does not grow with the pages; else in
// memory. Taken back in order, their data read from the file in pieces.
class PageSpool {
 public:
  PageSpool();
  PageSpool(const PageSpool&) = delete;
  PageSpool& operator=(const PageSpool&) = delete;

  void Add(CodedPage&& page);
  size_t Count() const { return pages_.size(); }
  // The next page; its data stay in the file.
  CodedPage Next();

 private:
  std::shared_ptr<TempFile> file_;
  std::vector<CodedPage> pages_;  // referring to the file when there is one
  size_t next_ = 0;
};

using OutFormat = FileFormatRow;

const OutFormat& FindOutFormat(const std::string& name);

// A document made in memory, for standard output and for single pages.
std::string MemOutputName();
// One page as a standalone PCX file, its bytes copied through the driver.
std::vector<uint8_t> PcxFileBytes(const StoredPage& page, const std::string& shown);
void WritePcxFile(const StoredPage& page, PendingOutputs& outputs, const std::string& name);
// The same for a page whose data may be partly in a temporary file.
void WritePcxFile(const CodedPage& page, PendingOutputs& outputs, const std::string& name);

// A new document for the output final (not standard output), in its
// temporary file, which the library makes exclusively; errors name shown
// when it is given, else final.
Document CreateOutput(PendingOutputs& outputs, const std::string& final, DocKind kind,
                      std::string& temporary, const std::string& shown = {});
// A new document for standard output, in a temporary of the same kind in the
// temporary folder: copied out with CopyToStandardOutput(temporary) once
// closed, and removed with the other temporaries of outputs (which are never
// committed). Errors name it "standard output".
Document CreateStandardOutput(PendingOutputs& outputs, DocKind kind, std::string& temporary);

// The document a command writes to standard output, page by page: in memory
// while its pages hold little, so that an ordinary output needs no
// temporary file; once they pass kStandardOutputHeld, in a temporary
// document (CreateStandardOutput) with the pages so far copied into it, so
// that memory does not grow with the document. Errors name it "standard
// output". Nothing reaches standard output before Finish.
class StandardOutputDocument {
 public:
  StandardOutputDocument(PendingOutputs& outputs, DocKind kind);
  ~StandardOutputDocument();
  StandardOutputDocument(const StandardOutputDocument&) = delete;
  StandardOutputDocument& operator=(const StandardOutputDocument&) = delete;
  // The document to add the next page to, of about pageBytes stored bytes.
  Document& For(uint64_t pageBytes);
  // Closes the document and writes it out.
  void Finish();

 private:
  PendingOutputs& outputs_;
  DocKind kind_;
  std::string memName_, temporary_;
  std::optional<Document> doc_;
  uint64_t held_ = 0;
};
constexpr uint64_t kStandardOutputHeld = uint64_t(64) << 20;

Document OpenInput(const std::string& name);

}  // namespace tavpcx::tool
