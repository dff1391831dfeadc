/*
 * Turns the CLI11 command tree into text for the user: a roff manual page, a bash completion
 * script and the version message. Commands and Shown pick what may be seen, leaving out entries
 * with an empty group, and both larger writers build on them. ManPage sends text from the option
 * tables through Roff before it reaches the page, while the roff requests themselves are written
 * directly. The help footer is plain text whose indentation carries its structure, and ManPage
 * reads that structure back to make sections. No state is kept between calls, but the app must
 * have its commands, options and footer set up beforehand.
 */
#include "manual.h"

#include <fmt/core.h>

#include <sstream>

#include "imageio/image_io.h"

namespace tavpcx::tool {
namespace {

// Text as roff shows it: backslashes and minus signs escaped, no line
// starting with a control character.
std::string Roff(const std::string& text) {
  // Each call counts as the start of a line, even when the result is appended to the middle of
  // one. That does no harm, because \& prints nothing.
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // roff takes a line that begins with a dot or an apostrophe as a request and would swallow it,
    // so \& goes in front.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    // A newline inside the text makes the next character subject to the control character test
    // again.
    lineStart = c == '\n';
  }
  return out;
}

// An empty group marks a hidden subcommand, which thus stays out of the manual and the completion
// alike.
std::vector<const CLI::App*> Commands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App* c) { return !c->get_group().empty(); });
}

// Options shown by --help: not hidden (an empty group), not the help flag.
std::vector<const CLI::Option*> Shown(const CLI::App& app, bool positional) {
  return app.get_options([&](const CLI::Option* o) {
    return !o->get_group().empty() && o->get_positional() == positional && !o->check_lname("help");
  });
}

// Joins short names first, then long ones, with a comma before all but the first: short "o" and
// long "output" give "-o, --output".
std::string OptionNames(const CLI::Option* o) {
  std::string names;
  for (const std::string& s : o->get_snames()) names += (names.empty() ? "-" : ", -") + s;
  for (const std::string& l : o->get_lnames()) names += (names.empty() ? "--" : ", --") + l;
  return names;
}

// CLI11 gives a flag an expected maximum of 0, so anything above that is followed by a value.
bool TakesValue(const CLI::Option* o) { return o->get_expected_max() > 0; }

// Builds one usage line from the command's name, a mark for options if it has visible ones, and
// its positionals. A required positional that may repeat becomes "name...", an optional one
// "[name]...".
std::string Synopsis(const CLI::App& command) {
  std::string out = command.get_name();
  if (!Shown(command, false).empty()) out += " [options]";
  for (const CLI::Option* p : Shown(command, true)) {
    const std::string name = p->get_name(true);
    const bool many = p->get_items_expected_max() > 1;
    out += " " + (p->get_required() ? name : "[" + name + "]") + (many ? "..." : "");
  }
  return out;
}

// Writes each option as a .TP entry: the line after .TP is the term, what follows is its indented
// text. Positionals are headed by their bare name, others by their names and, if they take a
// value, its type.
void OptionList(std::ostringstream& out, const std::vector<const CLI::Option*>& options) {
  for (const CLI::Option* o : options) {
    std::string head = o->get_positional() ? o->get_name(true) : OptionNames(o);
    if (!o->get_positional() && TakesValue(o)) head += " " + o->get_type_name();
    // Lines of a description stay lines.
    std::string text = Roff(o->get_description());
    // Runs after Roff, which would otherwise escape the dot of the inserted .br. The replacement
    // is five characters long, so stepping by 5 lands behind it and its own newlines are not found
    // again.
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 5) {
      text.replace(at, 1, "\n.br\n");
    }
    out << ".TP\n.B " << Roff(head) << "\n" << text;
    if (!o->get_default_str().empty()) out << Roff(" (default: " + o->get_default_str() + ")");
    out << "\n";
  }
}

}  // namespace

// The libraries compiled in, for --version.
std::string VersionText(const std::string& version) {
  std::string text = "tavpcx " + version;
  std::string libraries = tavpcx::imageio::LibraryVersions();
#ifdef TAVPCX_CURL_VERSION
  // The macro must be a string literal, since it is pasted between two others at compile time. The
  // comma is added only when image libraries were listed before it.
  libraries += std::string(libraries.empty() ? "" : ", ") + "libcurl " TAVPCX_CURL_VERSION +
               " (through libtavinet, for URLs)";
#endif
  return text + "\nlibraries: " + (libraries.empty() ? "none (PNM and PCX only)" : libraries);
}

// The layout matters as much as the words, because ManPage parses it: headings start in column 0,
// entries are indented by exactly two spaces, continuations by more. Two spaces in a row inside an
// entry split it into a term and its description, so running prose must use single ones.
const char* const kHelpFooter =
    "Inputs:\n"
    "  Documents may be named by URL (http://, https://, ftp://) wherever they are read.\n"
    "  Each is downloaded whole first and read from a copy on disk.\n"
    "Cache:\n"
    "  $XDG_CACHE_HOME/tavinet (else ~/.cache/tavinet). A copy is used while it is fresh\n"
    "  by its max-age, else the server is asked again (a 304 keeps it). Delete the folder\n"
    "  to empty it.\n"
    "Environment:\n"
    "  TAVINET_CACHE_MAX        bytes the cache may hold (default 268435456), the least\n"
    "                           recently used entries going first; TAVINET_CACHE_MAX=0\n"
    "                           switches caching off\n"
    "  TAVINET_MAX_SIZE         bytes a document may have (default 1073741824)\n"
    "  TAVINET_CONNECT_TIMEOUT  seconds to wait for a connection (default 30)\n"
    "  TAVINET_STALL_TIMEOUT    seconds a transfer may run at under 1024 bytes a second\n"
    "                           (default 60)\n"
    "  TAVINET_DEADLINE         seconds a whole download may take (default 600)\n"
    "  TAVINET_CA_FILE          PEM certificates to trust for https besides the system's\n"
    "  https_proxy, no_proxy    proxies, as for curl\n"
    "Outputs:\n"
    "  Outputs are written to hidden temporary files beside them, made for the owner only,\n"
    "  and renamed into place when the command has succeeded; an output that is one of the\n"
    "  inputs is refused. '-' as an output is standard output.\n"
    "Exit status:\n"
    "  0 success, 1 a failure (info goes on past failing documents and pages and ends\n"
    "  with 1), 2 a mistake in the command line; 128 + N after signal N (130 Ctrl-C,\n"
    "  143 SIGTERM, 129 SIGHUP), the temporary files removed.";

// Writes the sections in a fixed order, visiting the commands twice: once for the synopsis and
// once for their details. The footer is then read line by line and turned into the closing
// sections.
std::string ManPage(const CLI::App& app, const std::string& version) {
  std::ostringstream out;
  const std::string description = app.get_description();
  // Without a newline, find gives npos and substr keeps the whole description.
  const std::string summary = description.substr(0, description.find('\n'));
  out << ".TH TAVPCX 1 \"\" \"" << Roff(version) << "\" \"User Commands\"\n";
  // rfind from position 0 tests only the start of the string; 8 is the length of "tavpcx: ", which
  // would otherwise repeat the name already written before the dash.
  const std::string name = summary.rfind("tavpcx: ", 0) == 0 ? summary.substr(8) : summary;
  out << ".SH NAME\ntavpcx \\- " << Roff(name) << "\n";
  out << ".SH SYNOPSIS\n";
  for (const CLI::App* c : Commands(app)) {
    out << ".B tavpcx\n" << Roff("[global options] " + Synopsis(*c)) << "\n.br\n";
  }
  out << ".SH DESCRIPTION\n" << Roff(description) << "\n";
  out << ".SH GLOBAL OPTIONS\n";
  OptionList(out, Shown(app, false));
  out << ".SH COMMANDS\n";
  for (const CLI::App* c : Commands(app)) {
    out << ".SS " << Roff(Synopsis(*c)) << "\n" << Roff(c->get_description()) << "\n";
    OptionList(out, Shown(*c, true));
    OptionList(out, Shown(*c, false));
    // CLI11 copies the parent's footer into a subcommand when it is created. An equal footer is
    // therefore left out here, as it is printed once in the sections below.
    if (c->get_footer() != app.get_footer()) out << ".PP\n" << Roff(c->get_footer()) << "\n";
  }
  // The footer of --help: a heading line ("Environment:") opens a section;
  // an indented line starts an entry, a deeper one continues it; an entry
  // with a column gap ("NAME    text") is a term and its description.
  std::istringstream footer(app.get_footer());
  std::string line, prose;
  // Prose gathers entries without a column gap into one paragraph, which has to be written before
  // a term or a heading follows, or it would appear after it.
  const auto flush = [&] {
    if (!prose.empty()) out << Roff(prose) << "\n";
    prose.clear();
  };
  const auto entry = [&](const std::string& text) {
    const size_t gap = text.find("  ");
    if (gap == std::string::npos) {
      prose += (prose.empty() ? "" : " ") + text;
      return;
    }
    flush();
    // For "TAVINET_CACHE_MAX        bytes ..." the gap is found at 17 and the description starts
    // at 25.
    const size_t start = text.find_first_not_of(' ', gap);
    out << ".TP\n.B " << Roff(text.substr(0, gap)) << "\n" << Roff(text.substr(start)) << "\n";
  };
  // An entry is held back here until the next entry, a heading or the end of the footer shows that
  // no continuation line belongs to it.
  std::string pending;
  while (std::getline(footer, line)) {
    if (line.empty()) continue;
    const size_t indent = line.find_first_not_of(' ');
    if (indent == 0) {
      // The held entry still belongs to the previous section, so it goes out, along with any
      // prose, before the new heading is written.
      if (!pending.empty()) entry(pending);
      pending.clear();
      flush();
      std::string heading = line.substr(0, line.size() - (line.back() == ':' ? 1 : 0));
      for (char& ch : heading) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      out << ".SH " << Roff(heading) << "\n";
    } else if (indent == 2) {
      if (!pending.empty()) entry(pending);
      pending = line.substr(2);
    } else {
      // The continuation's indentation is cut and replaced by one space; kept, it would look like
      // a column gap.
      pending += " " + line.substr(indent);
    }
  }
  // The last entry has no successor to push it out.
  if (!pending.empty()) entry(pending);
  flush();
  return out.str();
}

// The generated function first looks for the command among the words before the cursor, then
// offers the values of the preceding option, and only then options, commands or file names.
std::string BashCompletion(const CLI::App& app, const OptionValues& values) {
  std::ostringstream out;
  const auto names = [](const std::vector<const CLI::Option*>& options) {
    std::string list;
    for (const CLI::Option* o : options) {
      for (const std::string& s : o->get_snames()) list += " -" + s;
      for (const std::string& l : o->get_lnames()) list += " --" + l;
    }
    // The leading space is cut off; an empty list is returned as it is, since substr(1) on an
    // empty string throws.
    return list.empty() ? list : list.substr(1);
  };
  // Options whose value is no file name.
  const auto valued = [](const std::vector<const CLI::Option*>& options) {
    std::string list;
    for (const CLI::Option* o : options) {
      // Output names complete as file names.
      if (!TakesValue(o) || o->check_lname("output")) continue;
      for (const std::string& s : o->get_snames()) list += "|-" + s;
      for (const std::string& l : o->get_lnames()) list += "|--" + l;
    }
    // The result, such as "-t|--type", serves both as a bash case pattern and, put between bars,
    // as a list to search for "|$prev|".
    return list.empty() ? list : list.substr(1);
  };
  std::string commands;
  for (const CLI::App* c : Commands(app)) commands += (commands.empty() ? "" : " ") + c->get_name();
  out << "# bash completion for tavpcx, written by tavpcx --completion\n"
      << "_tavpcx() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      << "  local command='' i\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    case ${COMP_WORDS[i]} in\n";
  const std::string globalValued = valued(Shown(app, false));
  // Skips the option's value too, so that it is not taken for the command. The branch must precede
  // "-*", as case takes the first match, and is left out when empty because bash rejects a branch
  // without a pattern.
  if (!globalValued.empty()) out << "      " << globalValued << ") ((i++)) ;;\n";
  out << "      -*) ;;\n"
      << "      *) command=${COMP_WORDS[i]}; break ;;\n"
      << "    esac\n"
      << "  done\n"
      << "  case $prev in\n";
  // The words are placed between single quotes as they stand, and compgen splits them at spaces,
  // so a value may contain neither.
  for (const auto& [option, list] : values) {
    std::string words;
    for (const std::string& v : list) words += (words.empty() ? "" : " ") + v;
    out << "    " << option << ") COMPREPLY=($(compgen -W '" << words
        << "' -- \"$cur\")); return ;;\n";
  }
  out << "  esac\n"
      << "  if [[ -z $command ]]; then\n"
      << "    if [[ $cur == -* ]]; then\n"
      << "      COMPREPLY=($(compgen -W '" << names(Shown(app, false)) << " --help' -- "
      << "\"$cur\"))\n"
      << "    else\n"
      << "      COMPREPLY=($(compgen -W '" << commands << "' -- \"$cur\"))\n"
      << "    fi\n"
      << "    return\n"
      << "  fi\n"
      << "  local options='' valued=''\n"
      << "  case $command in\n";
  for (const CLI::App* c : Commands(app)) {
    // Shown leaves the help flag out, so --help is added by hand.
    out << "    " << c->get_name() << ") options='" << names(Shown(*c, false)) << " --help'";
    const std::string v = valued(Shown(*c, false));
    if (!v.empty()) out << "; valued='" << v << "'";
    out << " ;;\n";
  }
  // After an option that takes a value, nothing is offered rather than misleading file names.
  // Discarding the errors of compopt keeps a bash without it quiet.
  out << "  esac\n"
      << "  if [[ $cur == -* ]]; then\n"
      << "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
      << "    return\n"
      << "  fi\n"
      << "  if [[ -n $valued && \"|$valued|\" == *\"|$prev|\"* ]]; then\n"
      << "    return\n"
      << "  fi\n"
      << "  compopt -o filenames 2>/dev/null\n"
      << "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      << "}\n"
      << "complete -F _tavpcx tavpcx\n";
  return out.str();
}

}  // namespace tavpcx::tool
