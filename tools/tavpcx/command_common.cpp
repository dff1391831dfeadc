// Helpers that several commands use: output kinds, documents made in memory
// or beside their final name, inputs opened.

#include <fmt/core.h>
#include <tav/tavpcxn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// A document made in memory, for standard output and for single pages.
std::string MemOutputName() {
  static unsigned counter = 0;
  return fmt::format("mem:tavpcx/output/{}", ++counter);
}

namespace {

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

}  // namespace

// One page as a standalone PCX file, its bytes copied through the driver.
std::vector<uint8_t> PcxFileBytes(const StoredPage& page, const std::string& shown) {
  return BuildInMemory(DocKind::Pcx, shown, [&](Document& out) { out.Append(page); });
}

void WritePcxFile(const StoredPage& page, PendingOutputs& outputs, const std::string& name) {
  outputs.Write(name, PcxFileBytes(page, name));
}

void WritePcxFile(const CodedPage& page, PendingOutputs& outputs, const std::string& name) {
  if (page.Whole()) {
    WritePcxFile(page.page, outputs, name);
    return;
  }
  // Too large to build in memory: the document is made in its temporary.
  std::string temporary;
  Document out = CreateOutput(outputs, name, DocKind::Pcx, temporary);
  page.AppendTo(out);
  out.Close();
}

// A new document for the output final (not standard output), in its
// temporary file, which the library makes exclusively.
Document CreateOutput(PendingOutputs& outputs, const std::string& final, DocKind kind,
                      std::string& temporary, const std::string& shown) {
  for (int attempt = 0;; ++attempt) {
    temporary = outputs.NameFor(final);
    try {
      Document out = Document::CreateNew(temporary, kind, shown.empty() ? final : shown);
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

Document CreateStandardOutput(PendingOutputs& outputs, DocKind kind, std::string& temporary) {
  std::error_code error;
  const fs::path folder = fs::temp_directory_path(error);
  if (error) {
    const char* tmpdir = std::getenv("TMPDIR");
    Fail("standard output", "no temporary folder for the document (" +
                                (tmpdir != nullptr ? "TMPDIR " + std::string(tmpdir) + ": " : "") +
                                error.message() + ")");
  }
  const std::u8string name = (folder / (kind == DocKind::Pcx ? "tavpcx-standard-output.pcx"
                                                             : "tavpcx-standard-output.dcx"))
                                 .u8string();
  return CreateOutput(outputs, std::string(name.begin(), name.end()), kind, temporary,
                      "standard output");
}

StandardOutputDocument::StandardOutputDocument(PendingOutputs& outputs, DocKind kind)
    : outputs_(outputs), kind_(kind), memName_(MemOutputName()) {
  doc_.emplace(Document::Create(memName_, kind, "standard output"));
}

StandardOutputDocument::~StandardOutputDocument() {
  doc_.reset();
  if (!memName_.empty()) {
    try {
      doc::TakeMemStream(memName_);
    } catch (const doc::Error&) {
    }
  }
}

Document& StandardOutputDocument::For(uint64_t pageBytes) {
  held_ += pageBytes;
  if (memName_.empty() || held_ <= kStandardOutputHeld) return *doc_;
  // Too much for memory: the pages so far go into a temporary document.
  Document file = CreateStandardOutput(outputs_, kind_, temporary_);
  for (int32_t p = 1; p <= doc_->PageCount(); ++p) file.Append(doc_->Read(p));
  doc_.reset();
  doc::TakeMemStream(memName_);
  memName_.clear();
  doc_.emplace(std::move(file));
  return *doc_;
}

void StandardOutputDocument::Finish() {
  doc_->Close();
  // The library lets go of the file only with the object.
  doc_.reset();
  if (memName_.empty()) {
    CopyToStandardOutput(temporary_);
  } else {
    const std::vector<uint8_t> bytes = doc::TakeMemStream(memName_);
    memName_.clear();
    WriteStandardOutput(bytes);
  }
}

Document OpenInput(const std::string& name) {
  return name == "-" ? Document::OpenBytes(ReadWholeFile("-"), "standard input")
                     : Document::Open(name);
}

}  // namespace tavpcx::tool
