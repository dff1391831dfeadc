// The commands of tavpcx. Each returns normally on success and throws on
// failure: doc::Error, std::runtime_error (the message names what failed) or
// UsageError (exit status 2).
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "convert.h"
#include "type_choice.h"

namespace tavpcx::tool {

struct Common {
  unsigned jobs = 1;
  bool quiet = false;
  // Edits: the driver's in-place editing instead of a new document renamed
  // over the old one.
  bool inPlace = false;
  // How long an open waits for a document that another process edits (or,
  // for an edit, reads); applied process-wide by main.
  double waitSeconds = 10;
};

// Lists every document it can and reports each failing document or page:
// returns the exit status, 1 when anything failed.
int Info(const std::vector<std::string>& documents, bool json);
// dpi: the resolution of pages that store none (unknown: the driver's fax
// widths, see FaxResolution).
void Extract(const std::string& document, const std::string& pages, const std::string& format,
             const std::string& pattern, Resolution dpi, const Common& common);
// output "-": standard output, DCX unless kind (from --kind: "", "pcx" or
// "dcx") says PCX; a file's kind comes from its extension or kind.
void Create(const std::string& output, const std::string& kind,
            const std::vector<std::string>& inputs, const PageChoice& choice, const Common& common);
// before: 0 appends.
void InsertPages(const std::string& document, int32_t before,
                 const std::vector<std::string>& inputs, const PageChoice& choice,
                 const Common& common);
void ReplacePage(const std::string& document, int32_t page, const std::string& input,
                 const PageChoice& choice, const Common& common);
void DeletePages(const std::string& document, const std::string& pages, const Common& common);
// output "-": standard output.
void Merge(const std::string& output, const std::vector<std::string>& documents,
           const Common& common);
void Split(const std::string& document, const std::string& pattern, const Common& common);
void ListFormats();

// A failure in the user's words: what() of e, except that a file the
// library recognises as some other kind of file ("a JPEG file, not a PCX or
// DCX document") also says what the tool reads.
std::string Explained(const std::exception& e);

// The file formats of this build, for --help: "png, pnm, tiff, pdf, pcx".
std::string BuildFormats();
// The files create and the edits take: "png, pnm, tiff, pcx, dcx".
std::string BuildInputs();

}  // namespace tavpcx::tool
