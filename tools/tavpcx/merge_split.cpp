// The merge and split commands.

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

// Appends the pages of the documents in the order given, with one input open at a time. Exactly
// one of standard and file is set, depending on whether the output is "-".
void Merge(const std::string& output, const std::vector<std::string>& documents,
           const Common& common) {
  const bool toStdout = output == "-";
  if (!toStdout && KindOfName(output) != DocKind::Dcx)
    throw UsageError("merge writes a DCX document: " + output);
  const std::string shown = toStdout ? "standard output" : output;
  RefuseOutputsAmongInputs({output}, documents);
  // Declared before the documents that write into it, so it is destroyed after them: when an
  // exception passes through, they are gone before its destructor removes the temporaries.
  PendingOutputs outputs;
  std::string temporary;
  std::optional<StandardOutputDocument> standard;
  std::optional<Document> file;
  if (toStdout) {
    standard.emplace(outputs, DocKind::Dcx);
  } else {
    file.emplace(CreateOutput(outputs, output, DocKind::Dcx, temporary));
  }
  Progress progress("merge", documents.size(), common.quiet);
  for (const std::string& name : documents) {
    Document in = OpenInput(name);
    for (int32_t p = 1; p <= in.PageCount(); ++p) {
      const StoredPage page = in.Read(p);
      try {
        (standard ? standard->For(page.data.size()) : *file).Append(page);
      } catch (const doc::Error& e) {
        // An error about the output says nothing of the page being copied, so it is rethrown under
        // the input's name and page number. Errors naming another document pass unchanged.
        if (e.document() != shown) throw;
        throw doc::Error(e.kind(), e.code(), in.name(), p,
                         e.code() == 0 ? e.cause() : e.cause() + " (writing " + shown + ")");
      }
    }
    progress.Step();
  }
  if (standard) {
    standard->Finish();
    return;
  }
  file->Close();
  file.reset();  // lets go of the file (Windows renames no open file)
  outputs.CommitAll();
}

// Writes each page to a PCX file of its own, and renames them into place only after the last one
// is written.
void Split(const std::string& document, const std::string& patternText, const Common& common) {
  Document d = OpenInput(document);
  // Without a pattern, 12 pages get names ending in "-01.pcx" to "-12.pcx". Numbered takes the
  // stem literally, so a percent sign in it is no conversion.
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
    // Without a number, all pages would get the same name.
    throw UsageError("several pages need %d in the output pattern (-o page-%03d.pcx)");
  }
  // The names are worked out in advance so that a clash with the input is refused before anything
  // is written.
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

}  // namespace tavpcx::tool
