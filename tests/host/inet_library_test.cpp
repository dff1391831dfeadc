// The internet library's own functions: URL combination, handles, and the
// cache read as local files.
#if defined(TAV_HAVE_TAVINET)
#include <gtest/gtest.h>
#include <tav/tavinet.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_files.h"

namespace tavpcx::host::test {
namespace {

namespace fs = std::filesystem;
using tavpcx::test::TempDir;

// Widens byte by byte, so it suits ASCII text only: a byte above 0x7F would not become the
// matching UTF-16 unit.
std::u16string W(const std::string& text) { return std::u16string(text.begin(), text.end()); }
// The pointer is borrowed from the argument. A temporary string lives to the end of the full
// expression, which covers the call it is passed to, but the result must not be kept beyond that.
const TavWChar* P(const std::u16string& text) {
  return reinterpret_cast<const TavWChar*>(text.c_str());
}

// The length goes in as the room in units and comes back as the units written, without the
// terminator. A refusal becomes "(failed)", so it can stand in a comparison like any other result.
std::string Combine(const std::string& base, const std::string& relative) {
  TavWChar buffer[1024] = {};
  uint32_t length = 1023;
  if (!InternetCombineUrlW(P(W(base)), P(W(relative)), buffer, &length, 0)) return "(failed)";
  std::string out;
  for (uint32_t i = 0; i < length; ++i) out += static_cast<char>(buffer[i]);
  return out;
}

TEST(InternetLibrary, CombinesRelativeReferences) {
  // References resolved against one base, as RFC 3986 (5.4) resolves them.
  const std::string base = "http://a/b/c/d;p?q";
  const struct {
    const char* relative;
    const char* combined;
  } cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"../g", "http://a/b/g"},
      {"../../g", "http://a/g"},
      {"ftp://h/x.dcx", "ftp://h/x.dcx"},
      {"HTTPS://H:8443/x", "https://H:8443/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Combine(base, c.relative), c.combined) << c.relative;
  // With an empty base the reference comes back as given, capitals in the scheme included, whereas
  // the last table row has its scheme lowered.
  EXPECT_EQ(Combine("", "HTTP://as/given"), "HTTP://as/given");
  EXPECT_EQ(Combine("not a url", "g"), "(failed)");
}

TEST(InternetLibrary, CombinationThatDoesNotFitSaysWhatItNeeds) {
  TavWChar buffer[8] = {};
  // One variable serves both calls. The refused call replaces 8 with the need, 15 units and a
  // terminator; that 16 is then the room for the second call, which returns 15.
  uint32_t length = 8;
  EXPECT_EQ(InternetCombineUrlW(P(u"http://host/"), P(u"abc"), buffer, &length, 0), 0);
  EXPECT_EQ(length, 16u) << "http://host/abc and the terminator";
  TavWChar fits[16] = {};
  EXPECT_EQ(InternetCombineUrlW(P(u"http://host/"), P(u"abc"), fits, &length, 0), 1);
  EXPECT_EQ(length, 15u);
  EXPECT_EQ(fits[15], 0);
}

class InternetCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable holds for the whole process, so it must point to this fixture's directory
    // before a test makes its first library call.
    setenv("XDG_CACHE_HOME", home_.path().c_str(), 1);
    fs::create_directories(home_.path() / "tavinet");
  }
  // An entry put in by hand, under the SHA-256 of its URL: the content, what
  // is known of it (fresh for an hour) and the trailer with that length.
  void PutEntry(const std::string& url, const std::string& content) {
    // printf %s adds no newline, which would change the hash. The single quotes keep the shell
    // from reading characters such as ? or & in a URL; the URL itself must hold no single quote.
    const std::string command = "printf %s '" + url + "' | sha256sum";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // sha256sum prints the 64 hex digits first and a file label after them. Only the digits are
    // read, and the 65th byte stays zero to end the name.
    char hex[65] = {};
    ASSERT_EQ(fread(hex, 1, 64, pipe), 64u);
    pclose(pipe);
    const std::string info =
        "url " + url + "\nlength " + std::to_string(content.size()) + "\nmax-age 3600\n";
    // Eight characters of mark, 16 hex digits and the NUL make 25. For doc.pcx with its 10 bytes
    // of content the info is 58 bytes long, so the digits end in 3a.
    char trailer[25];
    std::snprintf(trailer, sizeof trailer, "tavinet1%016zx", info.size());
    // The stream is a temporary, closed at the end of this statement, so the entry is complete on
    // disk before a test opens it.
    std::ofstream(home_.path() / "tavinet" / hex, std::ios::binary) << content << info << trailer;
  }
  TempDir home_;
};

TEST_F(InternetCache, OfflineSessionOpensCachedEntriesAsFiles) {
  PutEntry("http://example.invalid/doc.pcx", "0123456789");
  TavInternet session = InternetOpenW(P(u"TavFile"), 0, nullptr, nullptr, TAVINET_FLAG_OFFLINE);
  ASSERT_NE(session, nullptr);
  // Offline, a URL without an entry fails at once instead of being fetched.
  EXPECT_EQ(InternetOpenUrlW(session, P(u"http://example.invalid/other.pcx"), nullptr, 0, 0, 0),
            nullptr);
  // The scheme and host are compared without case, a fragment not at all.
  TavInternet r =
      InternetOpenUrlW(session, P(u"HTTP://Example.INVALID/doc.pcx#x"), nullptr, 0, 0, 0);
  ASSERT_NE(r, nullptr);
  char buffer[16] = {};
  uint32_t got = 0;
  // Ten bytes less four gives position 6. The read then asks for 16 bytes and gets the four that
  // are left.
  EXPECT_EQ(InternetSetFilePointer(r, -4, nullptr, TAVINET_FILE_END, 0), 6u);
  ASSERT_EQ(InternetReadFile(r, buffer, sizeof buffer, &got), 1);
  EXPECT_EQ(std::string(buffer, got), "6789");
  // Reading at the end succeeds with a count of 0; a failed read returns 0 instead, so callers
  // must look at both values.
  EXPECT_EQ(InternetReadFile(r, buffer, sizeof buffer, &got), 1);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(InternetSetFilePointer(r, 2, nullptr, TAVINET_FILE_BEGIN, 0), 2u);
  EXPECT_EQ(InternetSetFilePointer(r, 3, nullptr, TAVINET_FILE_CURRENT, 0), 5u);
  // From position 5, six back would be -1, which is refused, as is the unknown origin 7 below.
  EXPECT_EQ(InternetSetFilePointer(r, -6, nullptr, TAVINET_FILE_CURRENT, 0),
            TAVINET_INVALID_POSITION);
  EXPECT_EQ(InternetSetFilePointer(r, 0, nullptr, 7, 0), TAVINET_INVALID_POSITION);
  int32_t high = 0;
  EXPECT_EQ(InternetSetFilePointer(r, 1, &high, TAVINET_FILE_BEGIN, 0), 1u);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(InternetReadFile(r, buffer, 3, &got), 1);
  EXPECT_EQ(std::string(buffer, got), "123");
  EXPECT_EQ(InternetCloseHandle(r), 1);
  EXPECT_EQ(InternetCloseHandle(session), 1);
}

TEST_F(InternetCache, HandlesThatAreNotOpenFail) {
  PutEntry("ftp://example.invalid/a", "abc");
  TavInternet session = InternetOpenW(P(u"TavFile"), 0, nullptr, nullptr, TAVINET_FLAG_OFFLINE);
  TavInternet r = InternetOpenUrlW(session, P(u"ftp://example.invalid/a"), nullptr, 0, 0, 0);
  ASSERT_NE(r, nullptr);
  char buffer[4];
  uint32_t got = 0;
  // A session is no resource, and a resource no session.
  EXPECT_EQ(InternetReadFile(session, buffer, 4, &got), 0);
  EXPECT_EQ(InternetOpenUrlW(r, P(u"ftp://example.invalid/a"), nullptr, 0, 0, 0), nullptr);
  // Closing the session closes what was opened in it.
  EXPECT_EQ(InternetCloseHandle(session), 1);
  // The resource's handle went with the session, so closing it now fails just like closing the
  // session twice.
  EXPECT_EQ(InternetReadFile(r, buffer, 4, &got), 0);
  EXPECT_EQ(InternetSetFilePointer(r, 0, nullptr, 0, 0), TAVINET_INVALID_POSITION);
  EXPECT_EQ(InternetCloseHandle(r), 0);
  EXPECT_EQ(InternetCloseHandle(session), 0);
  EXPECT_EQ(InternetCloseHandle(nullptr), 0);
  // An address the library never gave out must be refused as a handle.
  int forged = 0;
  EXPECT_EQ(InternetCloseHandle(&forged), 0);
}

TEST_F(InternetCache, OnlyHttpHttpsAndFtpAreResources) {
  // The entry is really in the cache, so the offline open of this URL cannot fail merely for want
  // of it: the scheme itself has to be refused.
  PutEntry("file:///etc/passwd", "x");
  for (bool offline : {true, false}) {
    TavInternet session =
        InternetOpenW(P(u"TavFile"), 0, nullptr, nullptr, offline ? TAVINET_FLAG_OFFLINE : 0);
    for (const char16_t* url : {u"file:///etc/passwd", u"gopher://h/x", u"no url"}) {
      EXPECT_EQ(InternetOpenUrlW(session, P(url), nullptr, 0, 0, 0), nullptr);
    }
    InternetCloseHandle(session);
  }
}

}  // namespace
}  // namespace tavpcx::host::test
#endif
