// Runs in a process of its own, in a folder of its own, beside a stand-in for
// the internet library (or none): a library that cannot be used is
// remembered for the life of the process. The scenario is chosen at build
// time (TAV_URL_PROBE_<name>).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/file_stream.h"
#include "io/stream_rec.h"
#include "platform/platform.h"

namespace tavpcx::test {
namespace {

using namespace tavpcx::io;
namespace fs = std::filesystem;

[[maybe_unused]] std::vector<std::string> Calls() {
  std::ifstream in("fake_tavinet_calls.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A plain file still opens, by name and by "file://" name.
[[maybe_unused]] void ExpectFilesOpen() {
  { std::ofstream("probe-local.bin") << "local"; }
  const std::u16string path = fs::absolute("probe-local.bin").u16string();
  for (const std::u16string& name : {path, u"file://" + path}) {
    const int32_t s = FileOpen(name.c_str(), 0, 0, 0, 0);
    ASSERT_GT(s, 0);
    char buffer[8] = {};
    EXPECT_EQ(FileRead(s, buffer, 8), 5);
    EXPECT_EQ(FileClose(s), 0);
  }
}

#if defined(TAV_URL_PROBE_missing)

TEST(UrlLibraryProbe, WithoutTheLibraryUrlsFailAndItIsNotLookedForAgain) {
  ASSERT_FALSE(fs::exists("libtavinet.so"));
  EXPECT_EQ(FileOpen(u"http://127.0.0.1:9/a.pcx", 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  ExpectFilesOpen();
  // The library appears, with the resource in its cache: it is not tried.
  fs::copy_file(TAV_TAVINET_FILE, "libtavinet.so", fs::copy_options::overwrite_existing);
  const fs::path home = fs::absolute("probe-cache");
  fs::create_directories(home / "tavinet");
  setenv("XDG_CACHE_HOME", home.c_str(), 1);
  FILE* pipe = popen("printf %s 'http://127.0.0.1:9/a.pcx' | sha256sum", "r");
  ASSERT_NE(pipe, nullptr);
  char hex[65] = {};
  ASSERT_EQ(fread(hex, 1, 64, pipe), 64u);
  pclose(pipe);
  std::ofstream(home / "tavinet" / hex) << "cached";
  const std::u16string base = u"http://127.0.0.1:9/";
  EXPECT_EQ(FileOpen(u"http://127.0.0.1:9/a.pcx", 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  EXPECT_EQ(FileOpen(u"a.pcx", 0, 0, reinterpret_cast<TavBase>(base.c_str()), 0),
            TAV_E_CANNOT_OPEN);
  EXPECT_EQ(platform::FindLoadedModule("WININET"), nullptr);
  fs::remove("libtavinet.so");
  EXPECT_EQ(LiveStreamCount(), 0);
}

#elif defined(TAV_URL_PROBE_partial)

TEST(UrlLibraryProbe, LibraryLackingAFunctionCountsAsNone) {
  std::remove("fake_tavinet_calls.txt");
  EXPECT_EQ(FileOpen(u"http://127.0.0.1:9/a.pcx", 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  EXPECT_EQ(FileOpen(u"ftp://127.0.0.1:9/a.pcx", 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  ExpectFilesOpen();
  // Loaded once, looked at, never called, and not loaded again.
  EXPECT_EQ(Calls(), std::vector<std::string>{"load"});
  EXPECT_EQ(platform::FindLoadedModule("WININET"), nullptr);
  EXPECT_EQ(LiveStreamCount(), 0);
}

#elif defined(TAV_URL_PROBE_cut)

TEST(UrlLibraryProbe, DownloadWhoseReadFailsOpensNothing) {
  std::remove("fake_tavinet_calls.txt");
  EXPECT_EQ(FileOpen(u"http://127.0.0.1:9/a.pcx", 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  // The broken download is not followed by an open from the cache.
  const std::vector<std::string> expected = {"load",
                                             "combine",
                                             "session offline",
                                             "url offline missing",
                                             "session online",
                                             "url online",
                                             "read online",
                                             "read online fails",
                                             "close",
                                             "close",
                                             "close"};
  EXPECT_EQ(Calls(), expected);
  EXPECT_EQ(LiveStreamCount(), 0);
}

#endif

}  // namespace
}  // namespace tavpcx::test
