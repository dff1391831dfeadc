// tavpcx: inspect, extract, build and edit PCX and DCX documents.
#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#include <tav/tavdoc.hpp>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "commands.h"
#include "files.h"
#include "manual.h"
#include "page_list.h"
#include "type_choice.h"

#ifndef TAVPCX_VERSION
#define TAVPCX_VERSION "0"
#endif

namespace {

// The format an output name's extension asks for ("" when it names none), so
// that "-o page.pbm" writes PBM without --format.
std::string FormatOfName(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || name.find_first_of("/\\", dot) != std::string::npos) return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "pbm" || ext == "pgm" || ext == "ppm" || ext == "pnm") return "pnm";
  if (ext == "png" || ext == "pdf" || ext == "pcx") return ext;
  if (ext == "tif" || ext == "tiff") return "tiff";
  return "";
}

// The extension of an output name, "" for a name without one.
std::string ExtensionOf(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || name.find_first_of("/\\", dot) != std::string::npos) return "";
  const auto start = name.find_last_of("/\\");
  // A name that only starts with a dot (".page") has no extension.
  if (dot == (start == std::string::npos ? 0 : start + 1)) return "";
  return name.substr(dot + 1);
}

using namespace tavpcx::tool;

// The pixel limit of one picture: --max-pixels, else TAVPCX_MAX_PIXELS, else
// the default; 0 lifts it. The same for image files and for PCX pages.
void SetPixelLimit(const std::optional<uint64_t>& option) {
  uint64_t limit = tavpcx::imageio::kDefaultMaxPixels;
  if (option) {
    limit = *option;
  } else if (const char* text = std::getenv("TAVPCX_MAX_PIXELS"); text != nullptr) {
    const std::string value = text;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
        errno == ERANGE) {
      throw UsageError("TAVPCX_MAX_PIXELS: '" + value + "' is not a number of pixels");
    }
    limit = n;
  }
  tavpcx::imageio::SetMaxPixels(limit);
  tavpcx::doc::SetMaxPixels(limit);
}

int Run(int argc, char** argv) {
  const std::string formats = BuildFormats();
  const std::string inputs = "image files (this build reads " + BuildInputs() + ")";
  CLI::App app{
      "tavpcx: inspect, extract, build and edit PCX and DCX documents.\n"
      "This build writes " +
      formats + " and reads " + BuildInputs() + "."};
  app.name("tavpcx");
  app.footer(kHelpFooter);
  // Paths begin with '/' on POSIX systems, and Wine passes them on as they are.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", VersionText(TAVPCX_VERSION));
  app.require_subcommand(1);
  app.fallthrough();

  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  bool quiet = false;
  app.add_option("-j,--jobs", jobs, "threads that decode and encode pages (default: all cores)")
      ->check(CLI::Range(1u, 256u));
  app.add_flag("-q,--quiet", quiet, "no progress line");
  double waitSeconds = 10;
  app.add_option("--wait", waitSeconds,
                 "seconds to wait for a document that another process is editing (or, for an "
                 "edit, reading) before giving up with an error; 0 does not wait")
      ->default_str("10")
      ->check(CLI::Range(0.0, 86400.0));
  std::optional<uint64_t> maxPixels;
  app.add_option("--max-pixels", maxPixels,
                 "the most pixels one picture may have, 0 for no limit (default: "
                 "TAVPCX_MAX_PIXELS, else 268435456)");

  // info
  std::vector<std::string> infoDocs;
  bool json = false;
  auto* info = app.add_subcommand("info", "the kind, page count and every page's description");
  info->add_option("DOC", infoDocs, "PCX or DCX documents ('-' reads standard input)")->required();
  info->add_flag("--json", json, "one JSON object per document, in an array");

  // extract
  std::string exDoc, exPages, exFormat, exOut, exDpi;
  auto* extract = app.add_subcommand(
      "extract", "write pages as image files (formats of this build: " + formats + ")");
  extract->add_option("DOC", exDoc, "PCX or DCX document ('-' reads standard input)")->required();
  extract->add_option("--pages", exPages, "pages, as in 1,3-5,8- (default: all)");
  extract
      ->add_option("--format", exFormat, "png, pnm, tiff, pdf or pcx (this build: " + formats + ")")
      ->default_str(
          std::string("from the -o name's extension, else ") +
          (tavpcx::imageio::FormatAvailable(tavpcx::imageio::FileFormat::Png) ? "png" : "pnm"));
  extract->add_option("-o,--output", exOut,
                      "output names; %d (or %03d) is the page number, '-' standard output "
                      "(default: DOC's name with the page number, padded to sort in page "
                      "order, and the format's extension); without --format the extension "
                      "names the format");
  extract
      ->add_option("--dpi", exDpi,
                   std::string("resolution of pages that store none, X or X,Y (default: as "
                               "the driver guesses it for fax widths: ") +
                       kFaxWidthsHelp + "; else none, and 72 in PDF)")
      ->type_name("X[,Y]");

  // create
  std::string crOut, typeText = "auto", dpiText, thresholdText = "128";
  std::vector<std::string> crIn;
  auto* create = app.add_subcommand("create", "a new PCX or DCX document from image files");
  std::string crKind;
  create->add_option("OUT", crOut, "OUT.pcx (one page), OUT.dcx, or '-' for standard output")
      ->required();
  create
      ->add_option("--kind", crKind,
                   "pcx or dcx: the kind of document (default: from OUT's extension; DCX for '-')")
      ->check(CLI::IsMember({"pcx", "dcx"}));
  create->add_option("IMAGE", crIn, inputs + "; '-' reads standard input")->required();
  auto addPageOptions = [&](CLI::App* c) {
    c->add_option("--type", typeText, std::string("the pages' type:\n") + kPageTypesHelp)
        ->default_str("auto")
        ->type_name("TYPE");
    c->add_option("--dpi", dpiText, "resolution of the new pages: X, or X,Y (as in 204,196)")
        ->type_name("X[,Y]");
    c->add_option("--threshold", thresholdText,
                  "binary pages: gray levels (0-255) from N up are white")
        ->type_name("N")
        ->default_str("128");
  };
  addPageOptions(create);

  // append, insert, replace, delete
  bool inPlace = false;
  const auto addInPlace = [&](CLI::App* c) {
    c->add_flag("--in-place", inPlace,
                "edit the document itself instead of writing the result beside it and renaming it "
                "over it: needs no room for a copy. Ctrl-C, SIGTERM and SIGHUP wait until the edit "
                "is complete. A SIGKILL, a crash or a power cut during the edit can leave the "
                "document with its old list of pages (deleted pages still listed) over partly "
                "moved data: the pages before the first deleted or replaced one stay whole, later "
                "ones may show another page's data or fail to decode, and new pages may be "
                "missing");
  };
  std::string edDoc;
  std::vector<std::string> edIn;
  std::string edPage;
  auto* append = app.add_subcommand("append", "add pages at the end of a DCX document");
  append->add_option("DOC", edDoc, "DCX document")->required();
  append->add_option("IMAGE", edIn, inputs)->required();
  addPageOptions(append);
  addInPlace(append);
  auto* insert = app.add_subcommand("insert", "add pages before page N of a DCX document");
  insert->add_option("DOC", edDoc, "DCX document")->required();
  insert->add_option("N", edPage, "the page the new ones go before (from 1)")->required();
  insert->add_option("IMAGE", edIn, inputs)->required();
  addPageOptions(insert);
  addInPlace(insert);
  std::string replIn;
  auto* replace = app.add_subcommand("replace", "replace page N by an image");
  replace->add_option("DOC", edDoc, "PCX or DCX document")->required();
  replace->add_option("N", edPage, "page to replace (from 1)")->required();
  replace->add_option("IMAGE", replIn, "an image file of one page")->required();
  addPageOptions(replace);
  addInPlace(replace);

  // delete
  std::string delPages;
  auto* del = app.add_subcommand("delete", "delete pages of a DCX document");
  del->add_option("DOC", edDoc, "DCX document")->required();
  del->add_option("LIST", delPages, "pages, as in 1,3-5,8-")->required();
  addInPlace(del);

  // merge, split
  std::string mOut;
  std::vector<std::string> mIn;
  auto* merge = app.add_subcommand("merge", "join PCX and DCX documents into one DCX document");
  merge->add_option("OUT", mOut, "OUT.dcx, or '-' for standard output")->required();
  merge->add_option("DOC", mIn, "PCX or DCX documents")->required();
  std::string sDoc, sOut;
  auto* split = app.add_subcommand("split", "write each page as a PCX file");
  split->add_option("DOC", sDoc, "PCX or DCX document ('-' reads standard input)")->required();
  split->add_option("-o,--output", sOut,
                    "output names; %d (or %03d) is the page number; '-' standard output (a "
                    "document of one page)");

  auto* formatsCmd = app.add_subcommand("formats", "the formats the driver and this build offer");

  for (CLI::App* c :
       {info, extract, create, append, insert, replace, del, merge, split, formatsCmd}) {
    c->fallthrough();
  }

  // Written at build time from the tables above.
  if (argc == 2 && std::string(argv[1]) == "--man") {
    fmt::print("{}", ManPage(app, std::string("tavpcx ") + TAVPCX_VERSION));
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--completion") {
    OptionValues values{{"--type", {"auto", "binary", "gray", "palette", "rgb"}}, {"--format", {}}};
    for (size_t at = 0; at < formats.size();) {
      const size_t end = std::min(formats.find(", ", at), formats.size());
      values["--format"].push_back(formats.substr(at, end - at));
      at = end + 2;
    }
    fmt::print("{}", BashCompletion(app, values));
    return 0;
  }

  // CLI11 would only say that a command is required.
  if (argc >= 2 && argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App* c : app.get_subcommands([](CLI::App*) { return true; })) {
      known = known || c->get_name() == argv[1];
    }
    if (!known) {
      std::fprintf(stderr, "tavpcx: unknown command '%s'\nRun 'tavpcx --help' for the commands.\n",
                   argv[1]);
      return 2;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  SetPixelLimit(maxPixels);
  Common common{jobs, quiet, inPlace, waitSeconds};
  tavpcx::doc::SetLockWait(std::chrono::milliseconds(int64_t(common.waitSeconds * 1000 + 0.5)));
  // A name whose extension is no format would get bytes of another format.
  if (*extract && exFormat.empty() && exOut != "-" && !ExtensionOf(exOut).empty() &&
      FormatOfName(exOut).empty()) {
    throw UsageError("-o " + exOut + ": the extension '." + ExtensionOf(exOut) +
                     "' names no format this build writes (" + formats +
                     "); give --format or another name");
  }
  const std::string format = !exFormat.empty()              ? exFormat
                             : !FormatOfName(exOut).empty() ? FormatOfName(exOut)
                             : tavpcx::imageio::FormatAvailable(tavpcx::imageio::FileFormat::Png)
                                 ? "png"
                                 : "pnm";
  if (*info) return Info(infoDocs, json);
  if (*extract) Extract(exDoc, exPages, format, exOut, ResolutionOption(exDpi), common);
  const PageChoice choice{ParsePageType(typeText), ResolutionOption(dpiText),
                          ThresholdOption(thresholdText), quiet};
  if (*create) Create(crOut, crKind, crIn, choice, common);
  if (*append) InsertPages(edDoc, 0, edIn, choice, common);
  if (*insert) InsertPages(edDoc, ParsePageNumber(edPage), edIn, choice, common);
  if (*replace) ReplacePage(edDoc, ParsePageNumber(edPage), replIn, choice, common);
  if (*del) DeletePages(edDoc, delPages, common);
  if (*merge) Merge(mOut, mIn, common);
  if (*split) Split(sDoc, sOut, common);
  if (*formatsCmd) ListFormats();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: every thread the tool starts inherits the signal mask.
  InstallSignalHandling();
#if defined(__GLIBC__)
  // Page buffers (hundreds of kilobytes) are reused from two arenas that all
  // threads share: fresh memory for every page costs its page faults and
  // zero-filling, a third of a page's time, and an arena for every thread
  // would keep freed pages for each, so that memory grew with the threads
  // instead of with the pages in flight. Larger pictures still come from and
  // go back to the system at once.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
#if defined(_WIN32)
  // The same bytes as on every other system: no line-end translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    std::fflush(stdout);
    fmt::print(stderr, "tavpcx: {}\nRun 'tavpcx --help' for the commands and options.\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    fmt::print(stderr, "tavpcx: {}\n", Explained(e));
    return 1;
  } catch (...) {
    fmt::print(stderr, "tavpcx: unexpected failure\n");
    return 1;
  }
}
