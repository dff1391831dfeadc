// Commits that survive a crash: an edit killed at any moment leaves the old
// document or the new one, and the leftovers of a killed commit are cleaned
// up by a later one (only those).
#include <gtest/gtest.h>
#include <tav/tavbase.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <tav/tavdoc.hpp>
#include <thread>
#include <vector>

#include "support/small_disk.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace tavpcx::doc;
using Pages = std::vector<std::vector<uint8_t>>;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("tavdoc_atomic_" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "_" +
             std::to_string(counter_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

int Pid() {
#if defined(_WIN32)
  return _getpid();
#else
  return getpid();
#endif
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void PutBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A bilevel page with text-like runs, different for every salt.
StoredPage NoisePage(int32_t width, int32_t height, uint32_t salt) {
  Image image;
  image.width = width;
  image.height = height;
  image.format = PixelFormat::Bilevel;
  image.xResolution = image.yResolution = 200;
  image.pixels.assign(image.Stride() * size_t(height), 0xFF);
  uint32_t x = 0x9E3779B9u * (salt + 1);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if ((i / 24) % 5 != 0) image.pixels[i] = uint8_t(x);
  }
  return Encode(image);
}

StoredPage FaxPage(int32_t height, uint32_t salt) { return NoisePage(1728, height, salt); }

Pages StoredBytes(const std::string& path) {
  Document doc = Document::Open(path);
  Pages pages;
  for (int32_t p = 1; p <= doc.PageCount(); ++p) pages.push_back(doc.Read(p).data);
  return pages;
}

// A DCX document of `count` pages, as bytes.
std::vector<uint8_t> MakeDocument(const TempDir& dir, int32_t count, int32_t height) {
  const std::string path = dir.File("pristine.dcx");
  Document doc = Document::Create(path, DocKind::Dcx);
  for (int32_t p = 0; p < count; ++p) doc.Append(FaxPage(height, uint32_t(p)));
  doc.Close();
  std::vector<uint8_t> bytes = FileBytes(path);
  fs::remove(path);
  return bytes;
}

TEST(TavDocAtomic, NamesSayHowTheyCanBeEdited) {
  struct Case {
    const char* name;
    Document::Editing editing;
  };
  for (const Case& c :
       {Case{"fax.dcx", Document::Editing::Atomic},
        Case{"/srv/fax/in.dcx", Document::Editing::Atomic},
        Case{"mem:fax", Document::Editing::InPlaceOnly},
        Case{"MEM:fax", Document::Editing::InPlaceOnly}, Case{"-", Document::Editing::ReadOnly},
        Case{"http://127.0.0.1/fax.dcx", Document::Editing::ReadOnly},
        Case{"ftp://127.0.0.1/fax.dcx", Document::Editing::ReadOnly}}) {
    EXPECT_EQ(int(Document::EditingOf(c.name)), int(c.editing)) << c.name;
  }
  for (const auto& [name, cause] :
       {std::pair<std::string, std::string>{"mem:fax",
                                            "a mem: stream cannot be renamed, so it cannot take a "
                                            "new document beside it; it can be edited in place "
                                            "only"},
        {"http://127.0.0.1:9/fax.dcx", "a URL can only be read"},
        {"-", "standard input can only be read"}}) {
    try {
      Document::Open(name, Document::Access::Edit);
      ADD_FAILURE() << name;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), 0);
      EXPECT_EQ(e.cause(), cause);
    }
  }
  try {
    Document::Open("http://127.0.0.1:9/fax.dcx", Document::Access::EditInPlace);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.cause(), "a URL can only be read");
  }
}

// A commit removes the leftovers of dead processes for its own document,
// and nothing else: not a live process's, not another document's.
TEST(TavDocAtomic, ALaterCommitRemovesOnlyTheLeftoversOfTheDead) {
  TempDir dir;
  const std::string path = dir.File("doc.dcx");
  PutBytes(path, MakeDocument(dir, 3, 8));
  // No process has this number: above Linux's largest, not a multiple of 4
  // as Windows's are.
  const std::string deadPid = "4194305";
  const std::string livePid = std::to_string(Pid());
  const std::vector<std::string> kept = {".doc.dcx.tavpcx-" + livePid + "-00ab.tmp",
                                         ".other.dcx.tavpcx-" + deadPid + "-00ef.tmp",
                                         ".doc.dcx.tavpcx-" + deadPid + "-00cd.tmp.bak",
                                         ".doc.dcx.tavpcx-x" + deadPid + "-1.tmp", "notes.tmp"};
  const std::string dead = ".doc.dcx.tavpcx-" + deadPid + "-00cd.tmp";
  PutBytes(dir.File(dead), {1, 2, 3});
  for (const std::string& name : kept) PutBytes(dir.File(name), {1, 2, 3});
  // Leftovers do not get in the way of reading or editing.
  EXPECT_EQ(StoredBytes(path).size(), 3u);
  Document doc = Document::Open(path, Document::Access::Edit);
  doc.Delete(1, 1);
  doc.Close();
  std::vector<std::string> expected = kept;
  expected.push_back("doc.dcx");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.Names(), expected);
  EXPECT_EQ(StoredBytes(path).size(), 2u);
}

// A page that cannot be read stops the commit with that page's number, in
// the document as it was, and nothing changes.
TEST(TavDocAtomic, ADamagedPageStopsTheCommitAndChangesNothing) {
  TempDir dir;
  const std::string path = dir.File("doc.dcx");
  std::vector<uint8_t> bytes = MakeDocument(dir, 4, 8);
  // The directory's third offset leads to page 3's header; its encoding byte
  // made 0 makes it no PCX header.
  const uint32_t third = bytes[12] | bytes[13] << 8 | bytes[14] << 16 | uint32_t(bytes[15]) << 24;
  bytes[third + 2] = 0;
  PutBytes(path, bytes);
  Document doc = Document::Open(path, Document::Access::Edit);
  doc.Delete(1, 1);
  try {
    doc.Close();
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), -4453);
    EXPECT_EQ(std::string(e.what()),
              path + ": page 3: not a PCX header; the document is unchanged (-4453)");
  }
  EXPECT_EQ(FileBytes(path), bytes);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.dcx"});
}

// A document made at once from pages.
void MakeFrom(const std::string& path, DocKind kind, const std::vector<StoredPage>& pages) {
  Document doc = Document::Create(path, kind);
  for (const StoredPage& page : pages) doc.Append(page);
  doc.Close();
}

// The copy a commit writes is the file the driver writes when it makes the
// document at once, byte for byte: across many buffers of the copy, with
// headers rewritten behind a full buffer, pages larger than a buffer, and a
// PCX file whose header is its first bytes.
TEST(TavDocAtomic, TheCopyHoldsTheBytesOfTheDocumentMadeAtOnce) {
  struct Case {
    const char* name;
    DocKind kind;
    std::vector<StoredPage> pages;
    std::function<void(Document&)> edit;
    std::vector<StoredPage> after;
  };
  std::vector<StoredPage> megabytes;  // about 1.3 MB each, 26 MB in all
  for (uint32_t p = 0; p < 20; ++p) megabytes.push_back(FaxPage(5000 + int32_t(p), p));
  const StoredPage huge = NoisePage(16000, 5000, 7);  // 10 MB
  const StoredPage small = FaxPage(30, 8);
  ASSERT_GT(huge.data.size(), size_t(9) << 20);
  const Case cases[] = {
      {"many_pages",
       DocKind::Dcx,
       megabytes,
       [](Document& d) { d.Delete(1, 1); },
       {megabytes.begin() + 1, megabytes.end()}},
      {"a_page_larger_than_a_buffer",
       DocKind::Dcx,
       {small, small, small},
       [&](Document& d) { d.Replace(2, huge); },
       {small, huge, small}},
      {"pcx",
       DocKind::Pcx,
       {small},
       [&](Document& d) { d.Replace(1, megabytes[3]); },
       {megabytes[3]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File(c.kind == DocKind::Dcx ? "doc.dcx" : "doc.pcx");
    const std::string made = dir.File(c.kind == DocKind::Dcx ? "made.dcx" : "made.pcx");
    MakeFrom(path, c.kind, c.pages);
    MakeFrom(made, c.kind, c.after);
    {
      Document doc = Document::Open(path, Document::Access::Edit);
      c.edit(doc);
      doc.Close();
    }
    const std::vector<uint8_t> edited = FileBytes(path), expected = FileBytes(made);
    EXPECT_EQ(edited.size(), expected.size());
    EXPECT_TRUE(edited == expected);
    fs::remove(made);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{fs::path(path).filename().string()});
  }
}

// A small file system of its own.
class TavDocAtomicFullDisk : public tavpcx::test::SmallDiskTest {
 protected:
  TavDocAtomicFullDisk() : SmallDiskTest("40m") {}
};

// A copy that runs out of room fails the commit with the disk's code, and
// says so as for a page whose write failed, however far the copy got: its
// first block, or its last bytes at the flush before the rename.
TEST_F(TavDocAtomicFullDisk, ACopyWithoutRoomChangesNothingAndSaysSo) {
  const std::string path = (root_ / "doc.dcx").string();
  std::vector<StoredPage> pages;
  for (uint32_t p = 0; p < 12; ++p) pages.push_back(FaxPage(5000, p));
  MakeFrom(path, DocKind::Dcx, pages);
  const std::vector<uint8_t> before = FileBytes(path);
  for (const size_t room : {size_t(64) << 10, before.size() - (size_t(64) << 10)}) {
    SCOPED_TRACE(room);
    fs::remove(root_ / "filler");
    Fill(room);
    try {
      Document doc = Document::Open(path, Document::Access::Edit);
      doc.Delete(12, 12);
      doc.Insert(1, pages[11]);
      doc.Close();
      ADD_FAILURE() << "the copy was made";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), TAV_E_DISK_FULL);
      EXPECT_EQ(e.kind(), ErrorKind::NoSpace);
      EXPECT_EQ(std::string(e.what()),
                path + ": the edited copy could not be written beside the document (" +
                    TavErrorText(TAV_E_DISK_FULL) + "); the document is unchanged (-4509)");
    }
    EXPECT_EQ(FileBytes(path), before);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"doc.dcx", "filler"}));
  }
}

#if !defined(_WIN32)

struct Edit {
  const char* name;
  std::function<void(Document&)> apply;
  std::function<void(Pages&)> expect;
};

const StoredPage& NewPage() {
  static const StoredPage page = FaxPage(40, 9999);
  return page;
}

const Edit kEdits[] = {
    {"delete_first", [](Document& d) { d.Delete(1, 1); }, [](Pages& p) { p.erase(p.begin()); }},
    {"insert_second", [](Document& d) { d.Insert(2, NewPage()); },
     [](Pages& p) { p.insert(p.begin() + 1, NewPage().data); }},
    {"replace_middle", [](Document& d) { d.Replace(150, NewPage()); },
     [](Pages& p) { p[149] = NewPage().data; }},
};

// Runs prepare, then commit, in a child process. With kill, the child is
// killed with SIGKILL kill_after into the commit. Returns the commit's time
// in seconds when it ran to the end, else -1.
double RunChild(const std::function<void()>& prepare, const std::function<void()>& commit,
                std::chrono::microseconds kill_after, bool kill) {
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    int status = 0;
    try {
      prepare();
      const char go = 1;
      if (write(ready[1], &go, 1) != 1) _exit(4);
      commit();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      status = 3;
    }
    _exit(status);
  }
  close(ready[1]);
  char go = 0;
  EXPECT_EQ(read(ready[0], &go, 1), 1);
  close(ready[0]);
  const auto start = std::chrono::steady_clock::now();
  if (kill) {
    std::this_thread::sleep_for(kill_after);
    ::kill(child, SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return -1;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool IsLeftover(const std::string& name) {
  return name.rfind(".doc.dcx.tavpcx-", 0) == 0 && name.size() > 4 &&
         name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Killed at many points of the commit, the document reads as before or as
// after, page by page; a later commit removes what the killed ones left.
TEST(TavDocAtomic, KilledEditsLeaveTheOldOrTheNewDocument) {
  TempDir dir;
  const std::vector<uint8_t> pristine = MakeDocument(dir, 300, 120);
  const std::string path = dir.File("doc.dcx");
  PutBytes(path, pristine);
  const Pages before = StoredBytes(path);
  ASSERT_EQ(before.size(), 300u);
  constexpr int kKills = 16;
  int left = 0;
  for (const Edit& edit : kEdits) {
    SCOPED_TRACE(edit.name);
    Pages after = before;
    edit.expect(after);
    std::optional<Document> doc;
    const auto prepare = [&] {
      doc.emplace(Document::Open(path, Document::Access::Edit));
      edit.apply(*doc);
    };
    const auto commit = [&] { doc->Close(); };
    PutBytes(path, pristine);
    const double full = RunChild(prepare, commit, {}, false);
    ASSERT_GT(full, 0);
    ASSERT_TRUE(StoredBytes(path) == after);
    int old = 0, fresh = 0;
    for (int k = 0; k < kKills; ++k) {
      PutBytes(path, pristine);
      const auto delay = std::chrono::microseconds(int64_t(full * 1.2e6 * k / (kKills - 1)));
      RunChild(prepare, commit, delay, true);
      // The killed child's copy, if any: each commit removes the ones before.
      int here = 0;
      for (const std::string& name : dir.Names()) {
        if (!IsLeftover(name)) continue;
        ++here;
        // Owner-only from its first byte: nobody else could read the copy.
        // Only a kill between giving it the document's own mode and the
        // rename leaves it with that mode, no more open than the document.
        struct stat info, document;
        ASSERT_EQ(lstat(dir.File(name).c_str(), &info), 0);
        ASSERT_EQ(stat(path.c_str(), &document), 0);
        const mode_t mode = info.st_mode & 07777;
        EXPECT_TRUE(mode == 0600u || mode == (document.st_mode & 07777))
            << name << std::oct << " mode 0" << mode;
      }
      EXPECT_LE(here, 1);
      left += here;
      const Pages now = StoredBytes(path);
      if (now == before) {
        ++old;
      } else if (now == after) {
        ++fresh;
      } else {
        ADD_FAILURE() << "killed after " << delay.count() << " us: " << now.size()
                      << " pages, neither the old document nor the new one";
      }
    }
    EXPECT_EQ(old + fresh, kKills);
    EXPECT_GT(old, 0) << "no kill landed before the rename";
    std::printf("%s: commit %.1f ms; %d kills left the old document, %d the new one\n", edit.name,
                full * 1e3, old, fresh);
  }

  std::printf("%d kills left a copy behind\n", left);
  PutBytes(path, pristine);
  {
    Document doc = Document::Open(path, Document::Access::Edit);
    doc.Delete(2, 3);
    doc.Close();
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.dcx"});
  EXPECT_EQ(StoredBytes(path).size(), 298u);
}

TEST(TavDocAtomic, AppendsAloneStayInPlace) {
  TempDir dir;
  const std::string path = dir.File("a.dcx");
  PutBytes(path, MakeDocument(dir, 3, 8));
  struct stat old;
  ASSERT_EQ(stat(path.c_str(), &old), 0);
  Document doc = Document::Open(path, Document::Access::Edit);
  doc.Append(FaxPage(8, 77));
  doc.Close();
  struct stat now;
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, old.st_ino) << "the page went onto the document itself";
  const Pages pages = StoredBytes(path);
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[3], FaxPage(8, 77).data);
}

// An append goes on in place: killed midway, the old pages are whole and the
// new one is missing or whole.
TEST(TavDocAtomic, KilledAppendsKeepTheOldPages) {
  TempDir dir;
  const std::vector<uint8_t> pristine = MakeDocument(dir, 50, 60);
  const std::string path = dir.File("doc.dcx");
  PutBytes(path, pristine);
  const Pages before = StoredBytes(path);
  const StoredPage big = FaxPage(20000, 4242);
  std::optional<Document> doc;
  const auto prepare = [&] {
    doc.emplace(Document::Open(path, Document::Access::Edit));
    doc->Append(big);
  };
  const auto commit = [&] { doc->Close(); };
  const double full = RunChild(prepare, commit, {}, false);
  ASSERT_GT(full, 0);
  constexpr int kKills = 12;
  int missing = 0, tails = 0;
  for (int k = 0; k < kKills; ++k) {
    PutBytes(path, pristine);
    RunChild(prepare, commit, std::chrono::microseconds(int64_t(full * 1.2e6 * k / (kKills - 1))),
             true);
    Document doc = Document::Open(path);
    const int32_t count = doc.PageCount();
    if (count == int32_t(before.size()) + 1) {
      EXPECT_TRUE(doc.Read(count).data == big.data) << "kill " << k;
    } else {
      ASSERT_EQ(count, int32_t(before.size())) << "kill " << k;
      ++missing;
    }
    for (int32_t p = 1; p < int32_t(before.size()); ++p) {
      EXPECT_TRUE(doc.Read(p).data == before[size_t(p - 1)]) << "kill " << k << " page " << p;
    }
    // What the killed append wrote after the last page is unlisted, but the
    // driver reads it as the tail of that page: its bytes start as they did
    // and it decodes to the same pixels.
    const StoredPage last = doc.Read(int32_t(before.size()));
    const std::vector<uint8_t>& old = before.back();
    EXPECT_TRUE(last.data.size() >= old.size() &&
                std::equal(old.begin(), old.end(), last.data.begin()))
        << "kill " << k;
    StoredPage was = last;
    was.data = old;
    EXPECT_TRUE(Decode(last).pixels == Decode(was).pixels) << "kill " << k;
    if (last.data.size() > old.size()) ++tails;
  }
  std::printf("append: %.1f ms; %d of %d kills left it out, %d left a tail\n", full * 1e3, missing,
              kKills, tails);
}

// No room or no permission for the copy: the commit fails, says so, and
// changes nothing; it does not edit in place instead.
TEST(TavDocAtomic, ACopyThatCannotBeMadeChangesNothing) {
  struct Case {
    const char* name;
    const char* told;  // how the message goes on after the document's name
    std::function<void(const TempDir&, size_t)> limit;
  };
  const Case cases[] = {
      {"no_room", "the edited copy could not be written beside the document (",
       [](const TempDir&, size_t size) {
         // Files of this process cannot grow past half the document.
         signal(SIGXFSZ, SIG_IGN);
         const rlimit limit{size / 2, size / 2};
         setrlimit(RLIMIT_FSIZE, &limit);
       }},
      {"no_permission", "the edited copy cannot be made beside the document (",
       [](const TempDir& dir, size_t) {
         // The document may be written, its folder not (root gives the
         // work to a user that does not own the folder).
         chmod(dir.File("doc.dcx").c_str(), 0666);
         chmod(dir.File("").c_str(), 0555);
         if (getuid() == 0 && setuid(65534) != 0) _exit(5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::vector<uint8_t> pristine = MakeDocument(dir, 40, 60);
    const std::string path = dir.File("doc.dcx");
    PutBytes(path, pristine);
    const pid_t child = fork();
    if (child == 0) {
      c.limit(dir, pristine.size());
      try {
        Document doc = Document::Open(path, Document::Access::Edit);
        doc.Delete(1, 1);
        doc.Close();
        _exit(1);
      } catch (const Error& e) {
        const std::string what = e.what();
        std::fprintf(stderr, "%s\n", what.c_str());
        const bool told =
            what.rfind(path + ": ", 0) == 0 && what.find(c.told) != std::string::npos &&
            what.find("); the document is unchanged (") != std::string::npos && e.code() != 0;
        _exit(told ? 0 : 2);
      }
    }
    int status = 0;
    waitpid(child, &status, 0);
    chmod(dir.File("").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(FileBytes(path), pristine);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.dcx"});
  }
}

TEST(TavDocAtomic, TheNewDocumentKeepsTheOldPermissions) {
  TempDir dir;
  const std::string path = dir.File("doc.dcx");
  PutBytes(path, MakeDocument(dir, 3, 8));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  struct stat old;
  ASSERT_EQ(stat(path.c_str(), &old), 0);
  Document doc = Document::Open(path, Document::Access::Edit);
  doc.Delete(1, 1);
  doc.Close();
  struct stat now;
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  EXPECT_NE(now.st_ino, old.st_ino) << "a new file was renamed over the old one";
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  EXPECT_EQ(now.st_uid, old.st_uid);
  EXPECT_EQ(now.st_gid, old.st_gid);
}

// Through a symbolic link the file it leads to is replaced; the link stays.
TEST(TavDocAtomic, ALinkedDocumentIsEditedWhereItLives) {
  TempDir dir;
  fs::create_directories(dir.File("store"));
  const std::string real = dir.File("store/doc.dcx");
  PutBytes(real, MakeDocument(dir, 3, 8));
  fs::create_symlink("store/doc.dcx", dir.File("link.dcx"));
  Document doc = Document::Open(dir.File("link.dcx"), Document::Access::Edit);
  doc.Delete(1, 1);
  doc.Close();
  EXPECT_TRUE(fs::is_symlink(dir.File("link.dcx")));
  EXPECT_EQ(StoredBytes(real).size(), 2u);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"link.dcx", "store"}));
}

#endif

}  // namespace
