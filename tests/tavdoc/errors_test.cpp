// The document library's refusals and its error kinds, through its public
// header: arguments that cannot be right, objects used after a move, the end
// of a document's scope, and the kind and words of each failure.
#include <gtest/gtest.h>
#include <tav/tavbase.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <tav/tavdoc.hpp>
#include <vector>

#if !defined(_WIN32)
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace tavpcx::doc;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("tavdoc_errors_" + std::to_string(counter_++) + "_" +
                                         std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A bilevel page of width x height with rows that differ.
Image Bilevel(int32_t width, int32_t height, uint8_t salt) {
  Image image;
  image.width = width;
  image.height = height;
  image.format = PixelFormat::Bilevel;
  image.pixels.resize(image.Stride() * size_t(height));
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = uint8_t((i * 37 + salt) ^ (i >> 3));
  }
  if (width % 8 != 0) {
    for (int32_t y = 0; y < height; ++y) {
      image.pixels[(size_t(y) + 1) * image.Stride() - 1] &= uint8_t(0xFF << (8 - width % 8));
    }
  }
  return image;
}

// A DCX document of `count` pages of widths 64, 72, 80, ...
void MakeDcx(const std::string& path, int32_t count) {
  Document doc = Document::Create(path, DocKind::Dcx);
  for (int32_t p = 0; p < count; ++p) doc.Append(Encode(Bilevel(64 + 8 * p, 10 + p, uint8_t(p))));
  doc.Close();
}

std::vector<int32_t> Widths(const std::string& path) {
  Document doc = Document::Open(path);
  std::vector<int32_t> widths;
  for (int32_t p = 1; p <= doc.PageCount(); ++p) widths.push_back(doc.Info(p).width);
  return widths;
}

// Runs f, which must throw Error of the kind; returns it.
Error Thrown(const std::function<void()>& f, ErrorKind kind, const std::string& what) {
  try {
    f();
  } catch (const Error& e) {
    EXPECT_EQ(int(e.kind()), int(kind)) << what << ": " << e.what();
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << ": not an Error: " << e.what();
    return Error(0, {}, 0, "?");
  }
  ADD_FAILURE() << what << ": nothing thrown";
  return Error(0, {}, 0, "?");
}

// ---- Arguments and lifetime -----------------------------------------------

// A decode failure names its row once, counted from 1 as users count, and
// the plane and byte within it the same way.
TEST(TavDocArguments, ADecodeFailureNamesItsRowOnce) {
  StoredPage page;
  page.info.width = 16;
  page.info.height = 4;
  page.info.bytesPerLine = 2;
  // Three lines of two 0xFF bytes, then a run of 3 where 2 bytes remain.
  page.data = {0xC2, 0xFF, 0xC2, 0xFF, 0xC2, 0xFF, 0xC3, 0xFF};
  try {
    Decode(page, "over.pcx", 1);
    ADD_FAILURE() << "decoded";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "over.pcx: page 1: row 4: run of 3 bytes at offset 6, plane 1, byte 1, reaches "
                 "1 bytes past the end of the image");
  }
}

TEST(TavDocArguments, AShortRowIsRefusedAndNothingIsWritten) {
  Image image;
  image.width = 9;
  image.height = 6;  // a row for each refused call, were it taken
  image.format = PixelFormat::Rgb;
  for (int i = 0; i < 27 * 6; ++i) image.pixels.push_back(uint8_t(i * 5 + 1));
  PageRows rows(Encode(image));
  ASSERT_EQ(rows.Stride(), 27u);
  // A buffer of just the short size: a write past it is a heap overflow,
  // which the sanitizer build reports.
  std::vector<uint8_t> exact(26, 0xA5);
  Thrown([&] { rows.Next(exact); }, ErrorKind::InvalidArgument, "a buffer of 26 bytes");
  EXPECT_EQ(exact, std::vector<uint8_t>(26, 0xA5));
  for (const size_t size : {size_t(0), size_t(1), size_t(26)}) {
    // The span is the front of a larger buffer: a write past it shows in
    // the guard bytes even without a sanitizer.
    std::vector<uint8_t> buffer(40, 0xA5);
    const Error e = Thrown([&] { rows.Next(std::span<uint8_t>(buffer.data(), size)); },
                           ErrorKind::InvalidArgument, "span of " + std::to_string(size));
    EXPECT_NE(e.cause().find("27 bytes"), std::string::npos) << e.what();
    EXPECT_EQ(buffer, std::vector<uint8_t>(40, 0xA5)) << "span of " << size;
  }
  // The refused calls took no row: the first row still comes first.
  std::vector<uint8_t> row(27);
  ASSERT_TRUE(rows.Next(row));
  EXPECT_EQ(row, std::vector<uint8_t>(image.pixels.begin(), image.pixels.begin() + 27));
  std::vector<uint8_t> longer(30, 0xA5);
  ASSERT_TRUE(rows.Next(longer));
  EXPECT_TRUE(std::equal(longer.begin(), longer.begin() + 27, image.pixels.begin() + 27));
  EXPECT_EQ(std::vector<uint8_t>(longer.begin() + 27, longer.end()), std::vector<uint8_t>(3, 0xA5));
}

TEST(TavDocArguments, ABackwardsDeleteIsRefusedAndChangesNothing) {
  TempDir dir;
  for (const auto access : {Document::Access::Edit, Document::Access::EditInPlace}) {
    const std::string path = dir.File("four.dcx");
    MakeDcx(path, 4);
    const auto before = FileBytes(path);
    Document doc = Document::Open(path, access);
    const Error e = Thrown([&] { doc.Delete(3, 1); }, ErrorKind::InvalidArgument, "Delete(3, 1)");
    EXPECT_NE(e.cause().find("first is after the last"), std::string::npos) << e.what();
    EXPECT_EQ(doc.PageCount(), 4);
    doc.Close();
    EXPECT_EQ(FileBytes(path), before);
  }
}

TEST(TavDocArguments, EveryMemberOfAMovedFromObjectThrows) {
  TempDir dir;
  const std::string path = dir.File("moved.dcx");
  MakeDcx(path, 2);
  const StoredPage page = Encode(Bilevel(16, 4, 1));
  Document doc = Document::Open(path, Document::Access::Edit);
  Document other = std::move(doc);
  const std::vector<std::pair<const char*, std::function<void()>>> members = {
      {"name", [&] { (void)doc.name(); }},
      {"kind", [&] { (void)doc.kind(); }},
      {"editable", [&] { (void)doc.editable(); }},
      {"PageCount", [&] { (void)doc.PageCount(); }},
      {"Info", [&] { (void)doc.Info(1); }},
      {"Read", [&] { (void)doc.Read(1); }},
      {"Append", [&] { doc.Append(page); }},
      {"Insert", [&] { doc.Insert(1, page); }},
      {"Replace", [&] { doc.Replace(1, page); }},
      {"Delete", [&] { doc.Delete(1, 1); }},
      {"Close", [&] { doc.Close(); }},
  };
  for (const auto& [member, call] : members) {
    const Error e = Thrown(call, ErrorKind::InvalidArgument, member);
    EXPECT_NE(e.cause().find("Document was moved from"), std::string::npos) << e.what();
  }
  EXPECT_EQ(other.PageCount(), 2) << "the moved-to object has the document";
  doc = std::move(other);
  EXPECT_EQ(doc.PageCount(), 2) << "a moved-from object takes a document again";

  PageRows rows(page);
  PageRows taken = std::move(rows);
  std::vector<uint8_t> row(64);
  for (const auto& [member, call] : std::vector<std::pair<const char*, std::function<void()>>>{
           {"Shape", [&] { (void)rows.Shape(); }},
           {"Stride", [&] { (void)rows.Stride(); }},
           {"Next", [&] { rows.Next(row); }}}) {
    const Error e = Thrown(call, ErrorKind::InvalidArgument, member);
    EXPECT_NE(e.cause().find("PageRows was moved from"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(taken.Next(row));
}

// Pages whose information cannot be right, each refused by Append, Insert
// and Replace before anything reaches the document.
TEST(TavDocArguments, StoredPagesThatCannotBeRightAreRefusedBeforeAnyWrite) {
  const StoredPage good = Encode(Bilevel(64, 10, 7));  // 8 bytes per line
  struct Case {
    const char* name;
    std::function<void(StoredPage&)> spoil;
    const char* words;
  };
  const std::vector<Case> cases = {
      {"negative width", [](StoredPage& p) { p.info.width = -7; }, "-7 x 10 pixels"},
      {"no rows", [](StoredPage& p) { p.info.height = 0; }, "64 x 0 pixels"},
      {"huge page, 64 bytes",
       [](StoredPage& p) {
         p.info.width = 32767;
         p.info.height = 32767;
         p.info.bytesPerLine = 4096;
         p.data.resize(64);
       },
       "64 bytes of data decode to 50 of the 134213632 bytes"},
      {"too wide", [](StoredPage& p) { p.info.width = 40000; }, "40000 x 10"},
      {"window past the edge", [](StoredPage& p) { p.info.xPosition = 32760; },
       "beyond -32767 .. 32767"},
      {"window before the edge", [](StoredPage& p) { p.info.yPosition = -32768; },
       "beyond -32767 .. 32767"},
      {"lines too short", [](StoredPage& p) { p.info.bytesPerLine = 7; },
       "lines of 7 bytes cannot hold 64 pixels of 1 bit"},
      {"no line length", [](StoredPage& p) { p.info.bytesPerLine = 0; },
       "lines of 0 bytes cannot hold"},
      // Lines longer than the data were coded with: they end early.
      {"line length of other data", [](StoredPage& p) { p.info.bytesPerLine = 9; },
       "decode to 80 of the 90 bytes"},
      {"no data", [](StoredPage& p) { p.data.clear(); }, "0 bytes of data decode to 0 of the 80"},
      {"one byte", [](StoredPage& p) { p.data.resize(1); }, "1 byte of data decode to"},
      {"last byte cut", [](StoredPage& p) { p.data.pop_back(); }, "decode to 79 of the 80 bytes"},
      // A run's value may look like a run itself; a run at the very end has no
      // value to repeat.
      {"values like runs",
       [](StoredPage& p) {
         p.data.clear();
         for (int k = 0; k < 39; ++k) p.data.insert(p.data.end(), {0xC2, 0xC5});
         p.data.push_back(0xC3);
       },
       "79 bytes of data decode to 78 of the 80 bytes"},
      // The count goes on across thousands of bytes: a run there is one run.
      {"run after 4095 bytes",
       [](StoredPage& p) {
         p.info.width = 512;
         p.info.bytesPerLine = 64;
         p.info.height = 100;
         p.data.assign(4095, 0x00);
         p.data.insert(p.data.end(), {0xC1, 0xC1, 0xC3});
       },
       "4098 bytes of data decode to 4096 of the 6400 bytes"},
      {"depth", [](StoredPage& p) { p.info.bitsPerSample = 3; }, "3 bits x 1 samples"},
      {"negative resolution", [](StoredPage& p) { p.info.xResolution = -200; }, "-200 x 0 dpi"},
      {"version", [](StoredPage& p) { p.info.pcxVersion = 300; }, "version 300"},
  };
  TempDir dir;
  const std::string path = dir.File("kept.dcx");
  MakeDcx(path, 2);
  const auto before = FileBytes(path);
  for (const auto access : {Document::Access::Edit, Document::Access::EditInPlace}) {
    for (const Case& c : cases) {
      StoredPage bad = good;
      c.spoil(bad);
      Document doc = Document::Open(path, access);
      const std::vector<std::pair<const char*, std::function<void()>>> calls = {
          {"Append", [&] { doc.Append(bad); }},
          {"Insert", [&] { doc.Insert(1, bad); }},
          {"Replace", [&] { doc.Replace(2, bad); }}};
      for (const auto& [call, f] : calls) {
        const std::string what = std::string(c.name) + ", " + call;
        const Error e = Thrown(f, ErrorKind::InvalidArgument, what);
        EXPECT_NE(e.cause().find(c.words), std::string::npos) << what << ": " << e.what();
        EXPECT_EQ(e.document(), path) << what;
      }
      EXPECT_EQ(doc.PageCount(), 2) << c.name;
      doc.Close();
      ASSERT_EQ(FileBytes(path), before) << c.name;
    }
  }
  // A document made by Create refuses them too, and stays without pages.
  const std::string made = dir.File("made.dcx");
  Document doc = Document::Create(made, DocKind::Dcx);
  StoredPage huge = good;
  huge.info.width = huge.info.height = 32767;
  huge.info.bytesPerLine = 4096;
  huge.data.resize(64);
  Thrown([&] { doc.Append(huge); }, ErrorKind::InvalidArgument, "Create, Append");
  EXPECT_EQ(doc.PageCount(), 0);
  doc.Close();
  EXPECT_FALSE(fs::exists(made));
}

// The count of what short data decode to, over generated data: literal
// stretches, runs whose values look like runs, a run as the last byte.
TEST(TavDocArguments, ShortDataAreCountedAsAPlainCountDoes) {
  StoredPage page = Encode(Bilevel(64, 10, 7));
  page.info.width = 8 * 4000;
  page.info.bytesPerLine = 4096;
  page.info.height = 100;
  TempDir dir;
  Document doc = Document::Create(dir.File("made.dcx"), DocKind::Dcx);
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    page.data.resize(rng() % 10000);
    for (uint8_t& b : page.data) b = uint8_t(rng() % 3 == 0 ? 0xC0 | rng() % 64 : rng() % 0xC0);
    int64_t count = 0;
    for (size_t k = 0; k < page.data.size(); ++k) {
      if (page.data[k] < 0xC0) {
        ++count;
      } else if (k + 1 < page.data.size()) {
        count += page.data[k++] & 0x3F;
      }
    }
    const std::string words = std::to_string(page.data.size()) +
                              (page.data.size() == 1 ? " byte" : " bytes") + " of data decode to " +
                              std::to_string(count) + " of the 409600 bytes";
    const Error e = Thrown([&] { doc.Append(page); }, ErrorKind::InvalidArgument, words);
    ASSERT_NE(e.cause().find(words), std::string::npos) << e.what();
  }
}

// Data are refused when they decode to fewer bytes than the page holds: a
// page of full runs is taken, the same less its last byte is not.
TEST(TavDocArguments, APageCodedInTheFewestBytesIsTaken) {
  Image white;
  white.width = 1008;  // lines of 126 bytes: two full runs each
  white.height = 3;
  white.format = PixelFormat::Bilevel;
  white.pixels.assign(126 * 3, 0xFF);
  const StoredPage page = Encode(white);
  ASSERT_EQ(page.data.size(), 12u);
  TempDir dir;
  const std::string path = dir.File("fewest.dcx");
  {
    Document doc = Document::Create(path, DocKind::Dcx);
    doc.Append(page);
    StoredPage shorter = page;
    shorter.data.pop_back();
    const Error e = Thrown([&] { doc.Append(shorter); }, ErrorKind::InvalidArgument, "11 bytes");
    EXPECT_NE(e.cause().find("11 bytes of data decode to 315 of the 378 bytes"), std::string::npos)
        << e.what();
    doc.Close();
  }
  Document doc = Document::Open(path);
  ASSERT_EQ(doc.PageCount(), 1);
  EXPECT_EQ(Decode(doc.Read(1)).pixels, white.pixels);
}

// Other writers code lines of their own length (the fewest bytes, or more
// padding); the driver writes its own into the header, so such a page is
// coded again with the same pixels, also when an edit copies it as stored.
TEST(TavDocArguments, PagesWithOtherLineLengthsKeepTheirPixels) {
  StoredPage wide;  // 64 x 6 pixels in lines of 10 bytes, as literal bytes
  wide.info.width = 64;
  wide.info.height = 6;
  wide.info.bytesPerLine = 10;
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 10; ++x)
      wide.data.push_back(uint8_t(x < 8 ? (y * 29 + x * 7) % 0xC0 : 0x55));
  }
  const Image pixels = Decode(wide);
  TempDir dir;
  for (const auto access : {Document::Access::Edit, Document::Access::EditInPlace}) {
    SCOPED_TRACE(access == Document::Access::Edit ? "Edit" : "EditInPlace");
    const std::string path = dir.File("relined.dcx");
    MakeDcx(path, 1);
    {
      Document doc = Document::Open(path, access);
      doc.Append(wide);
      doc.Insert(1, wide);
      doc.Close();
    }
    {
      // A commit aside copies the stored pages of the document again.
      Document doc = Document::Open(path, Document::Access::Edit);
      doc.Delete(2, 2);
      doc.Close();
    }
    Document doc = Document::Open(path);
    ASSERT_EQ(doc.PageCount(), 2);
    for (const int32_t p : {1, 2}) {
      const StoredPage stored = doc.Read(p);
      EXPECT_EQ(stored.info.bytesPerLine, 8) << p;
      EXPECT_EQ(Decode(stored).pixels, pixels.pixels) << p;
    }
  }
}

// The end of a document's scope commits as Close() does; while an exception
// unwinds the stack it commits nothing half done.
TEST(TavDocLifetime, TheEndOfScopeCommitsAndUnwindingDiscards) {
  TempDir dir;
  const StoredPage extra = Encode(Bilevel(200, 5, 9));
  // The same edit with an explicit Close, for the bytes it must give.
  const auto edit = [&](Document& doc) {
    doc.Delete(1, 1);
    doc.Append(extra);
  };
  for (const auto access : {Document::Access::Edit, Document::Access::EditInPlace}) {
    SCOPED_TRACE(access == Document::Access::Edit ? "Edit" : "EditInPlace");
    const std::string closed = dir.File("closed.dcx");
    const std::string scoped = dir.File("scoped.dcx");
    const std::string unwound = dir.File("unwound.dcx");
    for (const std::string& p : {closed, scoped, unwound}) MakeDcx(p, 3);
    const auto original = FileBytes(unwound);
    {
      Document doc = Document::Open(closed, access);
      edit(doc);
      doc.Close();
    }
    {
      Document doc = Document::Open(scoped, access);
      edit(doc);
    }
    EXPECT_EQ(Widths(closed), (std::vector<int32_t>{72, 80, 200}));
    EXPECT_EQ(FileBytes(scoped), FileBytes(closed)) << "the end of scope commits as Close()";
    try {
      Document doc = Document::Open(unwound, access);
      doc.Delete(1, 1);
      throw std::runtime_error("the program gives up");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(FileBytes(unwound), original) << "nothing committed while unwinding";
  }

  // Assigning another document ends the one held as the destructor does.
  const std::string assigned = dir.File("assigned.dcx");
  MakeDcx(assigned, 3);
  {
    Document doc = Document::Open(assigned, Document::Access::Edit);
    doc.Delete(2, 3);
    doc = Document::Open(dir.File("closed.dcx"));
    EXPECT_EQ(Widths(assigned), (std::vector<int32_t>{64}));
  }

  // A document made by Create: kept at the end of scope, removed when the
  // work that made it fails.
  const std::string made = dir.File("made.dcx");
  const std::string failed = dir.File("failed.dcx");
  {
    Document doc = Document::Create(made, DocKind::Dcx);
    doc.Append(extra);
  }
  EXPECT_EQ(Widths(made), (std::vector<int32_t>{200}));
  try {
    Document doc = Document::Create(failed, DocKind::Dcx);
    doc.Append(extra);
    throw std::runtime_error("the next input cannot be read");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(fs::exists(failed)) << "a half-made document is not left behind";
  const std::string memory = "mem:tavdoc-errors/failed.dcx";
  try {
    Document doc = Document::Create(memory, DocKind::Dcx);
    doc.Append(extra);
    throw std::runtime_error("the next input cannot be read");
  } catch (const std::runtime_error&) {
  }
  Thrown([&] { Document::Open(memory); }, ErrorKind::NotFound, "the removed mem: stream");

  // A document that lives through an unwinding made elsewhere (made inside
  // a destructor that runs during it) still commits at its normal end.
  const std::string inner = dir.File("inner.dcx");
  MakeDcx(inner, 2);
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      Document doc = Document::Open(path, Document::Access::Edit);
      doc.Delete(1, 1);
    }
  };
  try {
    Cleanup cleanup{inner};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Widths(inner), (std::vector<int32_t>{72}));
}

// ---- Error kinds ----------------------------------------------------------

std::vector<uint8_t> Cut(const std::vector<uint8_t>& bytes, size_t size) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(size, bytes.size()));
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

struct KindCase {
  std::string name;
  std::function<void()> call;
  ErrorKind kind;
  int32_t code;
  std::string cause;  // the words that matter
};

void ExpectKinds(const std::vector<KindCase>& cases) {
  for (const KindCase& c : cases) {
    const Error e = Thrown(c.call, c.kind, c.name);
    EXPECT_EQ(e.code(), c.code) << c.name << ": " << e.what();
    EXPECT_NE(e.cause().find(c.cause), std::string::npos) << c.name << ": " << e.what();
    // The message keeps its form: "doc: page N: cause (code)".
    const std::string tail = c.code == 0 ? "" : " (" + std::to_string(c.code) + ")";
    EXPECT_EQ(std::string(e.what()).substr(std::string(e.what()).size() - tail.size()), tail)
        << c.name;
  }
}

void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// The internet library says why a URL failed; the system's WinINet does not.
#if defined(_WIN32)
const char* const kRefused = "";
#else
const char* const kRefused = "connection refused";
#endif

TEST(TavDocErrorKinds, EachFailureSaysItsKindAndCause) {
  TempDir dir;
  // The URL case leaves nothing in the user's cache.
  SetEnv("XDG_CACHE_HOME", dir.File("cache"));
  const std::string fax = dir.File("fax.dcx");
  MakeDcx(fax, 2);
  const std::vector<uint8_t> bytes = FileBytes(fax);
  const uint32_t second = Le32(bytes, 8);
  WriteBytes(dir.File("text.pcx"), std::vector<uint8_t>(300, 'x'));
  WriteBytes(dir.File("empty.dcx"), {});
  std::vector<uint8_t> jpeg(300, 0);
  jpeg[0] = 0xFF, jpeg[1] = 0xD8, jpeg[2] = 0xFF, jpeg[3] = 0xE0;
  WriteBytes(dir.File("photo.jpg"), jpeg);
  // Four planes of one bit: 16-colour EGA pages, which the driver refuses.
  std::vector<uint8_t> ega(128 + 16, 0);
  ega[0] = 10, ega[1] = 5, ega[2] = 1, ega[3] = 1, ega[8] = 15, ega[10] = 1, ega[65] = 4,
  ega[66] = 2;
  WriteBytes(dir.File("ega.pcx"), ega);
  WriteBytes(dir.File("directory.dcx"), Cut(bytes, 10));
  WriteBytes(dir.File("nopages.dcx"), Cut(bytes, 300));
  WriteBytes(dir.File("header.dcx"), Cut(bytes, second + 50));
  WriteBytes(dir.File("data.dcx"), Cut(bytes, second + 128 + 3));
  const std::string dataCut = std::to_string(second + 128 + 3);
  // Page 2 listed 3 bytes into page 1's data: page 1 ends early, inside the file.
  std::vector<uint8_t> overlapped = bytes;
  const uint32_t early = Le32(bytes, 4) + 128 + 3;
  for (int k = 0; k < 4; ++k) overlapped[8 + size_t(k)] = uint8_t(early >> (8 * k));
  WriteBytes(dir.File("overlapped.dcx"), overlapped);
  {
    Document pcx = Document::Create(dir.File("one.pcx"), DocKind::Pcx);
    pcx.Append(Encode(Bilevel(64, 30, 3)));
  }
  const std::vector<uint8_t> one = FileBytes(dir.File("one.pcx"));
  WriteBytes(dir.File("pcxheader.pcx"), Cut(one, 60));
  WriteBytes(dir.File("pcxdata.pcx"), Cut(one, 140));
  const StoredPage page = Encode(Bilevel(16, 4, 1));

  std::vector<KindCase> cases = {
      {"missing file", [&] { Document::Open(dir.File("missing.dcx")); }, ErrorKind::NotFound,
       TAV_E_CANNOT_OPEN, "no such file"},
      {"missing file, edit",
       [&] { Document::Open(dir.File("missing.dcx"), Document::Access::Edit); },
       ErrorKind::NotFound, TAV_E_CANNOT_OPEN, "no such file"},
      {"missing folder", [&] { Document::Open(dir.File("none/fax.dcx")); }, ErrorKind::NotFound,
       TAV_E_CANNOT_OPEN, "no such folder"},
      {"create in a missing folder",
       [&] { Document::Create(dir.File("none/x.dcx"), DocKind::Dcx); }, ErrorKind::NotFound,
       TAV_E_NOT_FOUND, "no such folder"},
      {"a folder", [&] { Document::Open(dir.File("")); }, ErrorKind::NotADocument,
       TAV_E_ACCESS_DENIED, "is a folder"},
      {"text", [&] { Document::Open(dir.File("text.pcx")); }, ErrorKind::NotADocument,
       TAV_E_BAD_HEADER, "a text file, not a PCX or DCX document"},
      {"JPEG", [&] { Document::Open(dir.File("photo.jpg")); }, ErrorKind::NotADocument,
       TAV_E_BAD_HEADER, "a JPEG file, not a PCX or DCX document"},
      {"planar EGA PCX", [&] { Document::Open(dir.File("ega.pcx")); }, ErrorKind::NotADocument,
       TAV_E_BAD_HEADER, "16-colour planar PCX (4 planes of 1 bit) is not supported"},
      {"empty file", [&] { Document::Open(dir.File("empty.dcx")); }, ErrorKind::NotADocument,
       TAV_E_SHORT_READ, "empty file"},
      {"no bytes", [&] { Document::OpenBytes({}, "held"); }, ErrorKind::NotADocument,
       TAV_E_SHORT_READ, "empty"},
      {"directory cut", [&] { Document::Open(dir.File("directory.dcx")); }, ErrorKind::Damaged,
       TAV_E_SHORT_READ, "truncated at byte 10, within the page directory"},
      {"pages cut off", [&] { Document::Open(dir.File("nopages.dcx")).Info(1); },
       ErrorKind::Damaged, TAV_E_BAD_HEADER, "truncated at byte 300 (the page would begin at"},
      {"header cut",
       [&] {
         Document doc = Document::Open(dir.File("header.dcx"));
         EXPECT_EQ(doc.Info(1).width, 64) << "the pages before the cut read";
         doc.Info(2);
       },
       ErrorKind::Damaged, TAV_E_BAD_HEADER, "truncated at byte"},
      {"data cut", [&] { Document::Open(dir.File("data.dcx")).Read(2); }, ErrorKind::Damaged, 0,
       "truncated at byte " + dataCut},
      {"page ended early", [&] { Document::Open(dir.File("overlapped.dcx")).Read(1); },
       ErrorKind::Damaged, 0, "damaged: 3 bytes of data decode to"},
      {"PCX header cut", [&] { Document::Open(dir.File("pcxheader.pcx")); }, ErrorKind::Damaged,
       TAV_E_BAD_HEADER, "truncated at byte 60, within the PCX header"},
      {"PCX data cut", [&] { Document::Open(dir.File("pcxdata.pcx")).Read(1); }, ErrorKind::Damaged,
       0, "truncated at byte 140"},
      {"cut in memory",
       [&] {
         std::vector<uint8_t> held = bytes;
         held.resize(second + 128 + 3);
         Document::OpenBytes(held, "held").Read(2);
       },
       ErrorKind::Damaged, 0, "truncated at byte " + dataCut},
      {"no such page", [&] { Document::Open(fax).Info(3); }, ErrorKind::InvalidArgument, 0,
       "no such page"},
      {"read-only object", [&] { Document::Open(fax).Append(page); }, ErrorKind::InvalidArgument, 0,
       "open for reading only"},
      {"URL refused", [&] { Document::Open("http://127.0.0.1:1/fax.dcx"); }, ErrorKind::Network,
       TAV_E_CANNOT_OPEN, kRefused},
  };
#if !defined(_WIN32)
  // A cause outside the library's own words: the system's, as it gave it.
  fs::create_symlink("loop", dir.File("loop"));
  cases.push_back({"symbolic link loop", [&] { Document::Open(dir.File("loop")); },
                   ErrorKind::Other, TAV_E_CANNOT_OPEN, "too many levels of symbolic links"});
#endif
  ExpectKinds(cases);
  EXPECT_EQ(FileBytes(fax), bytes);
}

// The driver's page directory has room for 1024 pages.
TEST(TavDocErrorKinds, APageBeyondTheDirectoryIsTooLarge) {
  TempDir dir;
  const std::string path = dir.File("full.dcx");
  Document doc = Document::Create(path, DocKind::Dcx);
  const StoredPage page = Encode(Bilevel(8, 1, 1));
  for (int32_t p = 1; p <= 1024; ++p) doc.Append(page);
  Thrown([&] { doc.Append(page); }, ErrorKind::TooLarge, "page 1025");
  EXPECT_EQ(doc.PageCount(), 1024);
}

TEST(TavDocErrorKinds, TheDriversAndTheTagLibrarysCodesHaveNames) {
  struct Row {
    int32_t code;
    const char* name;
    ErrorKind kind;
  };
  for (const Row& r : {Row{TAV_TAG_E_RANGE, "TAV_TAG_E_RANGE", ErrorKind::InvalidArgument},
                       Row{TAV_TAG_E_NULL, "TAV_TAG_E_NULL", ErrorKind::InvalidArgument},
                       Row{TAV_TAG_E_NO_MEMORY, "TAV_TAG_E_NO_MEMORY", ErrorKind::Other},
                       Row{TAV_LOC_E_NULL, "TAV_LOC_E_NULL", ErrorKind::Other},
                       Row{TAV_E_NOT_FOUND, "TAV_E_NOT_FOUND", ErrorKind::NotFound},
                       Row{TAV_E_ACCESS_DENIED, "TAV_E_ACCESS_DENIED", ErrorKind::PermissionDenied},
                       Row{TAV_E_DISK_FULL, "TAV_E_DISK_FULL", ErrorKind::NoSpace},
                       Row{TAV_E_LOCK_VIOLATION, "TAV_E_LOCK_VIOLATION", ErrorKind::Busy},
                       Row{TAV_E_SHORT_READ, "TAV_E_SHORT_READ", ErrorKind::Damaged},
                       Row{TAV_E_BAD_HEADER, "TAV_E_BAD_HEADER", ErrorKind::NotADocument},
                       Row{TAV_E_HOST_TOO_OLD, "TAV_E_HOST_TOO_OLD", ErrorKind::Unsupported}}) {
    const Error e(r.code, "fax.dcx", 2);
    EXPECT_STREQ(e.codeName(), r.name);
    EXPECT_EQ(int(e.kind()), int(r.kind)) << r.name;
    EXPECT_EQ(std::string(e.what()).find("unknown error"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()), "fax.dcx: page 2: " + std::string(TavErrorText(r.code)) +
                                         " (" + std::to_string(r.code) + ")");
  }
  EXPECT_STREQ(ErrorKindName(ErrorKind::PermissionDenied), "permission-denied");
  const Error given(ErrorKind::Busy, 0, "fax.dcx", 0, "in use");
  EXPECT_EQ(int(given.kind()), int(ErrorKind::Busy));
  EXPECT_EQ(std::string(given.what()), "fax.dcx: in use");
}

#if !defined(_WIN32)
// Runs f as a user that owns none of the files (root drops to nobody in a
// child); returns what it returned.
std::string AsAnotherUser(const std::function<std::string()>& f) {
  if (geteuid() != 0) return f();
  int pipes[2];
  if (pipe(pipes) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipes[0]);
    std::string out;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      out = "cannot drop root";
    } else {
      out = f();
    }
    (void)!write(pipes[1], out.data(), out.size());
    _exit(0);
  }
  close(pipes[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = read(pipes[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  close(pipes[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return out;
}

std::string KindAndCause(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return std::string(ErrorKindName(e.kind())) + ": " + e.what();
  }
  return "no error";
}

TEST(TavDocErrorKinds, WhatTheUserMayNotReadIsPermissionDenied) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const std::string fax = dir.File("fax.dcx");
  MakeDcx(fax, 1);
  fs::create_directory(dir.File("closed"));
  const std::string inner = dir.File("closed/fax.dcx");
  MakeDcx(inner, 1);
  fs::permissions(fax, fs::perms::none);
  fs::permissions(dir.File("closed"), fs::perms::owner_all);
  if (geteuid() != 0) fs::permissions(dir.File("closed"), fs::perms::none);
  struct Row {
    const char* name;
    std::function<void()> call;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"unreadable file", [&] { Document::Open(fax); },
       "permission-denied: " + fax + ": permission denied (-4513)"},
      {"folder that cannot be entered", [&] { Document::Open(inner); },
       "permission-denied: " + inner + ": permission denied (-4513)"},
      {"create in that folder", [&] { Document::Create(dir.File("closed/new.dcx"), DocKind::Dcx); },
       "permission-denied: " + dir.File("closed/new.dcx") + ": permission denied"},
  };
  for (const Row& row : rows) {
    const std::string got = AsAnotherUser([&] { return KindAndCause(row.call); });
    EXPECT_EQ(got.rfind(row.want, 0), 0u) << row.name << ": " << got;
  }
  fs::permissions(dir.File("closed"), fs::perms::owner_all);
}
#endif

// A document that another editor holds: refused as Busy where this build
// locks documents.
TEST(TavDocErrorKinds, ADocumentBeingEditedIsBusy) {
  TempDir dir;
  const std::string path = dir.File("held.dcx");
  MakeDcx(path, 2);
  Document first = Document::Open(path, Document::Access::Edit);
  try {
    Document second = Document::Open(path, Document::Access::Edit);
  } catch (const Error& e) {
    EXPECT_EQ(int(e.kind()), int(ErrorKind::Busy)) << e.what();
    return;
  }
  GTEST_SKIP() << "this build does not lock documents being edited";
}

}  // namespace
