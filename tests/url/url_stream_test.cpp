// URL streams of the built-in table against real servers on 127.0.0.1, each
// test with a cache folder of its own.
#include "io/url_stream.h"

#include <gtest/gtest.h>
#include <tav/tavinet.h>
#include <tav/tavpcxn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

// A DCX of three pages, one of them larger than a download piece.

std::vector<uint8_t> ThreePageDcx() {
  // PCX limits are inclusive, so an xMax of 1727 counted from 0 means 1728 pixels; at one bit each
  // that is 1728 / 8 = 216 bytes per line, and a yMax of 99 means 100 lines. Keep the three values
  // in step when changing one.
  PcxHeaderFields mono;
  mono.bitsPerPixel = 1;
  mono.planes = 1;
  mono.xMax = 1727;
  mono.yMax = 99;
  mono.bytesPerLine = 216;
  // A colour page keeps its samples in three planes, and bytesPerLine counts one plane only: 100
  // pixels of 8 bits are 100 bytes, 300 for a whole line.
  PcxHeaderFields rgb;
  rgb.bitsPerPixel = 8;
  rgb.planes = 3;
  rgb.xMax = 99;
  rgb.yMax = 99;
  rgb.bytesPerLine = 100;
  // The two patterned pages have different salts, so a reader that hands out the data of the wrong
  // page is caught when the stored bytes are compared.
  return DcxBuilder()
      .Page(PcxFile(mono).Data(Counting(5000, 2)).Bytes())
      .Page(PcxFile(rgb).Data(Counting(70000, 3)).Bytes())
      .Page(PalettePcx())
      .Bytes();
}

// Compares what the driver read from a URL with what it read from the same file on disk. The
// ASSERT macros leave only this helper, so after a failure the caller goes on to its next
// document.
void ExpectSameDocument(const DriverDoc& got, const DriverDoc& want, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(got.openStatus, 0);
  EXPECT_EQ(got.kind, want.kind);
  ASSERT_EQ(got.pageCount, want.pageCount);
  // The loop below indexes got.pages by the size of want.pages, so the vectors themselves must
  // agree and not just the reported page counts.
  ASSERT_EQ(got.pages.size(), want.pages.size());
  for (size_t i = 0; i < want.pages.size(); ++i) {
    const DriverPage& a = got.pages[i];
    const DriverPage& b = want.pages[i];
    SCOPED_TRACE("page " + std::to_string(i + 1));
    EXPECT_EQ(a.status, b.status);
    // Comparing the fields as one vector makes a single failure print all the values of both pages
    // side by side.
    EXPECT_EQ(
        std::vector<int32_t>({a.width, a.length, a.bits, a.samples, a.photometric, a.planar,
                              a.bytesPerLine, a.xPosition, a.yPosition, a.version, a.compression}),
        std::vector<int32_t>({b.width, b.length, b.bits, b.samples, b.photometric, b.planar,
                              b.bytesPerLine, b.xPosition, b.yPosition, b.version, b.compression}));
    EXPECT_EQ(a.xResolution, b.xResolution);
    EXPECT_EQ(a.yResolution, b.yResolution);
    EXPECT_EQ(a.colorMap, b.colorMap);
    // Plain == inside EXPECT_TRUE keeps the test log from being filled with page data; on a
    // mismatch only the two sizes are printed.
    EXPECT_TRUE(a.stored == b.stored) << a.stored.size() << " bytes, from disk " << b.stored.size();
    EXPECT_EQ(a.endCode, b.endCode);
  }
}

// Gives each test a home folder with two parts: site(), which the servers hand out, and cache(),
// where the library keeps its downloads. Settings travel through environment variables, which
// belong to the whole process, so SetUp puts the common ones back to known values.
// TAVINET_MAX_SIZE, TAVINET_DEADLINE and TMPDIR are not among them: a test that sets one of these
// has to undo it itself.
class UrlStreams : public ::testing::Test {
 protected:
  // A fatal failure or a skip in here keeps the test body from running, but TearDown still runs.
  void SetUp() override {
    ASSERT_EQ(LiveStreamCount(), 0);
    if (!ServersRunHere()) GTEST_SKIP() << "no /usr/bin/python3 for the servers";
    fs::create_directories(site());
    SetEnv("XDG_CACHE_HOME", home_.path().string());
    // Nothing between the tests and their own servers.
    for (const char* proxy : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "HTTPS_PROXY",
                              "FTP_PROXY", "ALL_PROXY"}) {
      SetEnv(proxy, "");
    }
    SetEnv("no_proxy", "*");
    SetEnv("TAVINET_CONNECT_TIMEOUT", "10");
    SetEnv("TAVINET_STALL_TIMEOUT", "10");
    // An empty value removes the variable, which undoes the cache bound or the trusted certificate
    // of an earlier test. HttpsCertificateIsVerified relies on starting without TAVINET_CA_FILE.
    SetEnv("TAVINET_CACHE_MAX", "");
    SetEnv("TAVINET_CA_FILE", "");
  }
  void TearDown() override { EXPECT_EQ(LiveStreamCount(), 0) << "the test left a stream open"; }

  fs::path site() const { return home_.path() / "site"; }
  // Follows from XDG_CACHE_HOME being home_: the library adds the folder "tavinet" itself. A test
  // that points the variable elsewhere cannot use CacheFiles() to look at the result.
  fs::path cache() const { return home_.path() / "tavinet"; }
  // The name may contain folders, as "docs/a.pcx" does; they are made first. The returned path
  // serves to compare with the disk or to change the file later.
  fs::path Put(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const fs::path path = site() / name;
    fs::create_directories(path.parent_path());
    WriteFileBytes(path, bytes);
    return path;
  }
  // Files in the cache folder: entries and temporary files alike.
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> names;
    // With an error code the iterator of a folder that does not exist is simply at its end instead
    // of throwing. A cache folder that was never made therefore counts as empty.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache(), ec)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  // The test framework builds a new fixture object for each test, so no cached copy carries over
  // from one test to the next.
  TempDir home_;
};

// The whole of a stream, read in pieces of piece bytes.
std::vector<uint8_t> ReadAll(int32_t handle, int32_t piece = 1000) {
  // Starts at the stream's current position, not at its beginning. Both the end (0) and an error
  // (negative) stop the loop, so a failed read shows as missing bytes when the caller compares the
  // result.
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(static_cast<size_t>(piece));
  for (int32_t got; (got = FileRead(handle, buffer.data(), piece)) > 0;) {
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  }
  return out;
}

// A load of the internet library of the test's own, as a host keeps one to
// ask why an open failed: the driver unloads the library with the stream.
class InternetLibrary {
 public:
  InternetLibrary() : module_(platform::LoadModule(u"WININET")) {
    if (module_ != nullptr) {
      lastFailure_ = reinterpret_cast<TavInetLastFailureFn>(
          platform::GetSymbol(module_, "TavInetLastFailure"));
    }
    // The ASSERT macros return from the function and cannot be used in a constructor. The check is
    // therefore not fatal, and LastFailure() has to cope with a null pointer.
    EXPECT_NE(lastFailure_, nullptr) << "the library tells why an open failed";
  }
  // lastFailure_ points into the module, so it must not be called once the module is released.
  ~InternetLibrary() {
    if (module_ != nullptr) platform::UnloadModule(module_);
  }
  // "<kind> <text>" of the thread's last failure.
  std::string LastFailure() const {
    // This text has no number in front, so it equals no result of Failure() and the comparison in
    // the test fails instead of crashing.
    if (lastFailure_ == nullptr) return "(no TavInetLastFailure)";
    // No kind is expected to be -1, so a call that leaves the kind unset becomes visible.
    int32_t kind = -1;
    const char* text = lastFailure_(&kind);
    return std::to_string(kind) + " " + text;
  }

 private:
  platform::ModuleHandle module_;
  TavInetLastFailureFn lastFailure_ = nullptr;
};

// Builds the expected text in the same form as InternetLibrary::LastFailure(), so one string
// comparison checks both the kind and the wording.
std::string Failure(int32_t kind, const std::string& text) {
  return std::to_string(kind) + " " + text;
}

// Writes bytes as the new version of a served file, modified later than the
// old one by whole seconds (HTTP dates have no finer unit).
void Change(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // Must be read before the write, which sets a new time. Adding ten seconds to the old time makes
  // the step certain: a file of 12:00:00.3 becomes one of 12:00:10.3, however quickly the test
  // runs.
  const auto before = fs::last_write_time(path);
  WriteFileBytes(path, bytes);
  fs::last_write_time(path, before + std::chrono::seconds(10));
}

TEST_F(UrlStreams, DocumentsReadExactlyAsFromDisk) {
  const fs::path pcx = Put("page.pcx", PalettePcx());
  const fs::path dcx = Put("fax.dcx", ThreePageDcx());
  fs::path cert, key;
  ASSERT_TRUE(MakeCertificate(home_.path(), &cert, &key)) << "openssl makes the certificate";
  // Needed before the https URLs are opened, since the certificate made here is not trusted
  // otherwise.
  SetEnv("TAVINET_CA_FILE", cert.string());
  LocalServer http("http", site());
  LocalServer https("https", site(), {cert.string(), key.string()});
  LocalServer ftp("ftp", site());
  for (const LocalServer* server : {&http, &https, &ftp}) {
    for (const auto& [name, path] : {std::pair{"page.pcx", pcx}, std::pair{"fax.dcx", dcx}}) {
      const std::string url = server->Url(name);
      // Both readers get the same second argument, 3000, so that the way the document arrives is
      // the only difference between them.
      ExpectSameDocument(ReadNamedWithDriver(url, 3000), ReadWithDriver(path, 3000), url);
    }
  }
  // The comparisons above only show that both sides agree; this one ties the disk side to the
  // three pages that were built.
  EXPECT_EQ(ReadWithDriver(dcx).pageCount, 3);
}

TEST_F(UrlStreams, HttpsCertificateIsVerified) {
  Put("page.pcx", PalettePcx());
  fs::path cert, key;
  ASSERT_TRUE(MakeCertificate(home_.path(), &cert, &key));
  LocalServer https("https", site(), {cert.string(), key.string()});
  // The test's own certificate is trusted only through the setting.
  EXPECT_EQ(FileOpen(W(https.Url("page.pcx")).c_str(), 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  // The refused open must leave no entry, or the second open of the same URL could succeed from
  // the cache rather than through the certificate setting.
  EXPECT_TRUE(CacheFiles().empty());
  SetEnv("TAVINET_CA_FILE", cert.string());
  const int32_t s = FileOpen(W(https.Url("page.pcx")).c_str(), 0, 0, 0, 0);
  ASSERT_GT(s, 0);
  EXPECT_EQ(FileClose(s), 0);
}

TEST_F(UrlStreams, SchemesAreRecognisedInAnyCase) {
  const auto bytes = Counting(5000);
  Put("a.bin", bytes);
  LocalServer http("http", site());
  LocalServer ftp("ftp", site());
  // Url() would put the server's kind in front, in lower case, so the part after the scheme is put
  // together here and the scheme added in several spellings.
  const std::string httpTail = "://127.0.0.1:" + std::to_string(http.port()) + "/a.bin";
  const std::string ftpTail = "://127.0.0.1:" + std::to_string(ftp.port()) + "/a.bin";
  for (const std::string& name :
       {"HTTP" + httpTail, "Http" + httpTail, "Ftp" + ftpTail, "FTP" + ftpTail}) {
    SCOPED_TRACE(name);
    const int32_t s = FileOpen(W(name).c_str(), 0, 0, 0, 0);
    ASSERT_GT(s, 0);
    EXPECT_EQ(ReadAll(s), bytes);
    EXPECT_EQ(FileClose(s), 0);
  }
}

TEST_F(UrlStreams, RelativeNameIsCombinedWithTheBase) {
  const auto bytes = Counting(3000);
  Put("docs/a.pcx", bytes);
  LocalServer http("http", site());
  // The base is only a name to combine with; no such file is served. "../a.pcx" drops index.html
  // and steps up from docs/old/ to docs/, while "/docs/a.pcx" replaces the whole path, so both
  // give docs/a.pcx.
  const std::u16string base = W(http.Url("docs/old/index.html"));
  for (const char16_t* name : {u"../a.pcx", u"/docs/a.pcx"}) {
    const int32_t s = FileOpen(name, 0, 0, reinterpret_cast<TavBase>(base.c_str()), 0);
    ASSERT_GT(s, 0);
    // The stream carries the combined URL as its name, not the relative name it was opened with.
    EXPECT_EQ(std::u16string(StreamOf(s)->name), W(http.Url("docs/a.pcx")));
    EXPECT_EQ(ReadAll(s), bytes);
    EXPECT_EQ(FileClose(s), 0);
  }
}

TEST_F(UrlStreams, FileNamesWithoutBaseLoadNoInternetLibrary) {
  // The library must not be loaded at the start either, so a module that an earlier test still
  // held would fail this test here.
  ASSERT_EQ(platform::FindLoadedModule("WININET"), nullptr);
  const fs::path path = Put("local.pcx", Counting(100));
  for (const std::string& name :
       {"file://" + path.string(), "FILE://" + path.string(), path.string()}) {
    const int32_t s = FileOpen(W(name).c_str(), 0, 0, 0, 0);
    ASSERT_GT(s, 0) << name;
    EXPECT_EQ(ReadAll(s), Counting(100));
    EXPECT_EQ(FileClose(s), 0);
  }
  EXPECT_EQ(platform::FindLoadedModule("WININET"), nullptr);
}

TEST_F(UrlStreams, CachedResourceOpensWithTheServerStopped) {
  const fs::path dcx = Put("fax.dcx", ThreePageDcx());
  LocalServer http("http", site());
  const std::string url = http.Url("fax.dcx");
  ExpectSameDocument(ReadNamedWithDriver(url), ReadWithDriver(dcx), "online");
  // From here on only the cached copy can supply the document.
  http.Stop();
  ExpectSameDocument(ReadNamedWithDriver(url), ReadWithDriver(dcx), "from the cache");
  // Exactly one file also means that the download left no temporary file beside its entry.
  EXPECT_EQ(CacheFiles().size(), 1u);
}

TEST_F(UrlStreams, HttpSeeksMoveTheLibraryFilePointer) {
  const auto bytes = Counting(50000);
  Put("a.bin", bytes);
  LocalServer http("http", site());
  const int32_t s = FileOpen(W(http.Url("a.bin")).c_str(), 0, 0, 0, 0);
  ASSERT_GT(s, 0);
  uint8_t piece[8];
  // The last argument is the origin: 0 counts from the start, 1 from the current position, 2 from
  // the end. Here 50000 - 8 = 49992.
  EXPECT_EQ(FileSeek(s, -8, 2), 49992);
  EXPECT_EQ(FileRead(s, piece, 8), 8);
  EXPECT_EQ(std::vector<uint8_t>(piece, piece + 8),
            std::vector<uint8_t>(bytes.end() - 8, bytes.end()));
  EXPECT_EQ(FileSeek(s, 100, 0), 100);
  // Counts from the 100 just reached, giving 110; the following read proves that the data moved
  // along with the reported position.
  EXPECT_EQ(FileSeek(s, 10, 1), 110);
  EXPECT_EQ(FileRead(s, piece, 8), 8);
  EXPECT_EQ(std::vector<uint8_t>(piece, piece + 8),
            std::vector<uint8_t>(bytes.begin() + 110, bytes.begin() + 118));
  // An http stream passes on the library's own -1, where an ftp stream answers TAV_E_SEEK_FAILED
  // for the same request.
  EXPECT_EQ(FileSeek(s, -1, 0), -1) << "the library's failure, unchanged";
  EXPECT_EQ(FileClose(s), 0);
}

TEST_F(UrlStreams, FtpSeeksReadForwardAndReopenToGoBack) {
  const auto bytes = Counting(50000);
  Put("a.bin", bytes);
  LocalServer ftp("ftp", site());
  const int32_t s = FileOpen(W(ftp.Url("a.bin")).c_str(), 0, 0, 0, 0);
  ASSERT_GT(s, 0);
  // Reaches into the stream's own record to see and alter what it remembers. The reference is good
  // only until FileClose.
  UrlStream& record = *static_cast<UrlStream*>(StreamOf(s)->state);
  EXPECT_EQ(record.forwardOnly, 1u);
  // Reads n bytes and compares them with those at position at. It does not seek: the stream has to
  // be there already, and it stands at at + n afterwards, which the relative seeks below count on.
  auto readAt = [&](size_t at, size_t n) {
    std::vector<uint8_t> got(n);
    EXPECT_EQ(FileRead(s, got.data(), static_cast<int32_t>(n)), static_cast<int32_t>(n));
    EXPECT_EQ(got, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n)) << at;
  };

  EXPECT_EQ(FileSeek(s, 10, 1), 10);
  readAt(10, 6);
  // The length is not known yet at this point, and this seek finds it: 50000 - 10 = 49990.
  EXPECT_EQ(FileSeek(s, -10, 2), 49990) << "reads to the end, then back";
  EXPECT_EQ(record.length, 50000);
  readAt(49990, 10);
  // The end is not looked for again: a length remembered wrongly shows it.
  record.length = 40000;
  // Answering with the false 40000 proves that the remembered length was used; looking for the end
  // again would have given 50000.
  EXPECT_EQ(FileSeek(s, 0, 2), 40000);
  // Put back so that the steps below do not work with the false length.
  record.length = 50000;
  EXPECT_EQ(FileSeek(s, 60000, 0), 50000) << "beyond the end: the length";
  EXPECT_EQ(FileSeek(s, 100, 0), 100) << "backwards: opened again";
  readAt(100, 16);
  // The previous read went from 100 to 116, so six back is 110; reading four bytes there leaves
  // the stream at 114.
  EXPECT_EQ(FileSeek(s, -6, 1), 110);
  readAt(110, 4);
  EXPECT_EQ(FileSeek(s, 0, 1), 114);
  // Before the start: refused, and the stream stays where it was.
  EXPECT_EQ(FileSeek(s, -1, 0), TAV_E_SEEK_FAILED);
  // Lands one byte before the start, as its neighbours do: 114 - 115 = -1 here, and 50000 - 50001
  // = -1 in the next line.
  EXPECT_EQ(FileSeek(s, -115, 1), TAV_E_SEEK_FAILED);
  EXPECT_EQ(FileSeek(s, -50001, 2), TAV_E_SEEK_FAILED);
  EXPECT_EQ(FileSeek(s, 0, 1), 114);
  // Reading confirms that the data is still at 114 too, and not only the reported number.
  readAt(114, 2);
  EXPECT_EQ(FileClose(s), 0);
}

TEST_F(UrlStreams, WritingFails) {
  Put("a.bin", Counting(100));
  LocalServer http("http", site());
  const int32_t s = FileOpen(W(http.Url("a.bin")).c_str(), 0, 0, 0, 2);
  ASSERT_GT(s, 0);
  // The open itself succeeds; it is the write that is refused, and an empty one no less than a
  // real one. The refusals do not move the stream, as the full read from the start shows
  // afterwards.
  EXPECT_EQ(FileWrite(s, "x", 1), TAV_E_ACCESS_DENIED);
  EXPECT_EQ(FileWrite(s, "", 0), TAV_E_ACCESS_DENIED);
  EXPECT_EQ(ReadAll(s), Counting(100));
  EXPECT_EQ(FileClose(s), 0);
}

// Each "redirect/" sends the client one step on; ten in a row are followed,
// eleven are too many.
TEST_F(UrlStreams, RedirectsAreFollowedUpToTheLimit) {
  Put("a.bin", Counting(4000));
  LocalServer http("http", site());
  // Two steps, for example, give "redirect/redirect/a.bin".
  auto chain = [](int steps) {
    std::string path;
    for (int i = 0; i < steps; ++i) path += "redirect/";
    return path + "a.bin";
  };
  for (int steps : {1, 10}) {
    const int32_t s = FileOpen(W(http.Url(chain(steps))).c_str(), 0, 0, 0, 0);
    ASSERT_GT(s, 0) << steps;
    EXPECT_EQ(ReadAll(s), Counting(4000));
    EXPECT_EQ(FileClose(s), 0);
  }
  EXPECT_EQ(FileOpen(W(http.Url(chain(11))).c_str(), 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
}

// Nothing that did not arrive whole is opened, and nothing is cached: with
// the server gone, the names still fail.
TEST_F(UrlStreams, FailedTransfersOpenNothingAndCacheNothing) {
  Put("a.pcx", ThreePageDcx());
  LocalServer http("http", site());
  // The first name was never put into the site; the second makes the server break off in the
  // middle of an existing file.
  const std::vector<std::string> names = {http.Url("missing.pcx"), http.Url("cut/a.pcx")};
  for (const std::string& name : names) {
    EXPECT_EQ(FileOpen(W(name).c_str(), 0, 0, 0, 0), TAV_E_CANNOT_OPEN) << name;
    EXPECT_EQ(ReadNamedWithDriver(name).openStatus, TAV_E_CANNOT_OPEN) << name;
  }
  EXPECT_TRUE(CacheFiles().empty());
  // With no server left, an open could succeed only from a cached piece of the failed transfers.
  http.Stop();
  for (const std::string& name : names) {
    EXPECT_EQ(FileOpen(W(name).c_str(), 0, 0, 0, 0), TAV_E_CANNOT_OPEN) << name;
  }
}

TEST_F(UrlStreams, ServerThatNeverAnswersFailsWithinTheStallBound) {
  SetEnv("TAVINET_STALL_TIMEOUT", "1");
  LocalServer silent("silent", site());
  // Written out by hand because Url() would use the server's kind, "silent", as the scheme.
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/a.pcx";
  // A steady clock is not disturbed when the system time is set during the wait.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FileOpen(W(url).c_str(), 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Far below the default bound of a minute.
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(UrlStreams, CacheBoundRemovesTheLeastRecentlyUsed) {
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) Put(name, Counting(10000));
  // Room for two of the files but not for three: 2 x 10000 fits into 25000, 3 x 10000 does not.
  SetEnv("TAVINET_CACHE_MAX", "25000");
  LocalServer http("http", site());
  auto openAndClose = [&](const std::string& name) {
    // Closes at once, so that no stream is open on an entry while the next download makes room for
    // itself.
    const int32_t s = FileOpen(W(http.Url(name)).c_str(), 0, 0, 0, 0);
    if (s > 0) FileClose(s);
    return s > 0;
  };
  EXPECT_TRUE(openAndClose("a.bin"));
  EXPECT_TRUE(openAndClose("b.bin"));
  EXPECT_TRUE(openAndClose("a.bin"));  // a is used again: b is now the oldest
  EXPECT_TRUE(openAndClose("c.bin"));
  EXPECT_EQ(CacheFiles().size(), 2u);
  http.Stop();
  EXPECT_TRUE(openAndClose("a.bin"));
  EXPECT_TRUE(openAndClose("c.bin"));
  // Had the oldest download been removed instead of the least recently used, a would be missing
  // here and b would open.
  EXPECT_FALSE(openAndClose("b.bin"));
}

TEST_F(UrlStreams, CacheFolderThatCannotBeMadeFailsTheOpen) {
  Put("a.bin", Counting(100));
  WriteFileBytes(home_.path() / "not-a-folder", {1});
  // The variable names an ordinary file, so no folder can be made beneath it.
  SetEnv("XDG_CACHE_HOME", (home_.path() / "not-a-folder").string());
  LocalServer http("http", site());
  EXPECT_EQ(FileOpen(W(http.Url("a.bin")).c_str(), 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  // The file in the way must be neither replaced nor changed.
  EXPECT_EQ(ReadFileBytes(home_.path() / "not-a-folder"), std::vector<uint8_t>{1});
}

TEST_F(UrlStreams, CombinedUrlTooLongForTheNameIsRefusedBeforeAnythingIsAllocated) {
  LocalServer http("http", site());
  const std::u16string base = W(http.Url(""));
  // 259 characters fit; 260 do not.
  const size_t room = 259 - base.size();
  Put(std::string(room, 'a'), Counting(10));
  const std::u16string fits(room, u'a');
  const int32_t s = FileOpen(fits.c_str(), 0, 0, reinterpret_cast<TavBase>(base.c_str()), 0);
  ASSERT_GT(s, 0);
  EXPECT_EQ(std::u16string(StreamOf(s)->name).size(), 259u);
  EXPECT_EQ(FileClose(s), 0);

  const std::u16string tooLong(room + 1, u'a');
  // Taken after the first stream is closed and directly before the open, so that only the refused
  // open can move the count.
  const int64_t allocations = platform::AllocCount();
  EXPECT_EQ(FileOpen(tooLong.c_str(), 0, 0, reinterpret_cast<TavBase>(base.c_str()), 0),
            TAV_E_CANNOT_OPEN);
  EXPECT_EQ(platform::AllocCount(), allocations);
}

// Each failure says why, in words a user can act on, and leaves nothing in
// the cache. The endless, drip and deadline cases would otherwise run on
// (they end by themselves after 64 MiB or ten seconds).
TEST_F(UrlStreams, FailuresSayWhyAndKeepNothing) {
  Put("a.bin", Counting(70000));
  // Forty bytes in all stay far below the stall limit of 1024 bytes per second, whatever their
  // timing.
  Put("slow.bin", Counting(40));
  // Sent as 8192 bytes every 0.1 s this is about 80 KB per second, well above the stall limit, so
  // only the deadline of 2 s can end it. The whole file would take 800000 / 8192, about 98 pieces,
  // or nearly ten seconds.
  Put("big.bin", Counting(800000));
  LocalServer http("http", site());
  std::string refused;
  {
    // Started only to obtain a port. The server stops at the end of this block, so a later
    // connection to that port is refused.
    LocalServer gone("silent", site());
    refused = "http://127.0.0.1:" + std::to_string(gone.port()) + "/a.bin";
  }
  std::string tooMany;
  for (int i = 0; i < 11; ++i) tooMany += "redirect/";
  // Held over all the cases, since the driver's own load ends with the failed open and the reason
  // would be lost with it.
  InternetLibrary library;
  // Expected twice: once when the server announces too large a size, and once when it announces
  // none and the limit is met during the transfer.
  const std::string tooLarge = "larger than TAVINET_MAX_SIZE (1000000 bytes)";
  const struct {
    std::string url;
    // Environment variables for this case alone; the loop sets them before the open and removes
    // them afterwards.
    std::vector<std::pair<const char*, const char*>> settings;
    std::string failure;
  } cases[] = {
      {http.Url("missing.pcx"), {}, Failure(TAVINET_FAILURE_STATUS, "HTTP 404 File not found")},
      {http.Url("partial/a.bin"), {}, Failure(TAVINET_FAILURE_STATUS, "HTTP 206 Partial Content")},
      {http.Url("cut/a.bin"),
       {},
       Failure(TAVINET_FAILURE_TRANSFER, "transfer cut short: 35000 of 70000 bytes")},
      {http.Url("endless?announce=100000000"),
       {{"TAVINET_MAX_SIZE", "1000000"}},
       Failure(TAVINET_FAILURE_SIZE, tooLarge)},
      {http.Url("endless"),
       {{"TAVINET_MAX_SIZE", "1000000"}},
       Failure(TAVINET_FAILURE_SIZE, tooLarge)},
      {http.Url("drip/slow.bin?every=0.25"),
       {{"TAVINET_STALL_TIMEOUT", "1"}},
       Failure(TAVINET_FAILURE_TIMEOUT,
               "stalled: under 1024 bytes/s for 1 s (TAVINET_STALL_TIMEOUT)")},
      {http.Url("drip/big.bin?every=0.1&bytes=8192"),
       {{"TAVINET_DEADLINE", "2"}},
       Failure(TAVINET_FAILURE_TIMEOUT, "timed out after 2 s (TAVINET_DEADLINE)")},
      {refused, {}, Failure(TAVINET_FAILURE_NETWORK, "connection refused")},
      {"http://tavinet-test.invalid/a.bin", {}, Failure(TAVINET_FAILURE_NETWORK, "host not found")},
      {http.Url(tooMany + "a.bin"),
       {},
       Failure(TAVINET_FAILURE_REFUSED, "too many redirects (more than 10)")},
      {http.Url("nowhere"),
       {},
       Failure(TAVINET_FAILURE_STATUS, "HTTP 302 Found without a Location")},
      {http.Url("a.bin"),
       {{"TAVINET_CACHE_MAX", "abc"}},
       Failure(TAVINET_FAILURE_SETTING,
               "TAVINET_CACHE_MAX=\"abc\" is not valid: a whole number of bytes is expected")},
      {http.Url("a.bin"),
       {{"TAVINET_MAX_SIZE", "0"}},
       Failure(TAVINET_FAILURE_SETTING,
               "TAVINET_MAX_SIZE=\"0\" is not valid: a whole number of bytes above 0 is expected")},
      {http.Url("a.bin"),
       {{"TAVINET_DEADLINE", "-5"}},
       Failure(TAVINET_FAILURE_SETTING,
               "TAVINET_DEADLINE=\"-5\" is not valid: a number of seconds above 0 is expected")},
      {http.Url("a.bin"),
       {{"TAVINET_STALL_TIMEOUT", "1 min"}},
       Failure(TAVINET_FAILURE_SETTING,
               "TAVINET_STALL_TIMEOUT=\"1 min\" is not valid: a number "
               "of seconds above 0 is expected")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    for (const auto& [name, value] : c.settings) SetEnv(name, value);
    const int32_t s = FileOpen(W(c.url).c_str(), 0, 0, 0, 0);
    EXPECT_EQ(s, TAV_E_CANNOT_OPEN);
    // Closing a stream that should not have opened keeps one failure from causing another in
    // TearDown.
    if (s > 0) FileClose(s);
    EXPECT_EQ(library.LastFailure(), c.failure);
    // The part after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(CacheFiles().empty()) << CacheFiles().front();
    // Removes the stall timeout as well if the case had set it, which is why the next line gives
    // it the fixture's value again.
    for (const auto& [name, value] : c.settings) SetEnv(name, "");
    SetEnv("TAVINET_STALL_TIMEOUT", "10");
  }
  // A success says nothing.
  const int32_t s = FileOpen(W(http.Url("a.bin")).c_str(), 0, 0, 0, 0);
  ASSERT_GT(s, 0);
  // The last case above ended in a failure, so this shows that a successful open clears the
  // thread's earlier reason.
  EXPECT_EQ(library.LastFailure(), Failure(TAVINET_FAILURE_NONE, ""));
  EXPECT_EQ(FileClose(s), 0);
}

TEST_F(UrlStreams, HttpsNeverContinuesOverPlainText) {
  Put("a.bin", Counting(3000));
  fs::path cert, key;
  ASSERT_TRUE(MakeCertificate(home_.path(), &cert, &key));
  LocalServer https("https", site(), {cert.string(), key.string()});
  LocalServer http("http", site());
  InternetLibrary library;
  EXPECT_EQ(FileOpen(W(https.Url("a.bin")).c_str(), 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  EXPECT_EQ(library.LastFailure(),
            Failure(TAVINET_FAILURE_CERTIFICATE, "certificate problem: self-signed certificate"));
  // Without this the open would fail at the certificate again and never get as far as the
  // redirect.
  SetEnv("TAVINET_CA_FILE", cert.string());
  const int32_t toHttp = FileOpen(W(https.Url("goto?to=" + http.Url("a.bin"))).c_str(), 0, 0, 0, 0);
  EXPECT_EQ(toHttp, TAV_E_CANNOT_OPEN);
  if (toHttp > 0) FileClose(toHttp);
  EXPECT_EQ(library.LastFailure(),
            Failure(TAVINET_FAILURE_REFUSED, "redirect from https to http refused"));
  EXPECT_TRUE(CacheFiles().empty());
  // An error alone would not prove enough: the server's log shows that no request went out in
  // plain text before the refusal.
  EXPECT_TRUE(http.Requests().empty()) << http.Requests().front();
  // The other way is an upgrade, and followed.
  const int32_t s = FileOpen(W(http.Url("goto?to=" + https.Url("a.bin"))).c_str(), 0, 0, 0, 0);
  ASSERT_GT(s, 0);
  EXPECT_EQ(ReadAll(s), Counting(3000));
  EXPECT_EQ(FileClose(s), 0);
}

// A cached copy is checked with the server at each open: conditionally when
// it has validators (a 304 keeps it), by a whole new download when not.
TEST_F(UrlStreams, CachedCopyIsRevalidatedWithItsValidators) {
  LocalServer http("http", site());
  const struct {
    const char* validators;
    const char* asked;  // the conditional header sent
  } cases[] = {{"etag", "inm"}, {"lastmod", "ims"}, {"none", "-"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.validators);
    const std::string name = std::string(c.validators) + ".bin";
    const fs::path file = Put(name, Counting(5000, 1));
    // Kept with its leading slash, the form in which the server logs it; Url() takes the path
    // without one.
    const std::string path = "/" + name + "?v=" + c.validators;
    const std::string url = http.Url(path.substr(1));
    // Opens, reads and closes anew, since the check with the server happens at the open. After a
    // failed open it returns no bytes, so the comparisons report it and the test goes on.
    auto read = [&] {
      const int32_t s = FileOpen(W(url).c_str(), 0, 0, 0, 0);
      EXPECT_GT(s, 0);
      std::vector<uint8_t> bytes = s > 0 ? ReadAll(s) : std::vector<uint8_t>{};
      if (s > 0) FileClose(s);
      return bytes;
    };
    // The server's log runs on through all the cases, so only the lines after this point belong to
    // the current one.
    const size_t before = http.Requests().size();
    EXPECT_EQ(read(), Counting(5000, 1));
    EXPECT_EQ(read(), Counting(5000, 1));
    // The third open now has an outdated copy. For etag the log reads "/etag.bin?v=etag 200 -",
    // then "304 inm" for the unchanged file, then "200 inm" with the new content; without
    // validators it is "200 -" three times.
    Change(file, Counting(6000, 2));
    EXPECT_EQ(read(), Counting(6000, 2));
    const std::vector<std::string> all = http.Requests();
    const bool validated = std::string(c.asked) != "-";
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
        (std::vector<std::string>{path + " 200 -", path + (validated ? " 304 " : " 200 ") + c.asked,
                                  path + " 200 " + c.asked}));
  }
  // One entry for each of the three URLs: the new content replaced the old copy instead of joining
  // it.
  EXPECT_EQ(CacheFiles().size(), 3u);
}

TEST_F(UrlStreams, CacheControlDecidesWhatIsKeptAndWhenToAsk) {
  LocalServer http("http", site());
  const struct {
    const char* name;
    const char* cacheControl;
    bool asksAgain;  // after the document changed
    bool kept;
  } cases[] = {
      {"fresh.bin", "max-age=3600", false, true},
      {"private.bin", "no-store", true, false},
      {"checked.bin", "no-cache,max-age=3600", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cacheControl);
    const fs::path file = Put(c.name, Counting(4000, 1));
    const std::string path = std::string(c.name) + "?v=etag&cc=" + c.cacheControl;
    for (int round = 0; round < 2; ++round) {
      const int32_t s = FileOpen(W(http.Url(path)).c_str(), 0, 0, 0, 0);
      ASSERT_GT(s, 0);
      // In the second round the file has already changed. max-age=3600 still allows the old 4000
      // bytes without asking, while the other two must deliver the new 4100.
      EXPECT_EQ(ReadAll(s), (round == 1 && c.asksAgain) ? Counting(4100, 2) : Counting(4000, 1));
      EXPECT_EQ(FileClose(s), 0);
      if (round == 0) Change(file, Counting(4100, 2));
    }
    size_t asked = 0;
    // rfind with position 0 matches only at the start of a line, and the comparison adds 1 for a
    // match. The status and headers that follow the path do not matter here.
    for (const std::string& line : http.Requests()) asked += line.rfind("/" + path, 0) == 0;
    EXPECT_EQ(asked, c.asksAgain ? 2u : 1u);
  }
  // fresh and checked
  EXPECT_EQ(CacheFiles().size(), 2u);
}

// With caching off, or a document larger than the cache may hold, the
// download is used from a private file that goes with the stream; an ftp
// stream reopens the same copy to go back.
TEST_F(UrlStreams, DownloadsThatAreNotKeptLeaveNothingBehind) {
  const auto bytes = Counting(10000);
  Put("a.bin", bytes);
  const char* tmpdir = std::getenv("TMPDIR");
  // Copied before SetEnv changes the variable, as the pointer from getenv may not outlast that. An
  // unset TMPDIR becomes an empty string, which removes the variable again at the end.
  const std::string oldTmp = tmpdir != nullptr ? tmpdir : "";
  const fs::path tmp = home_.path() / "tmp";
  fs::create_directories(tmp);
  // Points temporary files at an empty folder of the test's own, where a leftover would be
  // noticed.
  SetEnv("TMPDIR", tmp.string());
  LocalServer http("http", site());
  LocalServer ftp("ftp", site());
  for (const char* cacheMax : {"0", "5000"}) {
    SCOPED_TRACE(cacheMax);
    SetEnv("TAVINET_CACHE_MAX", cacheMax);
    for (const LocalServer* server : {&http, &ftp}) {
      const int32_t s = FileOpen(W(server->Url("a.bin")).c_str(), 0, 0, 0, 0);
      ASSERT_GT(s, 0);
      EXPECT_TRUE(CacheFiles().empty());
      // Checked while the stream is still open: the private file is not to be seen in either
      // folder even now, although the reads below still get its data.
      EXPECT_TRUE(fs::is_empty(tmp));
      uint8_t piece[4];
      EXPECT_EQ(FileSeek(s, -4, 2), 9996);
      EXPECT_EQ(FileRead(s, piece, 4), 4);
      // Goes back from the end at 10000. The ftp stream has to reopen for this, and with nothing
      // in the cache it depends on the private copy.
      EXPECT_EQ(FileSeek(s, 100, 0), 100);
      EXPECT_EQ(FileRead(s, piece, 4), 4);
      EXPECT_EQ(std::vector<uint8_t>(piece, piece + 4),
                std::vector<uint8_t>(bytes.begin() + 100, bytes.begin() + 104));
      EXPECT_EQ(FileClose(s), 0);
    }
    // Holds only for the first round, so "0" must stay first in the list: a round with caching on
    // may make the folder.
    if (std::string(cacheMax) == "0") {
      EXPECT_FALSE(fs::exists(cache())) << "no cache folder made";
    }
  }
  EXPECT_TRUE(fs::is_empty(tmp));
  SetEnv("TMPDIR", oldTmp);
}

}  // namespace
}  // namespace tavpcx::test
