// One online open with libcurl: the cached copy when the server vouches for
// it, else a download. Only a transfer that ends well in every respect is
// used: libcurl's own success, a 200 (or a 304 to a conditional request),
// exactly the announced length, within the size and time bounds.
#include <curl/curl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "cache_store.h"
#include "inet_internal.h"
#include "tav/tavinet.h"

namespace tavpcx::host::inet {
namespace {

constexpr long kMaxRedirects = 10;
constexpr char kProtocols[] = "http,https,ftp";
// Slower than this for the stall time counts as stalled: a server that
// sends a byte now and then cannot hold a download open.
constexpr long kLeastBytesPerSecond = 1024;
constexpr size_t kMostReasonChars = 100;

using Clock = std::chrono::steady_clock;

// What one answer of the server said in its head.
struct Answer {
  long status = 0;
  std::string reason;
  std::string etag;
  std::string lastModified;
  std::string cacheControl;
  int64_t age = 0;
};

struct Transfer {
  CURL* curl = nullptr;
  bool http = true;
  const CacheDir* dir = nullptr;  // the cache folder the part is in, or none
  PartFile* part = nullptr;
  uint64_t written = 0;
  uint64_t maxSize = 0;
  uint64_t cacheMax = 0;
  bool bodyRefused = false;  // the answer was no document: its body was not read
  int32_t causeKind = TAVINET_FAILURE_NONE;
  std::string cause;  // why a callback ended the transfer
  Answer answer;
};

// Printable ASCII only: texts of the server end up on a terminal.
std::string Printable(const std::string& text, size_t most = 300) {
  std::string out;
  for (char c : text) {
    if (c >= 0x20 && c < 0x7F && out.size() < most) out += c;
  }
  return out;
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  return text.substr(start);
}

bool HasControl(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (!t->http) return bytes;
  const std::string line(data, bytes);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after an interim one, or a redirect): forget the last.
    t->answer = Answer{};
    const size_t space = line.find(' ');
    if (space != std::string::npos) {
      t->answer.status = std::strtol(line.c_str() + space + 1, nullptr, 10);
      const size_t reason = line.find(' ', space + 1);
      if (reason != std::string::npos) {
        t->answer.reason = Printable(Trim(line.substr(reason + 1)), kMostReasonChars);
      }
    }
    return bytes;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return bytes;
  const std::string name = Lower(line.substr(0, colon));
  const std::string value = Trim(line.substr(colon + 1));
  if (HasControl(value)) return bytes;
  if (name == "etag") {
    t->answer.etag = value;
  } else if (name == "last-modified") {
    t->answer.lastModified = value;
  } else if (name == "cache-control") {
    t->answer.cacheControl += (t->answer.cacheControl.empty() ? "" : ",") + value;
  } else if (name == "age") {
    t->answer.age = std::strtoll(value.c_str(), nullptr, 10);
  }
  return bytes;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (t->http && t->answer.status != 200) {
    t->bodyRefused = true;
    return 0;  // libcurl ends the transfer with an error
  }
  if (t->written + bytes > t->maxSize) {
    t->causeKind = TAVINET_FAILURE_SIZE;
    t->cause = "larger than TAVINET_MAX_SIZE (" + std::to_string(t->maxSize) + " bytes)";
    return 0;
  }
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n =
        pwrite(t->part->fd, data + done, bytes - done, static_cast<off_t>(t->written + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      t->causeKind = TAVINET_FAILURE_LOCAL;
      t->cause = std::string("cannot write the download: ") + std::strerror(n < 0 ? errno : ENOSPC);
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  t->written += bytes;
  // Too large for the cache: used, but not kept, and out of the way now.
  if (t->dir != nullptr && t->written > t->cacheMax) Unname(*t->dir, t->part);
  return bytes;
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
  if (!ReadWhole(caFile, &extra)) {
    SetFailure(TAVINET_FAILURE_SETTING,
               "TAVINET_CA_FILE: cannot read " + caFile + ": " + std::strerror(errno));
    return false;
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string system;
  if (info->cainfo != nullptr) ReadWhole(info->cainfo, &system);
  *bundle = system + "\n" + extra;
  curl_blob blob{bundle->data(), bundle->size(), CURL_BLOB_NOCOPY};
  return curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
}

std::string SchemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  return colon == std::string::npos ? "" : Lower(url.substr(0, colon));
}

// The words for a status without its own.
const char* StandardReason(long status) {
  switch (status) {
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string StatusText(const Answer& answer) {
  std::string text = "HTTP " + std::to_string(answer.status);
  const std::string reason = answer.reason.empty() ? StandardReason(answer.status) : answer.reason;
  return reason.empty() ? text : text + " " + reason;
}

struct Freshness {
  bool noStore = false;
  bool noCache = false;
  int64_t maxAge = -1;
};

Freshness ParseCacheControl(const Answer& answer) {
  Freshness f;
  std::stringstream items(Lower(answer.cacheControl));
  for (std::string item; std::getline(items, item, ',');) {
    item = Trim(item);
    if (item == "no-store") {
      f.noStore = true;
    } else if (item.rfind("no-cache", 0) == 0) {
      f.noCache = true;
    } else if (item.rfind("max-age=", 0) == 0) {
      std::string value = item.substr(8);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      char* end = nullptr;
      const long long seconds = std::strtoll(value.c_str(), &end, 10);
      if (!value.empty() && *end == 0 && seconds >= 0) {
        f.maxAge = std::max<int64_t>(0, seconds - std::max<int64_t>(0, answer.age));
      }
    }
  }
  return f;
}

// Which of the three time bounds ended the transfer.
void RecordTimeout(CURL* curl, const Settings& s, long elapsedMs, bool* unreachable) {
  curl_off_t connected = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
  if (elapsedMs + 50 >= s.deadlineMs) {
    SetFailure(TAVINET_FAILURE_TIMEOUT,
               "timed out after " + SecondsText(s.deadlineMs) + " s (TAVINET_DEADLINE)");
  } else if (connected == 0) {
    *unreachable = true;
    SetFailure(TAVINET_FAILURE_TIMEOUT,
               "connection timed out after " + SecondsText(s.connectTimeoutMs) + " s");
  } else {
    SetFailure(TAVINET_FAILURE_TIMEOUT, "stalled: under " + std::to_string(kLeastBytesPerSecond) +
                                            " bytes/s for " + SecondsText(s.stallTimeoutMs) +
                                            " s (TAVINET_STALL_TIMEOUT)");
  }
}

// What is wrong with the server's certificate, without libcurl's prefixes.
std::string CertificateProblem(CURL* curl, const std::string& detail) {
  long verify = 0;
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
  std::string why = detail;
  const size_t at = why.find("certificate problem: ");
  if (at != std::string::npos) {
    why = why.substr(at + 21);
  } else if (verify != 0) {
    why = X509_verify_cert_error_string(verify);
  } else if (why.rfind("SSL: ", 0) == 0) {
    why = why.substr(5);
  }
  return why;
}

// The cause of a failed transfer in the user's words. unreachable: the
// server could not be reached at all.
void RecordFailure(CURL* curl, CURLcode result, const char* errors, const Transfer& t,
                   const Settings& s, long elapsedMs, bool* unreachable) {
  *unreachable = false;
  const std::string detail = Printable(errors[0] != 0 ? errors : curl_easy_strerror(result));
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
      *unreachable = true;
      SetFailure(TAVINET_FAILURE_NETWORK, "host not found");
      return;
    case CURLE_COULDNT_RESOLVE_PROXY:
      *unreachable = true;
      SetFailure(TAVINET_FAILURE_NETWORK, "proxy not found");
      return;
    case CURLE_COULDNT_CONNECT: {
      *unreachable = true;
      long osError = 0;
      curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
      const char* words = osError == ECONNREFUSED   ? "connection refused"
                          : osError == ENETUNREACH  ? "network unreachable"
                          : osError == EHOSTUNREACH ? "host unreachable"
                          : osError == ETIMEDOUT    ? "connection timed out"
                                                    : nullptr;
      SetFailure(TAVINET_FAILURE_NETWORK, words != nullptr ? words : "cannot connect: " + detail);
      return;
    }
    case CURLE_OPERATION_TIMEDOUT: RecordTimeout(curl, s, elapsedMs, unreachable); return;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      SetFailure(TAVINET_FAILURE_CERTIFICATE,
                 "certificate problem: " + CertificateProblem(curl, detail));
      return;
    case CURLE_FILESIZE_EXCEEDED:
      SetFailure(TAVINET_FAILURE_SIZE,
                 "larger than TAVINET_MAX_SIZE (" + std::to_string(s.maxSizeBytes) + " bytes)");
      return;
    case CURLE_PARTIAL_FILE: {
      curl_off_t announced = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      std::string text = "transfer cut short: " + std::to_string(t.written);
      if (announced >= 0) text += " of " + std::to_string(announced);
      SetFailure(TAVINET_FAILURE_TRANSFER, text + " bytes");
      return;
    }
    case CURLE_REMOTE_FILE_NOT_FOUND:
      SetFailure(TAVINET_FAILURE_STATUS, "FTP " + std::to_string(code ? code : 550) + " not found");
      return;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED:
      SetFailure(TAVINET_FAILURE_STATUS, "FTP " + std::to_string(code) + " access denied");
      return;
    default: SetFailure(TAVINET_FAILURE_TRANSFER, detail); return;
  }
}

std::once_flag curlReady;
bool curlStarted = false;

// The library may be unloaded and loaded again many times in one process
// (the driver loads it for each stream): libcurl's global state goes with it.
__attribute__((destructor)) void EndCurl() {
  if (curlStarted) curl_global_cleanup();
}

struct Easy {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

void StartCurl() {
  std::call_once(curlReady,
                 [] { curlStarted = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
}

long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Asks the server whether the cached copy is still current, when it has a
// validator; true when the request is so conditional.
bool AskIfChanged(Easy& easy, const Copy& cached, const EntryInfo& known) {
  const bool conditional = cached.fd >= 0 && (!known.etag.empty() || !known.lastModified.empty());
  if (conditional) {
    if (!known.etag.empty()) {
      easy.headers = curl_slist_append(easy.headers, ("If-None-Match: " + known.etag).c_str());
    }
    if (!known.lastModified.empty()) {
      easy.headers =
          curl_slist_append(easy.headers, ("If-Modified-Since: " + known.lastModified).c_str());
    }
    curl_easy_setopt(easy.curl, CURLOPT_HTTPHEADER, easy.headers);
  }
  return conditional;
}

// The limits and trust of every step; false when the transfer cannot be
// made as the settings ask (failure recorded).
bool SetUp(CURL* curl, const Settings& settings, Transfer* t, char* errors, std::string* bundle) {
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLeastBytesPerSecond);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (settings.stallTimeoutMs + 999) / 1000);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(std::min<uint64_t>(settings.maxSizeBytes, INT64_MAX)));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, settings.agent.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReadHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, t);
  if (!settings.caFile.empty()) return TrustExtraFile(curl, settings.caFile, bundle);
  return true;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether the redirect of the step-th step from url to next may be
// followed; the failure recorded when not.
bool MayFollow(const Answer& answer, const std::string& url, const std::string& next, long step) {
  const std::string from = SchemeOf(url), to = SchemeOf(next);
  if (next.empty()) {
    SetFailure(TAVINET_FAILURE_STATUS, StatusText(answer) + " without a Location");
  } else if (step == kMaxRedirects) {
    SetFailure(TAVINET_FAILURE_REFUSED,
               "too many redirects (more than " + std::to_string(kMaxRedirects) + ")");
  } else if (to != "http" && to != "https" && to != "ftp") {
    SetFailure(TAVINET_FAILURE_REFUSED, "redirect to " + Printable(to, 20) + " refused");
  } else if (from == "https" && to != "https") {
    SetFailure(TAVINET_FAILURE_REFUSED, "redirect from https to " + to + " refused");
  } else {
    return true;
  }
  return false;
}

// Runs the transfer to its end. Redirects are followed here rather than by
// libcurl, so that each step can be judged: an https resource never
// continues over plain text. False when a redirect was refused (failure
// recorded); result is libcurl's of the last step.
bool Perform(CURL* curl, std::string url, const Settings& settings, Clock::time_point start,
             Transfer* t, char* errors, CURLcode* result) {
  for (long step = 0;; ++step) {
    const long elapsed = MsSince(start);
    t->http = SchemeOf(url) != "ftp";
    t->answer = Answer{};
    t->bodyRefused = false;
    t->written = 0;
    errors[0] = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, settings.deadlineMs - elapsed));
    *result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (!t->http || !(*result == CURLE_OK || t->bodyRefused) || !IsRedirect(status)) return true;
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    const std::string next = location != nullptr ? location : "";
    if (!MayFollow(t->answer, url, next, step)) return false;
    url = next;
  }
}

// What a transfer that was not refused on the way came to.
enum class Outcome {
  kWhole,    // the document, all of it, in the part
  kVouched,  // the server says the cached copy is current
  kOffline,  // the server cannot be reached; a cached copy is there
  kFailed    // failure recorded
};

Outcome Judge(CURL* curl, CURLcode result, const char* errors, const Transfer& t,
              const Settings& settings, long elapsed, bool conditional, bool haveCached) {
  const long status = t.answer.status;
  if (!t.cause.empty()) {
    SetFailure(t.causeKind, t.cause);
  } else if (t.http && status == 304 && conditional && result == CURLE_OK) {
    return Outcome::kVouched;
  } else if (t.http && status != 0 && status != 200 &&
             (result == CURLE_OK || t.bodyRefused || result == CURLE_FILESIZE_EXCEEDED)) {
    SetFailure(TAVINET_FAILURE_STATUS, StatusText(t.answer));
  } else if (result != CURLE_OK) {
    bool unreachable = false;
    RecordFailure(curl, result, errors, t, settings, elapsed, &unreachable);
    if (unreachable && haveCached) return Outcome::kOffline;
  } else {
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced < 0 || static_cast<uint64_t>(announced) == t.written) return Outcome::kWhole;
    SetFailure(TAVINET_FAILURE_TRANSFER, "transfer cut short: " + std::to_string(t.written) +
                                             " of " + std::to_string(announced) + " bytes");
  }
  return Outcome::kFailed;
}

// Keeps the whole download in the cache when it may be kept, and hands it
// out.
Copy Keep(const std::string& cacheUrl, const Settings& settings, const CacheDir& dir, bool caching,
          PartFile* part, const Transfer& t) {
  const Freshness freshness = ParseCacheControl(t.answer);
  EntryInfo info;
  if (t.http) {
    info.etag = t.answer.etag;
    info.lastModified = t.answer.lastModified;
    info.maxAge = freshness.maxAge;
    info.noCache = freshness.noCache;
  }
  const bool keep =
      caching && !freshness.noStore && t.written <= settings.cacheMaxBytes && !part->name.empty();
  if (keep && Commit(dir, part, cacheUrl, t.written, info)) {
    Tidy(dir, cacheUrl, settings.cacheMaxBytes, true);
  } else if (caching) {
    // Used but not kept; an older copy is outdated now.
    Unname(dir, part);
    RemoveEntry(dir, cacheUrl);
  }
  return Copy{part->fd, t.written};
}

}  // namespace

Copy Fetch(const std::string& cacheUrl, const Settings& settings) {
  StartCurl();
  const auto start = Clock::now();

  CacheDir dir;
  const CacheState state = OpenCacheDir(settings, true, &dir);
  if (state == CacheState::kFailed) return {};
  const bool caching = state == CacheState::kUsable;
  Copy cached;
  EntryInfo known;
  if (caching && ReadEntry(dir, cacheUrl, &cached, &known) && IsFresh(known)) {
    MarkUsed(cached.fd);
    return cached;
  }
  auto dropCached = [&] {
    if (cached.fd >= 0) close(cached.fd);
    cached = Copy{};
  };
  // What ended processes left is cleared before anything new is written.
  if (caching) Tidy(dir, cacheUrl, settings.cacheMaxBytes, false);

  PartFile part;
  if (!(caching ? BeginPart(dir, &part) : BeginPrivate(&part))) {
    dropCached();
    return {};
  }
  Easy easy;
  CURL* curl = easy.curl;
  if (curl == nullptr) {
    SetFailure(TAVINET_FAILURE_LOCAL, "out of memory");
    Abandon(dir, &part);
    dropCached();
    return {};
  }
  Transfer t;
  t.curl = curl;
  t.dir = caching ? &dir : nullptr;
  t.part = &part;
  t.maxSize = settings.maxSizeBytes;
  t.cacheMax = settings.cacheMaxBytes;
  const bool conditional = AskIfChanged(easy, cached, known);
  char errors[CURL_ERROR_SIZE] = {};
  std::string bundle;
  CURLcode result = CURLE_OK;
  const bool refused = !SetUp(curl, settings, &t, errors, &bundle) ||
                       !Perform(curl, cacheUrl, settings, start, &t, errors, &result);
  const long elapsed = MsSince(start);
  const Outcome outcome =
      refused ? Outcome::kFailed
              : Judge(curl, result, errors, t, settings, elapsed, conditional, cached.fd >= 0);
  switch (outcome) {
    case Outcome::kVouched: MarkChecked(cached.fd); break;
    case Outcome::kOffline: MarkUsed(cached.fd); break;
    case Outcome::kFailed: break;
    case Outcome::kWhole: dropCached(); return Keep(cacheUrl, settings, dir, caching, &part, t);
  }
  Abandon(dir, &part);
  if (outcome != Outcome::kFailed) return cached;
  dropCached();
  return {};
}

}  // namespace tavpcx::host::inet
