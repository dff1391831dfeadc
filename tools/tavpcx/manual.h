// The manual page and the bash completion of tavpcx, written from the same
// option tables as --help, so that the three never disagree.
#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

namespace tavpcx::tool {

// Option names ("--type") with the values they take, for completion.
using OptionValues = std::map<std::string, std::vector<std::string>>;

// The footer of --help: URL inputs, the cache and its settings, exit status.
extern const char* const kHelpFooter;

// What --version prints: the tool's version and the libraries compiled in.
std::string VersionText(const std::string& version);

// A man page (roff, section 1): name, synopsis, every command with its
// arguments and options, and the footer of --help as further sections.
std::string ManPage(const CLI::App& app, const std::string& version);

// A bash completion script: commands, each command's options, the values of
// the options in values, and file names elsewhere.
std::string BashCompletion(const CLI::App& app, const OptionValues& values);

}  // namespace tavpcx::tool
