// The on-disk cache: one file per resource, named by the SHA-256 of its URL.
// Entries appear only by rename, so a reader never sees a partial one.
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "cache_store.h"
#include "inet_internal.h"

namespace tavpcx::host::inet {
namespace {

constexpr char kPartPrefix[] = ".part-";
// A temporary file this old belongs to a transfer that ended without
// cleaning up (a killed process); it is removed when the cache is trimmed.
constexpr time_t kStalePartSeconds = 24 * 3600;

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

std::string EntryPath(const std::string& folder, const std::string& cacheUrl) {
  const std::string key = HexSha256(cacheUrl);
  if (folder.empty() || key.empty()) return {};
  return folder + "/" + key;
}

// mkdir -p, the folders private to the user.
bool MakeFolders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      const std::string part = path.substr(0, at);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), W_OK) == 0;
}

struct Entry {
  std::string path;
  timespec used;
  uint64_t size;
};

bool Older(const Entry& a, const Entry& b) {
  if (a.used.tv_sec != b.used.tv_sec) return a.used.tv_sec < b.used.tv_sec;
  return a.used.tv_nsec < b.used.tv_nsec;
}

// Host names compare without case.
bool LowerHost(CURLU* u) {
  char* host = nullptr;
  if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
  std::string lower = host;
  curl_free(host);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return curl_url_set(u, CURLUPART_HOST, lower.c_str(), 0) == CURLUE_OK;
}

}  // namespace

std::string CacheUrl(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string out;
  char* scheme = nullptr;
  char* whole = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      (std::string(scheme) == "http" || std::string(scheme) == "https" ||
       std::string(scheme) == "ftp") &&
      curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0) == CURLUE_OK && LowerHost(u) &&
      curl_url_get(u, CURLUPART_URL, &whole, 0) == CURLUE_OK) {
    out = whole;
  }
  curl_free(scheme);
  curl_free(whole);
  curl_url_cleanup(u);
  return out;
}

std::string CacheFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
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

int OpenCached(const std::string& cacheUrl) {
  const std::string path = EntryPath(CacheFolder(), cacheUrl);
  if (path.empty()) return -1;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  // The entry's time is its last use: trimming removes the least used first.
  futimens(fd, nullptr);
  return fd;
}

PartFile BeginEntry(const std::string& cacheUrl) {
  PartFile part;
  const std::string folder = CacheFolder();
  part.entry = EntryPath(folder, cacheUrl);
  if (part.entry.empty() || !MakeFolders(folder)) return part;
  std::string name = folder + "/" + kPartPrefix + "XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back(0);
  part.fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (part.fd >= 0) part.path = buffer.data();
  return part;
}

void AbandonEntry(PartFile& part) {
  if (part.fd >= 0) close(part.fd);
  if (!part.path.empty()) unlink(part.path.c_str());
  part = PartFile{};
}

int CommitEntry(PartFile& part, uint64_t cacheMaxBytes) {
  if (fsync(part.fd) != 0 || rename(part.path.c_str(), part.entry.c_str()) != 0 ||
      lseek(part.fd, 0, SEEK_SET) != 0) {
    AbandonEntry(part);
    return -1;
  }
  const int fd = part.fd;
  const std::string kept = part.entry;
  part = PartFile{};
  TrimCache(kept, cacheMaxBytes);
  return fd;
}

void TrimCache(const std::string& kept, uint64_t cacheMaxBytes) {
  const std::string folder = CacheFolder();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<Entry> entries;
  uint64_t total = 0;
  const time_t now = time(nullptr);
  while (const dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (name.rfind(kPartPrefix, 0) == 0) {
      if (now - st.st_mtime > kStalePartSeconds) unlink(path.c_str());
      continue;
    }
    total += static_cast<uint64_t>(st.st_size);
    if (path != kept) entries.push_back({path, st.st_mtim, static_cast<uint64_t>(st.st_size)});
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(), Older);
  for (const Entry& e : entries) {
    if (total <= cacheMaxBytes) break;
    if (unlink(e.path.c_str()) == 0) total -= e.size;
  }
}

}  // namespace tavpcx::host::inet
