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
#include <functional>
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
#include "format_table.h"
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
  const tavpcx::tool::FileFormatRow* format = tavpcx::tool::FormatOfExtension(ext);
  return format == nullptr ? "" : format->name;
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

// Every value the command line sets, with its default.
struct Options {
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  bool quiet = false;
  double waitSeconds = 10;
  std::optional<uint64_t> maxPixels;
  // info
  std::vector<std::string> infoDocs;
  bool json = false;
  // extract
  std::string exDoc, exPages, exFormat, exOut, exDpi;
  // create, and the page options of the commands that add pages
  std::string crOut, crKind, typeText = "auto", dpiText, thresholdText = "128";
  std::vector<std::string> crIn;
  // append, insert, replace, delete
  bool inPlace = false;
  std::string edDoc, edPage, replIn, delPages;
  std::vector<std::string> edIn;
  // merge, split
  std::string mOut, sDoc, sOut;
  std::vector<std::string> mIn;
};

// The commands, each once it is added to the app.
struct Commands {
  CLI::App *info, *extract, *create, *append, *insert, *replace, *del, *merge, *split, *formats;
};

void AddCommonOptions(CLI::App& app, Options& o) {
  app.add_option("-j,--jobs", o.jobs, "threads that decode and encode pages (default: all cores)")
      ->check(CLI::Range(1u, 256u));
  app.add_flag("-q,--quiet", o.quiet, "no progress line");
  app.add_option("--wait", o.waitSeconds,
                 "seconds to wait for a document that another process is editing (or, for an "
                 "edit, reading) before giving up with an error; 0 does not wait")
      ->default_str("10")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_option("--max-pixels", o.maxPixels,
                 "the most pixels one picture may have, 0 for no limit (default: "
                 "TAVPCX_MAX_PIXELS, else 268435456)");
}

// info and extract: the commands that read a document.
void AddReadingCommands(CLI::App& app, Options& o, Commands& c, const std::string& formats) {
  c.info = app.add_subcommand("info", "the kind, page count and every page's description");
  c.info->add_option("DOC", o.infoDocs, "PCX or DCX documents ('-' reads standard input)")
      ->required();
  c.info->add_flag("--json", o.json, "one JSON object per document, in an array");

  c.extract = app.add_subcommand(
      "extract", "write pages as image files (formats of this build: " + formats + ")");
  CLI::App* extract = c.extract;
  extract->add_option("DOC", o.exDoc, "PCX or DCX document ('-' reads standard input)")->required();
  extract->add_option("--pages", o.exPages, "pages, as in 1,3-5,8- (default: all)");
  extract
      ->add_option("--format", o.exFormat,
                   WritableFormatChoice() + " (this build: " + formats + ")")
      ->default_str(std::string("from the -o name's extension, else ") + DefaultOutFormat());
  extract->add_option("-o,--output", o.exOut,
                      "output names; %d (or %03d) is the page number, '-' standard output "
                      "(default: DOC's name with the page number, padded to sort in page "
                      "order, and the format's extension); without --format the extension "
                      "names the format");
  extract
      ->add_option("--dpi", o.exDpi,
                   std::string("resolution of pages that store none, X or X,Y (default: as "
                               "the driver guesses it for fax widths: ") +
                       kFaxWidthsHelp + "; else none, and 72 in PDF)")
      ->type_name("X[,Y]");
}

void AddPageOptions(CLI::App* c, Options& o) {
  c->add_option("--type", o.typeText, std::string("the pages' type:\n") + kPageTypesHelp)
      ->default_str("auto")
      ->type_name("TYPE");
  c->add_option("--dpi", o.dpiText, "resolution of the new pages: X, or X,Y (as in 204,196)")
      ->type_name("X[,Y]");
  c->add_option("--threshold", o.thresholdText,
                "binary pages: gray levels (0-255) from N up are white")
      ->type_name("N")
      ->default_str("128");
}

void AddInPlace(CLI::App* c, Options& o) {
  c->add_flag("--in-place", o.inPlace,
              "edit the document itself instead of writing the result beside it and renaming it "
              "over it: needs no room for a copy. Ctrl-C, SIGTERM and SIGHUP wait until the edit "
              "is complete. A SIGKILL, a crash or a power cut during the edit can leave the "
              "document with its old list of pages (deleted pages still listed) over partly "
              "moved data: the pages before the first deleted or replaced one stay whole, later "
              "ones may show another page's data or fail to decode, and new pages may be "
              "missing");
}

// create, append, insert, replace and delete: the commands that make pages.
void AddPageCommands(CLI::App& app, Options& o, Commands& c) {
  const std::string inputs = "image files (this build reads " + BuildInputs() + ")";
  c.create = app.add_subcommand("create", "a new PCX or DCX document from image files");
  c.create->add_option("OUT", o.crOut, "OUT.pcx (one page), OUT.dcx, or '-' for standard output")
      ->required();
  c.create
      ->add_option("--kind", o.crKind,
                   "pcx or dcx: the kind of document (default: from OUT's extension; DCX for '-')")
      ->check(CLI::IsMember({"pcx", "dcx"}));
  c.create->add_option("IMAGE", o.crIn, inputs + "; '-' reads standard input")->required();
  AddPageOptions(c.create, o);

  c.append = app.add_subcommand("append", "add pages at the end of a DCX document");
  c.append->add_option("DOC", o.edDoc, "DCX document")->required();
  c.append->add_option("IMAGE", o.edIn, inputs)->required();
  AddPageOptions(c.append, o);
  AddInPlace(c.append, o);
  c.insert = app.add_subcommand("insert", "add pages before page N of a DCX document");
  c.insert->add_option("DOC", o.edDoc, "DCX document")->required();
  c.insert->add_option("N", o.edPage, "the page the new ones go before (from 1)")->required();
  c.insert->add_option("IMAGE", o.edIn, inputs)->required();
  AddPageOptions(c.insert, o);
  AddInPlace(c.insert, o);
  c.replace = app.add_subcommand("replace", "replace page N by an image");
  c.replace->add_option("DOC", o.edDoc, "PCX or DCX document")->required();
  c.replace->add_option("N", o.edPage, "page to replace (from 1)")->required();
  c.replace->add_option("IMAGE", o.replIn, "an image file of one page")->required();
  AddPageOptions(c.replace, o);
  AddInPlace(c.replace, o);

  c.del = app.add_subcommand("delete", "delete pages of a DCX document");
  c.del->add_option("DOC", o.edDoc, "DCX document")->required();
  c.del->add_option("LIST", o.delPages, "pages, as in 1,3-5,8-")->required();
  AddInPlace(c.del, o);
}

// merge, split and formats.
void AddDocumentCommands(CLI::App& app, Options& o, Commands& c) {
  c.merge = app.add_subcommand("merge", "join PCX and DCX documents into one DCX document");
  c.merge->add_option("OUT", o.mOut, "OUT.dcx, or '-' for standard output")->required();
  c.merge->add_option("DOC", o.mIn, "PCX or DCX documents")->required();
  c.split = app.add_subcommand("split", "write each page as a PCX file");
  c.split->add_option("DOC", o.sDoc, "PCX or DCX document ('-' reads standard input)")->required();
  c.split->add_option("-o,--output", o.sOut,
                      "output names; %d (or %03d) is the page number; '-' standard output (a "
                      "document of one page)");

  c.formats = app.add_subcommand("formats", "the formats the driver and this build offer");
}

// --man and --completion, written at build time from the tables above: true
// when argv asks for one of them, which is then printed.
bool PrintBuildTimeText(int argc, char** argv, const CLI::App& app) {
  if (argc != 2) return false;
  if (std::string(argv[1]) == "--man") {
    fmt::print("{}", ManPage(app, std::string("tavpcx ") + TAVPCX_VERSION));
    return true;
  }
  if (std::string(argv[1]) == "--completion") {
    OptionValues values{{"--type", {"auto", "binary", "gray", "palette", "rgb"}}, {"--format", {}}};
    for (const FileFormatRow& f : FileFormats()) {
      if (f.writable && f.Available()) values["--format"].push_back(f.name);
    }
    fmt::print("{}", BashCompletion(app, values));
    return true;
  }
  return false;
}

// CLI11 would only say that a command is required.
bool NamesUnknownCommand(int argc, char** argv, CLI::App& app) {
  if (argc < 2 || argv[1][0] == '-') return false;
  for (const CLI::App* c : app.get_subcommands([](CLI::App*) { return true; })) {
    if (c->get_name() == argv[1]) return false;
  }
  std::fprintf(stderr, "tavpcx: unknown command '%s'\nRun 'tavpcx --help' for the commands.\n",
               argv[1]);
  return true;
}

// The format extract writes: --format, else the output name's extension,
// else the default. A name whose extension is no format would get bytes of
// another format.
std::string ExtractFormat(const Options& o, const std::string& formats) {
  if (o.exFormat.empty() && o.exOut != "-" && !ExtensionOf(o.exOut).empty() &&
      FormatOfName(o.exOut).empty()) {
    throw UsageError("-o " + o.exOut + ": the extension '." + ExtensionOf(o.exOut) +
                     "' names no format this build writes (" + formats +
                     "); give --format or another name");
  }
  if (!o.exFormat.empty()) return o.exFormat;
  const std::string named = FormatOfName(o.exOut);
  return named.empty() ? DefaultOutFormat() : named;
}

int RunCommand(const Options& o, const Commands& c, const std::string& formats) {
  const Common common{o.jobs, o.quiet, o.inPlace, o.waitSeconds};
  tavpcx::doc::SetLockWait(std::chrono::milliseconds(int64_t(common.waitSeconds * 1000 + 0.5)));
  if (*c.info) return Info(o.infoDocs, o.json);
  if (*c.extract) {
    Extract(o.exDoc, o.exPages, ExtractFormat(o, formats), o.exOut, ResolutionOption(o.exDpi),
            common);
  }
  const PageChoice choice{ParsePageType(o.typeText), ResolutionOption(o.dpiText),
                          ThresholdOption(o.thresholdText), o.quiet};
  if (*c.create) Create(o.crOut, o.crKind, o.crIn, choice, common);
  if (*c.append) InsertPages(o.edDoc, 0, o.edIn, choice, common);
  if (*c.insert) InsertPages(o.edDoc, ParsePageNumber(o.edPage), o.edIn, choice, common);
  if (*c.replace) ReplacePage(o.edDoc, ParsePageNumber(o.edPage), o.replIn, choice, common);
  if (*c.del) DeletePages(o.edDoc, o.delPages, common);
  if (*c.merge) Merge(o.mOut, o.mIn, common);
  if (*c.split) Split(o.sDoc, o.sOut, common);
  if (*c.formats) ListFormats();
  return 0;
}

int Run(int argc, char** argv) {
  const std::string formats = BuildFormats();
  CLI::App app{
      "tavpcx: inspect, extract, build and edit PCX and DCX documents.\n"
      "This build writes " +
      formats + " and reads " + BuildInputs() + "."};
  app.name("tavpcx");
  app.footer(kHelpFooter);
  // Paths begin with '/' on POSIX systems, and Wine passes them on as they are.
  app.allow_windows_style_options(false);
  // Written only when asked for: the library versions load the TIFF and PDF module.
  app.set_version_flag("--version",
                       std::function<std::string()>([] { return VersionText(TAVPCX_VERSION); }));
  app.require_subcommand(1);
  app.fallthrough();

  Options options;
  Commands commands{};
  AddCommonOptions(app, options);
  AddReadingCommands(app, options, commands, formats);
  AddPageCommands(app, options, commands);
  AddDocumentCommands(app, options, commands);
  for (CLI::App* c :
       {commands.info, commands.extract, commands.create, commands.append, commands.insert,
        commands.replace, commands.del, commands.merge, commands.split, commands.formats}) {
    c->fallthrough();
  }

  if (PrintBuildTimeText(argc, argv, app)) return 0;
  if (NamesUnknownCommand(argc, argv, app)) return 2;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  SetPixelLimit(options.maxPixels);
  return RunCommand(options, commands, formats);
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
