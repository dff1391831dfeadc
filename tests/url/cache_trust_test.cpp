// The URL cache against other users and leftovers: a cache folder or entry
// that is not the user's own is neither read nor written, trimming touches
// only the cache's own names, and part files of ended processes go. A
// process of its own: a warning keeps the internet library loaded.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tav/tavpcxn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/file_stream.h"
#include "io/stream_rec.h"
#include "support/temp_files.h"
#include "url/local_server.h"

namespace tavpcx::test {
namespace {

using namespace tavpcx::io;
namespace fs = std::filesystem;

// The expected warnings below spell this number out as "uid 65534", so the two must change
// together.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Computes the cache's file name for a URL independently of the library: the SHA-256 digest in
// lowercase hex. printf %s adds no newline, which would change the digest. The URL stands in
// single quotes, so it must not contain one. Any failure gives an empty name, which a caller can
// detect by its length.
std::string EntryName(const std::string& url) {
  const std::string command = "printf %s '" + url + "' | sha256sum";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char hex[65] = {};
  // sha256sum prints more after the digest, so just the 64 digits are read; the 65th byte of hex
  // stays zero and ends the string.
  const size_t got = fread(hex, 1, 64, pipe);
  pclose(pipe);
  return got == 64 ? std::string(hex) : std::string();
}

// A cache entry of url holding content, fresh for an hour: what the cache
// would open without asking the server, were it to trust the file.
std::string FreshEntry(const std::string& url, const std::string& content) {
  const std::string info =
      "url " + url + "\nlength " + std::to_string(content.size()) + "\nmax-age 3600\n";
  char trailer[25];
  // The trailer is 8 characters of tag and 16 hex digits, 24 in all, and the 25th byte is the
  // terminating null. The digits give the length of info, not of the content: 60 bytes of info
  // give 000000000000003c.
  std::snprintf(trailer, sizeof trailer, "tavinet1%016zx", info.size());
  return content + info + trailer;
}

// A file that is missing or cannot be opened reads as an empty string, not as an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// text is on file before the next step; a failed write is silent.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// With the error code, a folder that cannot be opened gives an empty set instead of an exception.
// Names beginning with a dot are included, so part files show up too.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename());
  return names;
}

// Runs work in a child process as the user nobody; its success.
template <typename Work>
bool AsNobody(Work work) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The user goes last: once setuid has given up root, the process may no longer change its
    // groups. The parent keeps its own identity, as this happens in the child.
    const bool dropped =
        setgroups(0, nullptr) == 0 && setgid(kNogroup) == 0 && setuid(kNobody) == 0;
    umask(0);
    // _exit keeps the child from running the parent's exit handlers or flushing its copied output
    // buffers. If the switch of user failed, work is not run at all and the child reports failure.
    _exit(dropped && work() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A process number that no process has: one that has just ended.
pid_t EndedProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  // Reaping matters here: until it is waited for, an ended child still holds its process number.
  waitpid(pid, &status, 0);
  return pid;
}

// Standard error into a file while it lives.
class CapturedStderr {
 public:
  // The flush sends text already buffered to the old target. The swap is made on descriptor 2
  // itself, so it catches both stdio output and direct writes.
  explicit CapturedStderr(const fs::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  // Restores standard error even when a failed ASSERT leaves the test before Text() was called.
  ~CapturedStderr() { Text(); }
  // The first call ends the capture and puts the old descriptor back; setting saved_ to -1 makes
  // later calls just read the file again.
  std::string Text() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
    return ReadText(file_);
  }

 private:
  fs::path file_;
  int saved_ = -1;
};

// Gives each test its own home folder as the cache base, so the library's folder is home_/tavinet
// unless a test moves it, and clears settings that could be inherited from the environment.
class CacheTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServersRunHere()) GTEST_SKIP() << "no /usr/bin/python3 for the servers";
    // Another user must be able to reach the folders below.
    fs::permissions(home_.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(site());
    SetEnv("XDG_CACHE_HOME", home_.path().string());
    // SetEnv removes a variable given an empty value, so no proxy configured on the machine comes
    // between the library and the local server.
    for (const char* proxy : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "HTTPS_PROXY",
                              "FTP_PROXY", "ALL_PROXY"}) {
      SetEnv(proxy, "");
    }
    SetEnv("no_proxy", "*");
    SetEnv("TAVINET_CONNECT_TIMEOUT", "10");
    SetEnv("TAVINET_STALL_TIMEOUT", "10");
    SetEnv("TAVINET_CACHE_MAX", "");
    SetEnv("TAVINET_CA_FILE", "");
  }
  void TearDown() override { EXPECT_EQ(LiveStreamCount(), 0) << "the test left a stream open"; }

  fs::path site() const { return home_.path() / "site"; }
  void Put(const std::string& name, const std::string& content) const {
    WriteText(site() / name, content);
  }
  // The document that the URL opens as.
  std::string Open(const std::string& url) const {
    const int32_t s = FileOpen(W(url).c_str(), 0, 0, 0, 0);
    if (s <= 0) return "(open failed: " + std::to_string(s) + ")";
    std::string out;
    char buffer[4096];
    for (int32_t got; (got = FileRead(s, buffer, sizeof buffer)) > 0;) out.append(buffer, got);
    FileClose(s);
    return out;
  }
  bool root() const { return geteuid() == 0; }

  TempDir home_;
};

// Each round plants a fresh, well-formed entry under the URL's own name in an untrustworthy
// folder. Serving it would return the planted text, so the server's text proves that the entry was
// not used.
TEST_F(CacheTrust, FolderOfAnotherUserOrOpenToOthersIsNeitherReadNorWritten) {
  Put("a.pcx", "the server's document");
  LocalServer http("http", site());
  const std::string url = http.Url("a.pcx");
  const std::string name = EntryName(url);
  // An empty name would make the planted path the folder itself, and the checks below would mean
  // nothing.
  ASSERT_EQ(name.size(), 64u);
  // The first folder is open to all as well, yet its expected reason is the owner: ownership is
  // reported ahead of the mode.
  const struct {
    const char* what;
    bool otherUser;
    fs::perms mode;
    std::string why;
  } cases[] = {
      {"another user's", true, fs::perms::all, "owned by another user (uid 65534)"},
      {"ours, open to all", false, fs::perms::all, "writable by other users (mode 0777)"},
      {"ours, open to the group", false, fs::perms::owner_all | fs::perms::group_all,
       "writable by other users (mode 0770)"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherUser && !root()) {
      std::printf("skipped \"%s\": making another user's folder needs root\n", c.what);
      continue;
    }
    // Each round that runs gets a new base, cache1, cache2 and so on, so neither a planted file
    // nor a warning already given for one folder affects the next.
    const fs::path base = home_.path() / ("cache" + std::to_string(++round));
    fs::create_directories(base);
    // The user nobody must be able to create the cache folder in here.
    fs::permissions(base, fs::perms::all);
    SetEnv("XDG_CACHE_HOME", base.string());
    const fs::path folder = base / "tavinet";
    const fs::path planted = folder / name;
    auto plant = [&] {
      std::error_code ec;
      fs::create_directory(folder, ec);
      // Set explicitly because the umask may have taken bits from the mode at creation, and the
      // expected warning quotes the exact mode.
      fs::permissions(folder, c.mode, ec);
      WriteText(planted, FreshEntry(url, "a planted document"));
      return !ec && fs::exists(planted);
    };
    ASSERT_TRUE(c.otherUser ? AsNobody(plant) : plant());

    // The capture file lies outside the cache folder, so it does not turn up in the listing below.
    CapturedStderr captured(home_.path() / "stderr.txt");
    EXPECT_EQ(Open(url), "the server's document");
    EXPECT_EQ(Open(url), "the server's document");
    // Two opens came before this, and the whole text is compared, so a second copy of the warning
    // would fail the test.
    EXPECT_EQ(captured.Text(), "tavinet: not using the cache folder " + folder.string() + ", " +
                                   c.why + ": downloads are not kept\n")
        << "said once";
    EXPECT_EQ(Names(folder), std::set<std::string>{name}) << "nothing written";
    EXPECT_EQ(ReadText(planted), FreshEntry(url, "a planted document"));
  }
}

// Here the folder is sound and a single entry is not. The library must warn, fetch from the server
// and put its own file in place of the bad entry.
TEST_F(CacheTrust, EntriesThatAreNotTheUsersOwnAreNotRead) {
  Put("a.pcx", "the server's document");
  LocalServer http("http", site());
  const std::string url = http.Url("a.pcx");
  const std::string name = EntryName(url);
  const fs::path folder = home_.path() / "tavinet";
  const fs::path entry = folder / name;
  // Made by the library: private whatever the umask.
  const mode_t umaskBefore = umask(0);
  EXPECT_EQ(Open(url), "the server's document");
  umask(umaskBefore);
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(entry).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  const fs::path outside = home_.path() / "elsewhere.txt";
  const struct {
    const char* what;
    bool needsRoot;
    std::string warning;
  } cases[] = {
      {"another user's", true, ", owned by another user (uid 65534)"},
      {"open to others", false, ", writable by other users (mode 0666)"},
      {"a link out of the cache", false, ": a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root()) {
      std::printf("skipped \"%s\": giving a file to another user needs root\n", c.what);
      continue;
    }
    // The name holds the entry from the last download. Left there, it would make create_symlink
    // fail, and WriteText would keep its private mode. Removing a link leaves its target alone.
    fs::remove(entry);
    // The link's target is itself a valid entry, so following the link would serve the planted
    // document.
    WriteText(outside, FreshEntry(url, "a planted document"));
    // The case is picked by its description, so this text must match the table above.
    if (std::string(c.what) == "a link out of the cache") {
      fs::create_symlink(outside, entry);
    } else {
      WriteText(entry, FreshEntry(url, "a planted document"));
      if (c.needsRoot) {
        ASSERT_EQ(chown(entry.c_str(), kNobody, kNogroup), 0);
      } else {
        fs::permissions(entry, fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::group_write |
                                   fs::perms::others_read | fs::perms::others_write);
      }
    }
    CapturedStderr captured(home_.path() / "stderr.txt");
    EXPECT_EQ(Open(url), "the server's document");
    EXPECT_EQ(captured.Text(), "tavinet: ignoring " + entry.string() + c.warning + "\n");
    // Shows that the download did not write through the link.
    EXPECT_EQ(ReadText(outside), FreshEntry(url, "a planted document"));
    // The download took the name: the entry is the user's own again.
    EXPECT_FALSE(fs::is_symlink(entry));
    // Writing into the old file would have left it at 0666, so 0600 shows that a new file took its
    // place.
    EXPECT_EQ(fs::status(entry).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

// The cache folder a link to a folder of documents: trimming removes only
// entries the cache made, and no link inside is followed.
TEST_F(CacheTrust, TrimmingTouchesOnlyTheCachesOwnNames) {
  // Either document fits the bound of 15000 bytes set below, but both together do not, so the
  // second download forces a trim.
  Put("a.bin", std::string(10000, 'a'));
  Put("b.bin", std::string(10000, 'b'));
  const fs::path documents = home_.path() / "Documents";
  fs::create_directories(documents / "letters");
  // A folder writable by others would be refused, and then nothing would be cached or trimmed.
  fs::permissions(documents, fs::perms::owner_all);
  const std::vector<std::string> kept = {"report.txt", ".hidden",
                                         std::string(64, 'A'),  // no name the cache makes
                                         "letters/old.txt"};
  for (const std::string& file : kept) WriteText(documents / file, std::string(12000, 'd'));
  const fs::path precious = home_.path() / "precious.txt";
  WriteText(precious, "precious");
  // Sixty-four times c is valid lowercase hex, so this name looks like an entry; being a link is
  // what sets it apart.
  fs::create_symlink(precious, documents / std::string(64, 'c'));
  // Older than anything the cache will hold.
  for (const std::string& file : kept) {
    // Two days of age would make these the first to go if trimming by age took them for entries.
    fs::last_write_time(documents / file,
                        fs::file_time_type::clock::now() - std::chrono::hours(48));
  }
  fs::create_symlink(documents, home_.path() / "tavinet");
  SetEnv("TAVINET_CACHE_MAX", "15000");
  LocalServer http("http", site());
  EXPECT_EQ(Open(http.Url("a.bin")), std::string(10000, 'a'));
  // The four kept files alone make 48000 bytes, well over the bound, yet b's entry must survive
  // this download.
  EXPECT_EQ(Open(http.Url("b.bin")), std::string(10000, 'b'));
  for (const std::string& file : kept) {
    EXPECT_EQ(ReadText(documents / file), std::string(12000, 'd')) << file;
  }
  EXPECT_EQ(ReadText(precious), "precious");
  EXPECT_TRUE(fs::is_symlink(documents / std::string(64, 'c')));
  EXPECT_FALSE(fs::exists(documents / EntryName(http.Url("a.bin")))) << "the older entry goes";
  EXPECT_TRUE(fs::exists(documents / EntryName(http.Url("b.bin"))));
}

// Part files of processes that have ended go at the next download; those of
// live processes stay and count against the cache bound; other names stay.
TEST_F(CacheTrust, PartFilesOfEndedProcessesAreRemovedAndLiveOnesCounted) {
  Put("a.bin", std::string(10000, 'a'));
  Put("b.bin", std::string(10000, 'b'));
  // The two documents alone make 20000 bytes and would fit; a goes only if the running part's
  // 12000 bytes are counted.
  SetEnv("TAVINET_CACHE_MAX", "25000");
  LocalServer http("http", site());
  const fs::path folder = home_.path() / "tavinet";
  // This download also creates the cache folder that the files below are written into.
  EXPECT_EQ(Open(http.Url("a.bin")), std::string(10000, 'a'));

  const std::string ended = std::to_string(EndedProcess());
  // The parent process lives while the test runs, and it is not the process doing the download.
  const std::string live = std::to_string(getppid());
  const std::string leftover = ".part-" + ended + "-0123abcd";
  const std::string running = ".part-" + live + "-4567cdef";
  const std::string notOurs = ".part-" + ended + "-89abcdef";
  // Shares the beginning .part but not the dash and number after it, so matching on a looser
  // prefix would wrongly remove it.
  const std::string other = ".partial-notes";
  WriteText(folder / leftover, std::string(5000, 'x'));
  WriteText(folder / running, std::string(12000, 'x'));
  WriteText(folder / other, std::string(5000, 'x'));
  std::set<std::string> expected = {EntryName(http.Url("b.bin")), running, other};
  // Root could delete this file whoever owns it, so its survival shows that the cache itself
  // leaves other users' part files alone.
  if (root()) {
    WriteText(folder / notOurs, std::string(5000, 'x'));
    ASSERT_EQ(chown((folder / notOurs).c_str(), kNobody, kNogroup), 0);
    expected.insert(notOurs);
  }
  // a, b and the running part make 32000 bytes: a goes.
  EXPECT_EQ(Open(http.Url("b.bin")), std::string(10000, 'b'));
  EXPECT_EQ(Names(folder), expected);
}

}  // namespace
}  // namespace tavpcx::test
