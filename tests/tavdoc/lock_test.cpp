// Two edits of one document never both go through: an editor holds the
// document from its open to the end of its commit, readers share it, and one
// that finds it held waits for the set time and then fails, saying why.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <tav/tavdoc.hpp>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/temp_files.h"

namespace {

namespace fs = std::filesystem;
using namespace tavpcx::doc;
using tavpcx::test::TempDir;
using namespace std::chrono_literals;

// Every pixel byte is set to n, so the first decoded byte alone tells which page this is. The
// uint8_t keeps numbers within 0 to 255.
StoredPage NumberedPage(uint8_t n) {
  Image image;
  image.width = 64;
  image.height = 4;
  image.format = PixelFormat::Bilevel;
  image.pixels.assign(image.Stride() * 4, n);
  return Encode(image);
}

// The first byte of each page's pixels: which pages the document holds.
std::vector<int> PageNumbers(const std::string& path) {
  // This open takes part in the locking too, so a caller must have closed its own editor of the
  // document first.
  Document doc = Document::Open(path);
  std::vector<int> numbers;
  // Pages count from 1, so the loop includes PageCount() itself; a document with no pages gives an
  // empty vector.
  for (int32_t p = 1; p <= doc.PageCount(); ++p) numbers.push_back(Decode(doc.Read(p)).pixels[0]);
  return numbers;
}

// The file name is fixed, so a second call with the same dir gives the same path; tests that loop
// remove the old file before they call this again. Pages hold 1 to pages in order, and the
// document is closed on return, so the caller's first open meets no holder.
std::string MakeDocument(const TempDir& dir, int pages) {
  const std::string path = dir.File("doc.dcx").string();
  Document doc = Document::Create(path, DocKind::Dcx);
  for (int p = 1; p <= pages; ++p) doc.Append(NumberedPage(uint8_t(p)));
  doc.Close();
  return path;
}

// Sets the lock wait, which the whole program shares, for one scope. The old value is read before
// the new one is set and comes back in the destructor, so a test that returns early from an ASSERT
// does not leave its wait to the next one.
class WaitFor {
 public:
  explicit WaitFor(std::chrono::milliseconds wait) : old_(LockWait()) { SetLockWait(wait); }
  ~WaitFor() { SetLockWait(old_); }

 private:
  std::chrono::milliseconds old_;
};

using Access = Document::Access;

TEST(TavDocLocks, ASecondOpenMeetsTheFirstAsItsAccessSays) {
  TempDir dir;
  const std::string path = MakeDocument(dir, 3);
  // With no wait, an open that conflicts fails at once instead of holding up each refused case.
  WaitFor noWait(0ms);
  struct Case {
    const char* what;
    Access first, second;
    const char* refusal;  // null: the second open joins
  } cases[] = {
      {"read, read", Access::Read, Access::Read, nullptr},
      {"read, edit", Access::Read, Access::Edit, "is open elsewhere in this program"},
      {"edit, read", Access::Edit, Access::Read, "is open for editing elsewhere in this program"},
      {"edit, edit", Access::Edit, Access::Edit, "is open elsewhere in this program"},
      {"in place, edit", Access::EditInPlace, Access::Edit, "is open elsewhere in this program"},
      {"edit, in place", Access::Edit, Access::EditInPlace, "is open elsewhere in this program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document first = Document::Open(path, c.first);
    try {
      // When a refusal was expected but this open succeeds, the check below records it and the
      // loop goes on to the next pair.
      Document second = Document::Open(path, c.second);
      EXPECT_EQ(c.refusal, nullptr) << "both opened";
      second.Close();
    } catch (const Error& e) {
      // This has to be an ASSERT: it leaves the test before the null refusal of a joining pair
      // could reach find() below.
      ASSERT_NE(c.refusal, nullptr) << e.what();
      EXPECT_EQ(e.code(), -4542);
      EXPECT_STREQ(e.codeName(), "TAV_E_LOCK_VIOLATION");
      EXPECT_EQ(e.document(), path);
      EXPECT_NE(e.cause().find(c.refusal), std::string::npos) << e.what();
    }
    first.Close();
    // Closed, the document is free again.
    Document::Open(path, Access::Edit).Close();
  }
  // The edits opened above changed nothing, so closing them must leave all three pages as they
  // were.
  EXPECT_EQ(PageNumbers(path), (std::vector<int>{1, 2, 3}));
}

TEST(TavDocLocks, ASecondEditorWaitsForTheFirstAndBuildsOnItsCommit) {
  TempDir dir;
  const std::string path = MakeDocument(dir, 10);
  // Far longer than the test needs, so a slow machine does not turn the wait into a refusal.
  WaitFor longWait(600s);
  for (const Access second : {Access::Edit, Access::EditInPlace}) {
    // The round before left a shortened document, so each round starts again from pages 1 to 10.
    fs::remove(path);
    MakeDocument(dir, 10);
    Document first = Document::Open(path, Access::Edit);
    first.Delete(1, 1);
    std::atomic<bool> started{false};
    // Plain variables are enough here: the other thread alone writes them, and they are read only
    // after join().
    std::vector<int> seen;
    std::string failure;
    std::thread other([&] {
      started = true;
      // An exception that left the thread function would end the whole program, so it is carried
      // out as text and checked after the join.
      try {
        Document doc = Document::Open(path, second);
        for (int32_t p = 1; p <= doc.PageCount(); ++p) {
          seen.push_back(Decode(doc.Read(p)).pixels[0]);
        }
        doc.Delete(doc.PageCount(), doc.PageCount());
        doc.Close();
      } catch (const std::exception& e) {
        failure = e.what();
      }
    });
    while (!started) std::this_thread::yield();
    // Gives the other thread time to reach its open while first still holds the document. Should
    // it come later, it finds the document free and the results below are the same.
    std::this_thread::sleep_for(50ms);
    first.Close();
    other.join();
    EXPECT_EQ(failure, "");
    // The first edit turns 1..10 into 2..10. The second must see those nine pages, not the ten
    // from before, and then drops its last, page 10, which leaves 2..9.
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(PageNumbers(path), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
  }
}

TEST(TavDocLocks, AMemStreamIsGuardedWithinTheProgram) {
  Document made = Document::Create("mem:lock-test", DocKind::Dcx);
  made.Append(NumberedPage(1));
  made.Append(NumberedPage(2));
  WaitFor noWait(0ms);
  // The stream is still held by made, which created it, so creating counts as holding just as
  // opening for an edit does.
  EXPECT_THROW(Document::Open("mem:lock-test", Access::EditInPlace), Error);
  made.Close();
  // Two readers at once are allowed, and together they keep the editor below out.
  Document reader = Document::Open("mem:lock-test");
  Document another = Document::Open("mem:lock-test");
  try {
    Document::Open("mem:lock-test", Access::EditInPlace);
    ADD_FAILURE() << "edited while read";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), -4542);
    EXPECT_NE(e.cause().find("being edited elsewhere in this program"), std::string::npos)
        << e.what();
  }
  reader.Close();
  another.Close();
  Document editor = Document::Open("mem:lock-test", Access::EditInPlace);
  editor.Delete(1, 1);
  editor.Close();
  EXPECT_EQ(PageNumbers("mem:lock-test"), (std::vector<int>{2}));
}

#if !defined(_WIN32)
// A program that takes no lock puts another file in the document's place
// during an edit: the edit is not taken for saved, and the file put there is
// left as it is.
TEST(TavDocLocks, AnEditOfADocumentReplacedMeanwhileIsNotSaved) {
  TempDir dir;
  struct Case {
    const char* what;
    Access access;
    // A plain function pointer will do, as the lambdas in the table capture nothing.
    void (*edit)(Document&);
  } cases[] = {
      {"a delete", Access::Edit, [](Document& d) { d.Delete(1, 1); }},
      {"an append", Access::Edit, [](Document& d) { d.Append(NumberedPage(9)); }},
      {"an append in place", Access::EditInPlace, [](Document& d) { d.Append(NumberedPage(9)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = MakeDocument(dir, 3);
    Document doc = Document::Open(path, c.access);
    c.edit(doc);
    // Made in the same directory, so the rename below stays on one file system and simply takes
    // over the name while doc is still open.
    const std::string other = dir.File("other.dcx").string();
    {
      Document made = Document::Create(other, DocKind::Dcx);
      made.Append(NumberedPage(7));
      made.Close();
    }
    fs::rename(other, path);
    try {
      doc.Close();
      ADD_FAILURE() << "the edit was taken for saved";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), -4542);
      EXPECT_NE(e.cause().find("replaced by another program during this edit"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(PageNumbers(path), (std::vector<int>{7}));
    // Only the document may remain: other.dcx was renamed away, and the failed commit must leave
    // no working file of its own behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"doc.dcx"});
    fs::remove(path);
  }
}

// Another process edits the document: it opens it, tells us, and holds it
// until we write a byte to it (or commits at once when told).
class OtherEditor {
 public:
  // Two pipes join the processes: up carries the child's ready byte, down the parent's go byte. If
  // a pipe cannot be made, no child is started and ready() stays false.
  OtherEditor(const std::string& path, Access access) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      int status = 0;
      try {
        Document doc = Document::Open(path, access);
        doc.Append(NumberedPage(99));
        char ready = 'y';
        // The child leaves through _exit on every path, so it never runs the parent's test
        // cleanup, such as the removal of the temporary directory. Status 3 means the ready byte
        // was not sent, 4 that no go byte came, 5 that an exception was thrown, and 0 that the
        // commit went through.
        if (::write(up[1], &ready, 1) != 1) ::_exit(3);
        char go;
        if (::read(down[0], &go, 1) != 1) ::_exit(4);
        doc.Close();
      } catch (...) {
        status = 5;
      }
      ::_exit(status);
    }
    ::close(up[1]);
    ::close(down[0]);
    up_ = up[0];
    down_ = down[1];
    char ready = 'n';
    // The parent has closed its own copy of the write end, so if the child ends before it is
    // ready, this read returns 0 instead of blocking.
    ready_ = ::read(up_, &ready, 1) == 1 && ready == 'y';
  }
  bool ready() const { return ready_; }
  // Lets it commit; its exit status.
  int Finish() {
    char go = 'g';
    if (::write(down_, &go, 1) != 1) return -1;
    ::close(down_);
    ::close(up_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marks the child as collected, so the destructor does not finish it a second time.
    pid_ = -1;
    // A child ended by a signal has no exit status and gives -1, which no normal exit can.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Covers a test that returns early: the child would otherwise stay blocked on its read, holding
  // the document.
  ~OtherEditor() {
    if (pid_ > 0) Finish();
  }

 private:
  pid_t pid_ = -1;
  int up_ = -1, down_ = -1;
  bool ready_ = false;
};

TEST(TavDocLocks, AnotherProcessEditingHoldsTheDocumentUntilItsCommitEnds) {
  TempDir dir;
  const std::string path = MakeDocument(dir, 2);
  for (const Access theirs : {Access::Edit, Access::EditInPlace}) {
    SCOPED_TRACE(theirs == Access::Edit ? "edit" : "in place");
    {
      WaitFor noWait(0ms);
      OtherEditor other(path, theirs);
      ASSERT_TRUE(other.ready());
      // Even a reader is refused here, whichever way the other process edits.
      for (const Access mine : {Access::Read, Access::Edit, Access::EditInPlace}) {
        try {
          Document::Open(path, mine);
          ADD_FAILURE() << "opened while another process edits";
        } catch (const Error& e) {
          EXPECT_EQ(e.code(), -4542);
          EXPECT_NE(e.cause().find("being edited by another process"), std::string::npos)
              << e.what();
        }
      }
      EXPECT_EQ(other.Finish(), 0);
    }
    // With a wait, the edit after theirs includes theirs.
    WaitFor longWait(600s);
    // Built before the thread below starts, so the fork happens while no helper thread of this
    // test is running.
    OtherEditor other(path, theirs);
    ASSERT_TRUE(other.ready());
    std::thread let([&] {
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(other.Finish(), 0);
    });
    // Blocks until the thread lets the other process commit, so the page appended below lands
    // after theirs.
    Document mine = Document::Open(path, Access::Edit);
    let.join();
    mine.Append(NumberedPage(7));
    mine.Close();
  }
  // Each round appends 99 from the first editor, 99 from the second and then 7 from this process:
  // 1, 2 grows to 1, 2, 99, 99, 7, and the in-place round adds the same three again.
  EXPECT_EQ(PageNumbers(path), (std::vector<int>{1, 2, 99, 99, 7, 99, 99, 7}));
}
#else

TEST(TavDocLocks, OtherProcessesAreRacedByTheToolsTests) {
  GTEST_SKIP() << "no fork here: two processes editing one document are raced by the tool's "
                  "end-to-end tests under Wine, and a document replaced meanwhile needs a rename "
                  "over an open file, which Windows refuses";
}

#endif

}  // namespace
