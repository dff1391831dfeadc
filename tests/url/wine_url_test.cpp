// URL streams under Wine, through Wine's own WinINet, against a local HTTP
// server: what Wine's library supports. Its cache lives in the Wine prefix;
// every run uses URLs of its own (a fresh port and folder).
#include <gtest/gtest.h>
#include <tav/tavpcxn.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "interop/interop_support.h"
#include "io/file_stream.h"
#include "io/stream_rec.h"
#include "platform/platform.h"
#include "support/pcx_builder.h"
#include "support/temp_files.h"
#include "url/local_server.h"

namespace tavpcx::test {
namespace {

using namespace tavpcx::io;
namespace fs = std::filesystem;

// Opens http names through FileOpen and through the driver, and compares what comes back with the
// bytes or the document stored on disk. The fixture makes a site folder, Put fills it, and a
// LocalServer serves it while the test body runs. One environment variable splits the tests: with
// it set, the fixture's tests skip and only the last test does its work, checking that URL names
// fail while local files still open.
std::vector<uint8_t> SmallDcx() {
  const auto page = PalettePcx();
  return DcxBuilder().Page(page).Page(page).Bytes();
}

// Only the variable's presence counts: a value of 0 switches WININET off here as well.
bool WinInetSwitchedOff() { return std::getenv("TAV_EXPECT_NO_WININET") != nullptr; }

class WineUrlStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp returns at once and the test body does not run, so site_ stays empty without
    // harm.
    if (WinInetSwitchedOff()) GTEST_SKIP() << "this run has WININET switched off";
    if (!ServersRunHere()) GTEST_SKIP() << "no Z:\\usr\\bin\\python3 to run the server";
    std::random_device entropy;
    site_ = dir_.path() / ("site" + std::to_string(entropy() % 1000000));
    fs::create_directories(site_);
  }
  fs::path Put(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const fs::path path = site_ / name;
    fs::create_directories(path.parent_path());
    WriteFileBytes(path, bytes);
    return path;
  }
  TempDir dir_;
  fs::path site_;
};

std::vector<uint8_t> ReadAll(int32_t handle) {
  std::vector<uint8_t> out;
  uint8_t buffer[1000];
  // A negative result ends the loop just as the end of the stream does, so a failed read shows up
  // as missing bytes in the caller's comparison.
  for (int32_t got; (got = FileRead(handle, buffer, sizeof buffer)) > 0;) {
    out.insert(out.end(), buffer, buffer + got);
  }
  return out;
}

TEST_F(WineUrlStreams, RelativeNameIsCombinedOpenedAndRead) {
  const auto bytes = Counting(70000);
  Put("docs/a.bin", bytes);
  LocalServer http("http", site_);
  const std::u16string base = W(http.Url("docs/old/index.html"));
  // Against docs/old/index.html the last segment drops, leaving docs/old/, and ../ climbs to
  // docs/, which gives docs/a.bin. The base travels as a cast pointer, so the string must outlive
  // the call.
  const int32_t s = FileOpen(u"../a.bin", 0, 0, reinterpret_cast<TavBase>(base.c_str()), 0);
  ASSERT_GT(s, 0);
  EXPECT_EQ(std::u16string(StreamOf(s)->name), W(http.Url("docs/a.bin")));
  EXPECT_EQ(ReadAll(s), bytes);
  EXPECT_EQ(FileWrite(s, "x", 1), TAV_E_ACCESS_DENIED);
  EXPECT_EQ(FileClose(s), 0);
}

TEST_F(WineUrlStreams, DocumentReadsAsFromDiskOrFailsCleanlyWithoutPositioning) {
  const fs::path dcx = Put("fax.dcx", SmallDcx());
  LocalServer http("http", site_);
  const std::string url = http.Url("fax.dcx");
  const int32_t s = FileOpen(W(url).c_str(), 0, 0, 0, 0);
  ASSERT_GT(s, 0);
  // This probe decides which outcome the driver's read below is held to.
  const int32_t seek = FileSeek(s, 4, 0);
  EXPECT_EQ(FileClose(s), 0);
  const DriverDoc got = ReadNamedWithDriver(url);
  if (seek != 4) {
    // The document cannot be positioned in: it fails with the positioning
    // code, after the first bytes were read, instead of crashing.
    EXPECT_EQ(seek, -1);
    EXPECT_EQ(got.openStatus, TAV_E_SEEK_FAILED);
    // The skip ends the body, but a failed expectation above still fails the test.
    GTEST_SKIP() << "Wine's InternetSetFilePointer does not move (it answers " << seek
                 << "): documents cannot be read over http here";
  }
  const DriverDoc want = ReadWithDriver(dcx);
  ASSERT_EQ(got.openStatus, 0);
  // A differing count must stop the test before the loop indexes got.pages by want's size.
  ASSERT_EQ(got.pageCount, want.pageCount);
  for (size_t i = 0; i < want.pages.size(); ++i) {
    EXPECT_EQ(got.pages[i].width, want.pages[i].width);
    EXPECT_EQ(got.pages[i].colorMap, want.pages[i].colorMap);
    EXPECT_TRUE(got.pages[i].stored == want.pages[i].stored);
  }
}

TEST(WineWithoutWinInet, UrlNamesFailAndFilesStillOpen) {
  if (!WinInetSwitchedOff()) GTEST_SKIP() << "runs only where WININET is switched off";
  EXPECT_EQ(platform::LoadModule(u"WININET"), nullptr);
  EXPECT_EQ(FileOpen(u"http://127.0.0.1:9/a.pcx", 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  const std::u16string base = u"http://127.0.0.1:9/";
  // A plain name fails too, because the http base turns it into a URL.
  EXPECT_EQ(FileOpen(u"a.pcx", 0, 0, reinterpret_cast<TavBase>(base.c_str()), 0),
            TAV_E_CANNOT_OPEN);
  TempDir dir;
  const fs::path path = dir.Write("local.bin", Counting(10));
  const int32_t s = FileOpen((u"file://" + path.u16string()).c_str(), 0, 0, 0, 0);
  ASSERT_GT(s, 0);
  EXPECT_EQ(ReadAll(s), Counting(10));
  EXPECT_EQ(FileClose(s), 0);
  // Counts streams left behind by the two failed opens as well as by the closed file.
  EXPECT_EQ(LiveStreamCount(), 0);
}

}  // namespace
}  // namespace tavpcx::test
