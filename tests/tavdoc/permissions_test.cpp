// What may be written and who may read: a document this user may not write
// is refused for editing at once, with nothing written; the edited copy that
// replaces a document keeps its owner, group, mode, extended attributes and
// ACLs, and takes none from its folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tav/tavdoc.hpp>
#include <vector>

#include "support/temp_files.h"

#if defined(__linux__)
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace {

namespace fs = std::filesystem;
using namespace tavpcx::doc;
using tavpcx::test::ReadFileBytes;
using tavpcx::test::TempDir;
using Access = Document::Access;

#if defined(__linux__)

// Fills both lines with the byte n, so pages with different numbers hold different pictures.
StoredPage NumberedPage(uint8_t n) {
  Image image;
  image.width = 32;
  image.height = 2;
  image.format = PixelFormat::Bilevel;
  image.pixels.assign(image.Stride() * 2, n);
  return Encode(image);
}

// Appends pages 1 to `pages`, each drawn from its own number, and closes the document, so the
// whole file is on disk before a test changes its owner, mode or ACLs.
std::string MakeDocument(const fs::path& path, int pages) {
  Document doc = Document::Create(path.string(), DocKind::Dcx);
  for (int p = 1; p <= pages; ++p) doc.Append(NumberedPage(uint8_t(p)));
  doc.Close();
  return path.string();
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A failed
// stat gives 0, which none of the modes expected here equals.
unsigned ModeOf(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
}

// The output of a command, and whether it succeeded.
std::pair<bool, std::string> Shell(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {false, ""};
  std::string out;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // The loop has drained the pipe to its end, so pclose only waits for the exit status, which is 0
  // only if the command succeeded.
  return {::pclose(pipe) == 0, out};
}

constexpr uid_t kNobody = 65534;

// Opens path for editing as `uid` (root stays root) in a child process and
// deletes a page; what it met: "ok", or the error's code and message.
std::string EditAs(uid_t uid, const std::string& path, Access access) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  // Dropping root cannot be undone, so it happens in a child; the parent stays root and can still
  // chown the file of the next case.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    std::string result = "ok";
    // The group goes first: once the user is no longer root, setgid to another group would be
    // refused.
    if (uid != 0 && (::setgid(kNobody) != 0 || ::setuid(uid) != 0)) {
      result = "cannot drop root";
    } else {
      try {
        Document doc = Document::Open(path, access);
        doc.Delete(1, 1);
        doc.Close();
      } catch (const Error& e) {
        result = std::to_string(e.code()) + " " + e.what();
      }
    }
    // The pipe carries the result to the parent. Leaving by _exit then skips the exit handlers and
    // stdio buffers inherited from the test process.
    [[maybe_unused]] const ssize_t written = ::write(out[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string result;
  char buffer[512];
  // read returns 0 only when no write end is open, which is why the parent closed its own copy
  // first; otherwise this loop would wait forever.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    result.append(buffer, size_t(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  return result;
}

TEST(TavDocPermissions, ADocumentThisUserMayNotWriteIsRefusedForEditingAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make files of other users and drop to one";
  TempDir dir;
  // Any user may write the folder: only the document itself is read-only.
  fs::permissions(dir.path(), fs::perms::all);
  // `user` is who edits, `owner` who the file is given to. The kernel normally lets root write a
  // 0444 file, so in the last case the refusal has to come from the mode itself, not from a failed
  // open.
  struct Case {
    const char* what;
    uid_t user;
    uid_t owner;
    unsigned mode;
  } cases[] = {
      {"another user's file", kNobody, 0, 0644},
      {"one's own read-only file", kNobody, kNobody, 0444},
      {"root and a read-only file", 0, 0, 0444},
  };
  for (const Case& c : cases) {
    for (const Access access : {Access::Edit, Access::EditInPlace}) {
      SCOPED_TRACE(std::string(c.what) + (access == Access::Edit ? ", edit" : ", in place"));
      const fs::path path = dir.File("fax.dcx");
      fs::remove(path);
      MakeDocument(path, 3);
      ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner == 0 ? 0 : kNobody), 0);
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
      const std::vector<uint8_t> before = ReadFileBytes(path);
      const std::string result = EditAs(c.user, path.string(), access);
      // The code shows twice: EditAs puts it in front, and the message itself ends with it.
      EXPECT_EQ(result, "-4513 " + path.string() + ": permission denied (read-only) (-4513)");
      EXPECT_EQ(ReadFileBytes(path), before);
      EXPECT_EQ(ModeOf(path), c.mode);
      // The folder is writable by everyone, so a temporary file or copy could have been made
      // there; the listing shows any left behind.
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir.path())) {
        names.push_back(e.path().filename().string());
      }
      EXPECT_EQ(names, std::vector<std::string>{"fax.dcx"}) << "something was written beside it";
    }
  }
}

class TavDocAcls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tries a named entry on a file in the test's own folder, which tests both the tool and the
    // file system that will hold the document.
    const auto [ok, out] = Shell("setfacl -m u:65534:r-- " + Probe());
    if (!ok) GTEST_SKIP() << "no POSIX ACLs here (setfacl: " << out << ")";
  }
  std::string Probe() {
    const fs::path probe = dir.File("probe");
    tavpcx::test::WriteFileBytes(probe, {1});
    return probe.string();
  }
  // Numeric ids (-n) let the tests look for 65534 whatever name the system gives it. The output
  // also names the file, so compare only outputs for the same path.
  std::string Acl(const fs::path& path) { return Shell("getfacl -p -n " + path.string()).second; }
  TempDir dir;
};

TEST_F(TavDocAcls, TheEditedCopyKeepsTheAclsAndAttributesOfTheDocument) {
  const fs::path path = dir.File("fax.dcx");
  MakeDocument(path, 3);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(Shell("setfacl -m u:65534:r--,g:65534:rw- " + path.string()).first);
  const char origin[] = "scanner 7";
  ASSERT_EQ(::setxattr(path.c_str(), "user.origin", origin, sizeof origin, 0), 0);
  const std::string acl = Acl(path);
  ASSERT_NE(acl.find("user:65534:r--"), std::string::npos) << acl;
  // Taken after setfacl, because with named entries the group bits show the ACL mask: here 0600
  // becomes 0660.
  const unsigned mode = ModeOf(path);
  struct stat old;
  ASSERT_EQ(::stat(path.c_str(), &old), 0);
  {
    Document doc = Document::Open(path.string(), Access::Edit);
    doc.Delete(1, 1);
    doc.Close();
  }
  struct stat now;
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  // An unchanged inode would mean an edit in place, and the comparisons below would then prove
  // nothing about the copy.
  EXPECT_NE(now.st_ino, old.st_ino) << "the document was not replaced by a copy";
  EXPECT_EQ(Document::Open(path.string()).PageCount(), 2);
  EXPECT_EQ(Acl(path), acl);
  EXPECT_EQ(ModeOf(path), mode);
  char value[32] = {};
  // The size counts the terminating zero: 9 characters and 1 make 10 bytes.
  EXPECT_EQ(::getxattr(path.c_str(), "user.origin", value, sizeof value), ssize_t(sizeof origin));
  EXPECT_STREQ(value, origin);
}

TEST_F(TavDocAcls, TheCopyTakesNoAclFromItsFolder) {
  const fs::path path = dir.File("fax.dcx");
  MakeDocument(path, 3);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // New files of the folder would let the group and others read and write.
  ASSERT_TRUE(Shell("setfacl -d -m u::rw-,g::rw-,o::rw-,u:65534:rw- " + dir.path().string()).first);
  // A default ACL applies only to files created later, so the document itself still has no named
  // entry, while a new file beside it would inherit one for user 65534.
  const std::string acl = Acl(path);
  {
    Document doc = Document::Open(path.string(), Access::Edit);
    doc.Insert(1, NumberedPage(9));
    doc.Close();
  }
  EXPECT_EQ(Document::Open(path.string()).PageCount(), 4);
  EXPECT_EQ(Acl(path), acl);
  EXPECT_EQ(ModeOf(path), 0600u);
}

#else

TEST(TavDocPermissions, KeptOnPosixSystemsOnly) {
  GTEST_SKIP() << "Windows has no POSIX modes, owners or ACLs to keep: the copy takes its "
                  "folder's security descriptor and the old file's attributes";
}

#endif

}  // namespace
