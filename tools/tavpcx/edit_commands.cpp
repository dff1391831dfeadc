// The commands that make or edit a document: create, append, insert,
// replace and delete.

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

// How an edit reaches the document, through the document library: by default
// the edits are committed as a new document renamed over the old one (appends
// alone in place); with in-place editing the driver compacts the document
// itself at close. Commands only say what changes.
class Editor {
 public:
  Editor(const std::string& path, Document::Access access) : doc_(Document::Open(path, access)) {
    RemoveLeftovers(fs::path(path).parent_path().string());
  }
  int32_t PageCount() const { return doc_.PageCount(); }
  DocKind Kind() const { return doc_.kind(); }
  // before = PageCount() + 1 appends.
  void Insert(int32_t before, const CodedPage& page) {
    Changing();
    if (before == doc_.PageCount() + 1) {
      page.AppendTo(doc_);
    } else {
      page.InsertInto(doc_, before);
    }
  }
  void Replace(int32_t page, const CodedPage& replacement) {
    Changing();
    replacement.ReplaceIn(doc_, page);
  }
  void Delete(int32_t first, int32_t last) {
    Changing();
    doc_.Delete(first, last);
  }
  void Commit() {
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

Editor OpenEditor(const std::string& path, const Common& common) {
  if (path == "-") throw UsageError("standard input cannot be edited");
  return Editor(path, common.inPlace ? Document::Access::EditInPlace : Document::Access::Edit);
}

}  // namespace

void Create(const std::string& output, const std::string& kindText,
            const std::vector<std::string>& inputs, const PageChoice& choice,
            const Common& common) {
  const DocKind kind = OutputKind(output, kindText);
  const bool toStdout = output == "-";
  const std::string shown = toStdout ? "standard output" : output;
  RefuseOutputsAmongInputs({output}, inputs);
  PendingOutputs outputs;
  std::string target;
  std::optional<StandardOutputDocument> standard;
  std::optional<Document> out;
  if (toStdout) {
    standard.emplace(outputs, kind);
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
                   [&](CodedPage&& page) {
                     ++count;
                     page.AppendTo(standard ? standard->For(uint64_t(page.Size())) : *out);
                   });
  if (count == 0) Fail(shown, "the inputs hold no page");
  if (standard) {
    standard->Finish();
    return;
  }
  out->Close();
  // The library lets go of the file only with the object (Windows renames no
  // open file).
  out.reset();
  outputs.CommitAll();
}

void InsertPages(const std::string& document, int32_t before,
                 const std::vector<std::string>& inputs, const PageChoice& choice,
                 const Common& common) {
  RefuseOutputsAmongInputs({document}, inputs);
  Editor editor = OpenEditor(document, common);
  const int32_t count = editor.PageCount();
  if (before == 0) before = count + 1;
  if (before > count + 1) {
    throw doc::Error(0, document, before,
                     fmt::format("cannot insert there (the document has {} page{})", count,
                                 count == 1 ? "" : "s"));
  }
  if (editor.Kind() == DocKind::Pcx) {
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
    ForEachInputPage(inputs, choice, editor.Kind(), common, room, tooMany,
                     [&](CodedPage&& page) { editor.Insert(at++, page); });
  } else {
    // In place, the document changes with every page: each one is ready first.
    PageSpool pages;
    ForEachInputPage(inputs, choice, editor.Kind(), common, room, tooMany,
                     [&](CodedPage&& page) { pages.Add(std::move(page)); });
    for (size_t i = 0; i < pages.Count(); ++i) editor.Insert(at++, pages.Next());
  }
  editor.Commit();
}

void ReplacePage(const std::string& document, int32_t page, const std::string& input,
                 const PageChoice& choice, const Common& common) {
  RefuseOutputsAmongInputs({document}, {input});
  Editor editor = OpenEditor(document, common);
  if (page < 1 || page > editor.PageCount()) {
    throw doc::Error(0, document, page,
                     fmt::format("no such page (the document has {} page{})", editor.PageCount(),
                                 editor.PageCount() == 1 ? "" : "s"));
  }
  std::optional<CodedPage> replacement;
  const auto tooMany = [&] {
    Fail(input, "holds more than one page; a page is replaced by exactly one");
  };
  ForEachInputPage({input}, choice, editor.Kind(), common, 1, tooMany,
                   [&](CodedPage&& p) { replacement = std::move(p); });
  if (!replacement) Fail(input, "holds no page; a page is replaced by exactly one");
  editor.Replace(page, *replacement);
  editor.Commit();
}

void DeletePages(const std::string& document, const std::string& pageText, const Common& common) {
  const std::vector<PageRange> list = ParsePageList(pageText);
  Editor editor = OpenEditor(document, common);
  std::vector<int32_t> pages;
  try {
    pages = ResolvePages(list, editor.PageCount());
  } catch (const std::runtime_error& e) {
    Fail(document, e.what());
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  if (int32_t(pages.size()) >= editor.PageCount()) {
    Fail(document, "cannot delete every page: a document keeps at least one");
  }
  // Runs of pages from the last one back, so that the numbers still hold.
  for (size_t end = pages.size(); end > 0;) {
    size_t start = end - 1;
    while (start > 0 && pages[start - 1] + 1 == pages[start]) --start;
    editor.Delete(pages[start], pages[end - 1]);
    end = start;
  }
  editor.Commit();
}

}  // namespace tavpcx::tool
