// Documents made under a name that must be free: never over an existing file,
// never through a symbolic link, private until they are closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tav/tavdoc.hpp>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "support/temp_files.h"

namespace {

namespace fs = std::filesystem;
using namespace tavpcx::doc;
using tavpcx::test::ReadFileBytes;
using tavpcx::test::TempDir;

// Checks what Document::CreateNew does with a free name and with one that is taken. SmallPage
// supplies the encoded page for the two tests that write, and ModeOf reads permission bits where
// the platform has them. The first test follows one file from creation through Append and Close to
// reading it back, the second puts a table of taken names through one set of checks, and the last
// asks twice for one mem: name.
StoredPage SmallPage() {
  Image image;
  image.width = 64;
  image.height = 8;
  image.format = PixelFormat::Bilevel;
  image.pixels.assign(image.Stride() * 8, 0xA5);
  return Encode(image);
}

#if !defined(_WIN32)
unsigned ModeOf(const fs::path& path) {
  struct stat info;
  // lstat looks at the name itself and follows no link. A failure gives 0, which equals neither
  // mode expected below.
  return ::lstat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
}
#endif

TEST(TavDocCreateNew, MakesTheFilePrivateUntilCloseAndThenAsAnyNewFile) {
  TempDir dir;
  const fs::path path = dir.File("new.dcx");
  Document doc = Document::CreateNew(path.string(), DocKind::Dcx);
  ASSERT_TRUE(fs::exists(path));
#if !defined(_WIN32)
  EXPECT_EQ(ModeOf(path), 0600u) << "readable by others while it is filled";
  // Under mask 022 a new file asked for with 0666 gets 0644, the mode expected after Close. The
  // mask belongs to the whole process, so the old one is put back afterwards.
  const mode_t mask = ::umask(022);
#endif
  doc.Append(SmallPage());
  doc.Close();
#if !defined(_WIN32)
  EXPECT_EQ(ModeOf(path), 0644u);
  ::umask(mask);
#endif
  Document back = Document::Open(path.string());
  EXPECT_EQ(back.PageCount(), 1);
  EXPECT_EQ(back.Read(1).data, SmallPage().data);
}

TEST(TavDocCreateNew, RefusesEveryNameThatExistsAndLeavesItAlone) {
  TempDir dir;
  const std::vector<uint8_t> precious = {'k', 'e', 'e', 'p'};
  const fs::path file = dir.Write("precious.dcx", precious);
  struct Case {
    const char* what;
    fs::path name;
    fs::path target;  // what must stay as it was, or stay missing
    bool link;
  };
  std::vector<Case> cases = {{"a file", file, file, false}};
#if !defined(_WIN32)
  fs::create_symlink(file, dir.File("to-precious.dcx"));
  fs::create_symlink(dir.File("nowhere.dcx"), dir.File("dangling.dcx"));
  cases.push_back({"a link to a file", dir.File("to-precious.dcx"), file, true});
  cases.push_back({"a dangling link", dir.File("dangling.dcx"), dir.File("nowhere.dcx"), true});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Document::CreateNew(c.name.string(), DocKind::Dcx);
      ADD_FAILURE() << "created over " << c.what;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), -4508);
      EXPECT_EQ(e.document(), c.name.string());
      EXPECT_NE(e.cause().find("exists already"), std::string::npos) << e.what();
    }
    if (c.target == file) {
      EXPECT_EQ(ReadFileBytes(file), precious);
    } else {
      // Only the dangling link comes here: creating through it would have made nowhere.dcx.
      EXPECT_FALSE(fs::exists(c.target)) << "the link's target was made";
    }
    // A link swapped for a plain file could pass the checks above, so the name's own type is
    // compared too.
    EXPECT_EQ(fs::is_symlink(c.name), c.link);
  }
}

TEST(TavDocCreateNew, AMemStreamIsMadeNewToo) {
  Document made = Document::CreateNew("mem:create-new-test", DocKind::Dcx);
  made.Append(SmallPage());
  try {
    Document::CreateNew("mem:create-new-test", DocKind::Dcx);
    ADD_FAILURE() << "a mem: stream was made twice";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), -4508);
  }
  made.Close();
}

}  // namespace
