// Writes a VS_VERSIONINFO block to a file, for a library build to embed.
//
//   tav_version_block OUT --file-version 51.180.0.0 --translation 0409:04b0
//                     [--string Key=Value]... [--no-string-file-info]
//                     [--no-file-version-string] [--no-var-file-info]
//                     [--no-fixed-file-info]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/version_block.h"

namespace {

// Returns 2 so that main can report and exit in one statement; build and write failures come
// through here too, so the exit status alone does not tell them from a bad argument.
int Usage(const char* why) {
  std::fprintf(stderr, "tav_version_block: %s\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavpcx::platform;
  if (argc < 2) return Usage("no output file");
  const std::string out = argv[1];
  std::string fileVersion;
  std::vector<VersionTranslation> translations;
  std::vector<std::pair<std::string, std::string>> strings;
  VersionBlockOptions options;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances i past the value, so the loop does not read it as an option; at the end of the
    // arguments it gives null and leaves i alone.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--file-version") {
      const char* v = next();
      if (!v) return Usage("--file-version needs a value");
      fileVersion = v;
    } else if (arg == "--translation") {
      const char* v = next();
      unsigned language = 0, codePage = 0;
      if (!v || std::sscanf(v, "%x:%x", &language, &codePage) != 2 || language > 0xFFFF ||
          codePage > 0xFFFF) {
        return Usage("--translation needs LANG:CODEPAGE in hexadecimal");
      }
      // Order matters: the first pair also names the StringTable, so 0409:04b0 first gives the key
      // "040904b0".
      translations.push_back({static_cast<uint16_t>(language), static_cast<uint16_t>(codePage)});
    } else if (arg == "--string") {
      const char* v = next();
      // A missing value becomes an empty string, which has no '=' and so fails the check below.
      const std::string pair = v ? v : "";
      const size_t eq = pair.find('=');
      // Splits at the first '=': "A=b=c" gives key "A" and value "b=c", and "A=" an empty value.
      if (eq == std::string::npos || eq == 0) return Usage("--string needs KEY=VALUE");
      strings.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    } else if (arg == "--no-string-file-info") {
      options.stringFileInfo = false;
    } else if (arg == "--no-file-version-string") {
      options.fileVersionString = false;
    } else if (arg == "--no-var-file-info") {
      options.varFileInfo = false;
    } else if (arg == "--no-fixed-file-info") {
      options.fixedFileInfo = false;
    } else {
      return Usage(("unknown argument " + arg).c_str());
    }
  }
  std::vector<uint8_t> block;
  try {
    // Throws on text that is not UTF-8 or a node over 65535 bytes; building before fopen keeps an
    // existing output file from being truncated then.
    block = BuildVersionBlock(fileVersion, translations, strings, options);
  } catch (const std::exception& e) {
    return Usage(e.what());
  }
  std::FILE* file = std::fopen(out.c_str(), "wb");
  if (!file) return Usage(("cannot write " + out).c_str());
  const bool ok = std::fwrite(block.data(), 1, block.size(), file) == block.size();
  // fclose comes first so that it runs even after a short write; it also flushes, so a full disk
  // may show only here.
  if (std::fclose(file) != 0 || !ok) return Usage(("cannot write " + out).c_str());
  return 0;
}
