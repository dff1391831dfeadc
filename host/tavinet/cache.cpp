// The on-disk cache. Entries appear only by rename, so a reader never sees a
// partial one; the folder and every entry are used only when they are the
// user's own and nobody else can write them, since another user who could
// plant an entry would decide what a URL opens as.
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cache_store.h"
#include "tav/tavinet.h"

namespace tavpcx::host::inet {
namespace {

constexpr char kPartPrefix[] = ".part-";
// Commit writes this mark and ReadEntry compares it without its terminating zero. The mark's 8
// characters and 16 hex digits make up the 24 bytes of kTrailerSize, so the three must change
// together.
constexpr char kTrailerMark[] = "tavinet1";
constexpr size_t kTrailerSize = 24;
constexpr size_t kMaxInfoBytes = 64 * 1024;
constexpr size_t kEntryNameLength = 64;

// Gives 64 lower-case hex digits, the form IsEntryName accepts, or an empty string when the digest
// fails. Callers that open, rename or unlink by the result test for empty first.
std::string HexSha256(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

// Upper-case digits are refused, since HexSha256 writes none; any other name in the folder is left
// alone by Tidy.
bool IsEntryName(const char* name) {
  size_t i = 0;
  for (; name[i] != 0; ++i) {
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  }
  return i == kEntryNameLength;
}

// The process of a part file ".part-<pid>-<random>"; 0 when the name is
// not one.
pid_t PartOwner(const char* name) {
  if (std::strncmp(name, kPartPrefix, sizeof kPartPrefix - 1) != 0) return 0;
  const char* digits = name + sizeof kPartPrefix - 1;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(digits, &end, 10);
  // Zero and negative numbers are refused because kill() takes them to mean process groups, and 0
  // is this function's answer for "not a part". So ".part-1234-9f" gives 1234, while ".part-12"
  // gives 0 for want of the second dash.
  if (end == digits || *end != '-' || errno != 0 || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

bool Alive(pid_t pid) {
  if (pid == getpid()) return true;
  // Signal 0 delivers nothing and only tests for the process. An error other than ESRCH, such as
  // EPERM for another user's process, still means that it exists.
  return kill(pid, 0) == 0 || errno != ESRCH;
}

std::string CacheFolderPath() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is passed over, as a relative HOME is below; otherwise the cache
  // would move with the working directory.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/tavinet";
  const char* home = std::getenv("HOME");
  std::string base = home != nullptr && home[0] == '/' ? home : "";
  if (base.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
      base = pw->pw_dir;
    }
  }
  if (base.empty() || base[0] != '/') return {};
  return base + "/.cache/tavinet";
}

// mkdir -p, the folders private to the user.
bool MakeFolders(const std::string& path) {
  // Starts at 1 to step over the leading slash, then makes each prefix in turn: "/a/b" makes "/a",
  // then "/a/b". EEXIST is accepted even if the name is not a folder; the O_DIRECTORY open in
  // OpenCacheDir catches that for the last one.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      const std::string part = path.substr(0, at);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// Why a file or folder of the cache is not to be trusted; empty when it is.
std::string Distrust(const struct stat& st) {
  if (st.st_uid != geteuid()) {
    return "owned by another user (uid " + std::to_string(st.st_uid) + ")";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("writable by other users (mode ") + mode + ")";
  }
  return {};
}

std::string Errno() { return std::strerror(errno); }

std::string RandomHex(size_t bytes) {
  unsigned char raw[16] = {};
  bytes = std::min(bytes, sizeof raw);
  // A short count is treated like an error, so the bytes come either wholly from the system or
  // from the clock values below.
  if (getrandom(raw, bytes, 0) != static_cast<ssize_t>(bytes)) {
    // No entropy source: the exclusive create still keeps names apart.
    const uint64_t t = static_cast<uint64_t>(time(nullptr)) ^ static_cast<uint64_t>(clock());
    std::memcpy(raw, &t, std::min(bytes, sizeof t));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    out += kHex[raw[i] >> 4];
    out += kHex[raw[i] & 0xF];
  }
  return out;
}

// Loops because pread may return fewer bytes than asked. End of file before count bytes is a
// failure, so true means the buffer is full. The descriptor's own offset does not move.
bool ReadAt(int fd, void* buffer, size_t count, off_t at) {
  auto* bytes = static_cast<char*>(buffer);
  while (count > 0) {
    const ssize_t n = pread(fd, bytes, count, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

bool WriteAt(int fd, const std::string& text, off_t at) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, at + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ParseCount(const std::string& text, uint64_t* value) {
  // Nineteen digits at most keeps the sum below from overflowing: 9999999999999999999 still fits
  // in 64 unsigned bits, while some numbers of twenty digits do not.
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

// What is known of an entry, from the lines before its trailer; false when
// the file is no whole entry of cacheUrl.
bool ParseInfo(const std::string& lines, const std::string& cacheUrl, uint64_t bodyLength,
               EntryInfo* info) {
  bool urlSeen = false, lengthSeen = false;
  size_t at = 0;
  while (at < lines.size()) {
    size_t end = lines.find('\n', at);
    // Commit ends every line with a newline, so a last line without one means the block is
    // damaged.
    if (end == std::string::npos) return false;
    const std::string line = lines.substr(at, end - at);
    at = end + 1;
    const size_t space = line.find(' ');
    // A line without a space, such as "no-cache", becomes all key, since substr then takes the
    // whole line. Only the first space divides, so values may hold more. Keys not listed below are
    // skipped.
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    uint64_t n = 0;
    if (key == "url") {
      // The file name is only a hash of the URL; comparing the stored URL itself makes sure the
      // entry belongs to the one asked for.
      if (value != cacheUrl) return false;
      urlSeen = true;
    } else if (key == "length") {
      if (!ParseCount(value, &n) || n != bodyLength) return false;
      lengthSeen = true;
    } else if (key == "etag") {
      info->etag = value;
    } else if (key == "last-modified") {
      info->lastModified = value;
    } else if (key == "max-age") {
      // The bound leaves room for IsFresh to add the time of the last check without overflowing
      // int64_t.
      if (!ParseCount(value, &n) || n > INT64_MAX / 2) return false;
      info->maxAge = static_cast<int64_t>(n);
    } else if (key == "no-cache") {
      info->noCache = true;
    }
  }
  return urlSeen && lengthSeen;
}

}  // namespace

CacheDir::~CacheDir() {
  if (fd >= 0) close(fd);
}

// Gives the form of a URL under which its entry is stored, so that spellings differing in the case
// of the host or in the fragment share one entry. Empty when the URL does not parse or its scheme
// is not http, https or ftp.
std::string CacheUrl(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string out;
  char* scheme = nullptr;
  char* host = nullptr;
  char* whole = nullptr;
  // The flag lets curl parse schemes it has no support for; the comparison below then decides.
  // Each step runs only if those before it succeeded, and the pointers start null so that the
  // frees at the end hold on every path.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      (std::string(scheme) == "http" || std::string(scheme) == "https" ||
       std::string(scheme) == "ftp") &&
      curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    // Host names compare without case.
    std::string lower = host;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (curl_url_set(u, CURLUPART_HOST, lower.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &whole, 0) == CURLUE_OK) {
      out = whole;
    }
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(whole);
  curl_url_cleanup(u);
  return out;
}

// Without create, a folder that is missing or cannot be opened is simply kNone, with no failure
// recorded; with create it is kFailed with one. A folder that fails Distrust is kNone with a
// warning either way, so a download can go on uncached. dir must come in empty, as its fd is
// overwritten without a close.
CacheState OpenCacheDir(const Settings& settings, bool create, CacheDir* dir) {
  if (settings.cacheMaxBytes == 0) return CacheState::kNone;
  const std::string path = CacheFolderPath();
  if (path.empty()) {
    if (!create) return CacheState::kNone;
    SetFailure(TAVINET_FAILURE_LOCAL, "no home folder to keep the cache in");
    return CacheState::kFailed;
  }
  if (create && !MakeFolders(path)) {
    SetFailure(TAVINET_FAILURE_LOCAL, "cannot make the cache folder " + path + ": " + Errno());
    return CacheState::kFailed;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (!create) return CacheState::kNone;
    SetFailure(TAVINET_FAILURE_LOCAL, "cannot open the cache folder " + path + ": " + Errno());
    return CacheState::kFailed;
  }
  struct stat st;
  std::string why = fstat(fd, &st) != 0 ? Errno() : Distrust(st);
  if (!why.empty()) {
    close(fd);
    Warn("not using the cache folder " + path + ", " + why + ": downloads are not kept");
    return CacheState::kNone;
  }
  // Asks with the effective user, the one Distrust compares with. The failure is recorded before
  // the close, which could change errno.
  if (create && faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    SetFailure(TAVINET_FAILURE_LOCAL, "cannot write in the cache folder " + path + ": " + Errno());
    close(fd);
    return CacheState::kFailed;
  }
  dir->fd = fd;
  dir->path = path;
  return CacheState::kUsable;
}

bool ReadEntry(const CacheDir& dir, const std::string& cacheUrl, Copy* copy, EntryInfo* info) {
  const std::string name = HexSha256(cacheUrl);
  if (dir.fd < 0 || name.empty()) return false;
  // O_NONBLOCK keeps the open from hanging if the name is a FIFO; the regular-file test below then
  // turns it away. O_NOFOLLOW makes a symbolic link fail with ELOOP.
  const int fd = openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) Warn("ignoring " + dir.path + "/" + name + ": a symbolic link");
    return false;
  }
  struct stat st;
  std::string why;
  if (fstat(fd, &st) != 0) {
    why = Errno();
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else {
    why = Distrust(st);
  }
  if (!why.empty()) {
    Warn("ignoring " + dir.path + "/" + name + ", " + why);
    close(fd);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  char trailer[kTrailerSize + 1] = {};
  uint64_t infoBytes = 0;
  // The layout is read from the end backwards. For a file of 1104 bytes the trailer starts at
  // 1080; if it says 0x50, the 80 bytes of lines start at 1000, which is also the body's length.
  // The size test comes first so that the subtraction cannot wrap.
  bool whole = size >= kTrailerSize &&
               ReadAt(fd, trailer, kTrailerSize, static_cast<off_t>(size - kTrailerSize)) &&
               std::memcmp(trailer, kTrailerMark, sizeof kTrailerMark - 1) == 0;
  if (whole) {
    char* end = nullptr;
    infoBytes = std::strtoull(trailer + sizeof kTrailerMark - 1, &end, 16);
    // strtoull must stop exactly at the trailer's end, so all 16 characters have to be hex digits.
    // The two bounds limit what is allocated for the lines and keep bodyLength from going below
    // zero.
    whole = end == trailer + kTrailerSize && infoBytes <= kMaxInfoBytes &&
            infoBytes <= size - kTrailerSize;
  }
  std::string lines;
  EntryInfo parsed;
  const uint64_t bodyLength = whole ? size - kTrailerSize - infoBytes : 0;
  if (whole) {
    lines.resize(infoBytes);
    whole = ReadAt(fd, lines.data(), lines.size(), static_cast<off_t>(bodyLength)) &&
            ParseInfo(lines, cacheUrl, bodyLength, &parsed);
  }
  // A damaged entry, or one of another URL, counts as absent without a warning. copy and info are
  // left untouched.
  if (!whole) {
    close(fd);
    return false;
  }
  parsed.checked = st.st_mtim.tv_sec;
  // The open descriptor passes to the caller, who must close it. Its offset is still 0, the start
  // of the body, since ReadAt does not move it; the caller must stop at length, because the info
  // lines follow.
  copy->fd = fd;
  copy->length = bodyLength;
  *info = parsed;
  return true;
}

bool IsFresh(const EntryInfo& info) {
  // An entry without a max-age (-1) or with 0 is stale at once. With checked 1000 and maxAge 60,
  // it is fresh through second 1059 and stale at 1060.
  if (info.noCache || info.maxAge <= 0) return false;
  return time(nullptr) < info.checked + info.maxAge;
}

void MarkUsed(int fd) {
  // The first element is the access time, by which Tidy orders entries; the second leaves the
  // modification time alone. Changing that too would make IsFresh count from a use instead of from
  // the server's check.
  const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  futimens(fd, times);
}

// A null pointer sets both times to now, so the freshness period starts again and the entry also
// counts as just used.
void MarkChecked(int fd) { futimens(fd, nullptr); }

bool BeginPart(const CacheDir& dir, PartFile* part) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name =
        kPartPrefix + std::to_string(static_cast<long>(getpid())) + "-" + RandomHex(8);
    const int fd =
        openat(dir.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name already taken is worth another try with new random digits; any other error would
    // come back each time.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    // Held while this process lives: a part that can be locked by another
    // process is a leftover.
    flock(fd, LOCK_EX | LOCK_NB);
    part->fd = fd;
    part->name = name;
    return true;
  }
  SetFailure(TAVINET_FAILURE_LOCAL,
             "cannot write in the cache folder " + dir.path + ": " + Errno());
  return false;
}

bool BeginPrivate(PartFile* part) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  // With O_TMPFILE, O_EXCL means that the file can never be given a name later. If this open
  // fails, the loop below tries a named file instead.
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    // A file system without unnamed files: a name of our own, gone at once.
    const std::string name = folder + "/.tavinet-" + RandomHex(8);
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      unlink(name.c_str());
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    SetFailure(TAVINET_FAILURE_LOCAL, "cannot make a temporary file in " + folder + ": " + Errno());
    return false;
  }
  part->fd = fd;
  // The empty name tells Unname that there is nothing to unlink and makes Commit refuse the part.
  part->name.clear();
  return true;
}

void Unname(const CacheDir& dir, PartFile* part) {
  if (!part->name.empty()) unlinkat(dir.fd, part->name.c_str(), 0);
  part->name.clear();
}

// Can be called again, or after a successful Commit: the name is then empty, so the entry stays
// and just the descriptor is closed.
void Abandon(const CacheDir& dir, PartFile* part) {
  Unname(dir, part);
  if (part->fd >= 0) close(part->fd);
  part->fd = -1;
}

bool Commit(const CacheDir& dir, PartFile* part, const std::string& cacheUrl, uint64_t length,
            const EntryInfo& info) {
  std::string lines = "url " + cacheUrl + "\nlength " + std::to_string(length) + "\n";
  if (!info.etag.empty()) lines += "etag " + info.etag + "\n";
  if (!info.lastModified.empty()) lines += "last-modified " + info.lastModified + "\n";
  // Zero is written, since it differs from -1, which stands for no max-age and is restored by
  // leaving the line out.
  if (info.maxAge >= 0) lines += "max-age " + std::to_string(info.maxAge) + "\n";
  if (info.noCache) lines += "no-cache\n";
  // ReadEntry refuses longer info, so such an entry could never be read back.
  if (lines.size() > kMaxInfoBytes) return false;
  char trailer[kTrailerSize + 1];
  std::snprintf(trailer, sizeof trailer, "%s%016llx", kTrailerMark,
                static_cast<unsigned long long>(lines.size()));
  const std::string name = HexSha256(cacheUrl);
  // The order matters. Cutting to length drops anything beyond the body, so that the lines start
  // right after it; fsync puts the data on disk before the rename makes it visible, or a crash
  // could leave an entry name on incomplete contents. The rename replaces an older entry in one
  // step, and readers that have that one open keep its bytes.
  if (name.empty() || part->name.empty() || ftruncate(part->fd, static_cast<off_t>(length)) != 0 ||
      !WriteAt(part->fd, lines + trailer, static_cast<off_t>(length)) || fsync(part->fd) != 0 ||
      renameat(dir.fd, part->name.c_str(), dir.fd, name.c_str()) != 0) {
    return false;
  }
  // The file now bears the entry's name. part->fd stays open and is still the caller's to close.
  part->name.clear();
  return true;
}

void RemoveEntry(const CacheDir& dir, const std::string& cacheUrl) {
  const std::string name = HexSha256(cacheUrl);
  if (!name.empty()) unlinkat(dir.fd, name.c_str(), 0);
}

void Tidy(const CacheDir& dir, const std::string& keepUrl, uint64_t cacheMaxBytes, bool trim) {
  // closedir also closes the descriptor it was given, so the listing gets a duplicate and dir.fd
  // stays usable.
  const int listFd = dup(dir.fd);
  if (listFd < 0) return;
  DIR* listing = fdopendir(listFd);
  if (listing == nullptr) {
    close(listFd);
    return;
  }
  // A duplicate shares its read position with dir.fd, so an earlier listing would have left it at
  // the end and this one would find nothing.
  rewinddir(listing);
  struct Used {
    std::string name;
    timespec used;
    uint64_t size;
  };
  std::vector<Used> entries;
  uint64_t total = 0;
  const std::string kept = HexSha256(keepUrl);
  const uid_t me = geteuid();
  while (const dirent* d = readdir(listing)) {
    const pid_t owner = PartOwner(d->d_name);
    const bool entry = owner == 0 && IsEntryName(d->d_name);
    if (owner == 0 && !entry) continue;
    struct stat st;
    // The size and owner must be those of the name itself, not of a link's target; links, folders
    // and files of other users are neither counted nor removed.
    if (fstatat(dir.fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != me) {
      continue;
    }
    if (owner != 0 && !Alive(owner)) {
      // Its process has ended; the lock tells a live one that shares the
      // number in another pid namespace.
      const int fd = openat(dir.fd, d->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      const bool left = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (fd >= 0) close(fd);
      // If the removal fails, the part is still on disk and goes on to be counted.
      if (left && unlinkat(dir.fd, d->d_name, 0) == 0) continue;
    }
    // Parts in use and the kept entry count towards the total but are not candidates for removal,
    // so the total can stay above the limit after trimming.
    total += static_cast<uint64_t>(st.st_size);
    if (entry && d->d_name != kept) {
      entries.push_back({d->d_name, st.st_atim, static_cast<uint64_t>(st.st_size)});
    }
  }
  closedir(listing);
  if (!trim) return;
  std::sort(entries.begin(), entries.end(), [](const Used& a, const Used& b) {
    if (a.used.tv_sec != b.used.tv_sec) return a.used.tv_sec < b.used.tv_sec;
    return a.used.tv_nsec < b.used.tv_nsec;
  });
  // With a limit of 100, a total of 120 and oldest entries of 15, 10 and 30, the first two go
  // (105, then 95) and the third stays. An entry that cannot be removed is not subtracted, so the
  // next oldest is tried as well.
  for (const Used& e : entries) {
    if (total <= cacheMaxBytes) break;
    if (unlinkat(dir.fd, e.name.c_str(), 0) == 0) total -= e.size;
  }
}

}  // namespace tavpcx::host::inet

namespace tavpcx::host::inet {

// Answers from the cache alone: create is false, so no folder is made. On success the caller owns
// copy.fd, which outlasts the CacheDir closed on return. A stale entry and a missing one give the
// same failure code with different texts, and the stale one stays on disk.
Copy OpenFresh(const std::string& cacheUrl, const Settings& settings) {
  CacheDir dir;
  Copy copy;
  EntryInfo info;
  if (OpenCacheDir(settings, false, &dir) == CacheState::kUsable &&
      ReadEntry(dir, cacheUrl, &copy, &info)) {
    if (IsFresh(info)) {
      MarkUsed(copy.fd);
      return copy;
    }
    close(copy.fd);
    SetFailure(TAVINET_FAILURE_NOT_CACHED, "the cached copy is to be checked with the server");
    return {};
  }
  SetFailure(TAVINET_FAILURE_NOT_CACHED, "not in the cache");
  return {};
}

}  // namespace tavpcx::host::inet
