// One download with libcurl into a cache entry. Only a transfer that ends
// well in every respect is kept: libcurl's own success, a success status,
// and exactly the announced length when one was announced.
#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "cache_store.h"
#include "inet_internal.h"

namespace tavpcx::host::inet {
namespace {

constexpr long kMaxRedirects = 10;
constexpr char kProtocols[] = "http,https,ftp";

using Clock = std::chrono::steady_clock;

struct Transfer {
  int fd = -1;
  uint64_t written = 0;
  bool writeFailed = false;
  long stallMs = 0;
  curl_off_t lastSeen = -1;
  Clock::time_point lastProgress = Clock::now();
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = write(t->fd, data + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      t->writeFailed = true;
      return 0;  // libcurl ends the transfer with an error
    }
    done += static_cast<size_t>(n);
  }
  t->written += bytes;
  return bytes;
}

// Ends a transfer that has received nothing for the stall time. libcurl
// calls this at least about once a second, also while nothing arrives.
int Progress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto at = Clock::now();
  if (now != t->lastSeen) {
    t->lastSeen = now;
    t->lastProgress = at;
    return 0;
  }
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(at - t->lastProgress);
  return idle.count() > t->stallMs ? 1 : 0;
}

bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// The system's certificates and the extra file, as one bundle. False when
// the extra file cannot be read: the transfer is then refused rather than
// made without the trust the user asked for.
bool TrustExtraFile(CURL* curl, const std::string& caFile, std::string* bundle) {
  std::string extra;
  if (!ReadWhole(caFile, &extra)) return false;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string system;
  if (info->cainfo != nullptr) ReadWhole(info->cainfo, &system);
  *bundle = system + "\n" + extra;
  curl_blob blob{bundle->data(), bundle->size(), CURL_BLOB_NOCOPY};
  return curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
}

bool SuccessStatus(CURL* curl, const std::string& url) {
  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return false;
  if (url.rfind("ftp:", 0) == 0) return status / 100 == 2;
  return status >= 200 && status <= 299;
}

std::once_flag curlReady;
bool curlStarted = false;

// The library may be unloaded and loaded again many times in one process
// (the driver loads it for each stream): libcurl's global state goes with it.
__attribute__((destructor)) void EndCurl() {
  if (curlStarted) curl_global_cleanup();
}

}  // namespace

int Download(const std::string& cacheUrl, const Settings& settings) {
  std::call_once(curlReady,
                 [] { curlStarted = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });

  PartFile part = BeginEntry(cacheUrl);
  if (part.fd < 0) return -1;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    AbandonEntry(part);
    return -1;
  }
  Transfer t;
  t.fd = part.fd;
  t.stallMs = settings.stallTimeoutMs;
  std::string bundle;
  bool ready = true;
  curl_easy_setopt(curl, CURLOPT_URL, cacheUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, settings.agent.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  if (!settings.caFile.empty()) ready = TrustExtraFile(curl, settings.caFile, &bundle);

  bool complete = ready && curl_easy_perform(curl) == CURLE_OK && !t.writeFailed &&
                  SuccessStatus(curl, cacheUrl);
  if (complete) {
    curl_off_t announced = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced >= 0 && static_cast<uint64_t>(announced) != t.written) {
      complete = false;
    }
  }
  curl_easy_cleanup(curl);
  if (!complete) {
    AbandonEntry(part);
    return -1;
  }
  return CommitEntry(part, settings.cacheMaxBytes);
}

}  // namespace tavpcx::host::inet
