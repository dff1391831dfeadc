// Servers on 127.0.0.1 (tests/url/servers.py), started by a test and stopped
// when it ends, and the settings that point the internet library at a
// test's own cache folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavpcx::test {

class LocalServer {
 public:
  // kind: http, https, ftp or silent; folder: what it serves; extra: the
  // certificate and key of an https server. Fails the test (and leaves
  // port() 0) when the server does not come up.
  LocalServer(const std::string& kind, const std::filesystem::path& folder,
              const std::vector<std::string>& extra = {});
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int port() const { return port_; }
  // "<scheme>://127.0.0.1:<port>/<path>", the scheme being the server's kind.
  std::string Url(const std::string& path) const;
  void Stop();
  // The answers given so far, one line each: "<path> <status> <conditional
  // headers: inm, ims, or ->".
  std::vector<std::string> Requests() const;

 private:
  std::string kind_;
  int port_ = 0;
  long long process_ = 0;
  std::filesystem::path portFile_;
};

// Whether /usr/bin/python3 and what the servers need can run here.
bool ServersRunHere();

// A certificate for 127.0.0.1 and its key, made with openssl in folder;
// false when openssl is missing.
bool MakeCertificate(const std::filesystem::path& folder, std::filesystem::path* cert,
                     std::filesystem::path* key);

// Sets or (with an empty value) removes an environment variable.
void SetEnv(const char* name, const std::string& value);

// What the URL tests serve and ask for: an ASCII name as UTF-16; count bytes
// of a pattern (salt varies it); an 8-bit 64 x 32 page with its palette.
std::u16string W(const std::string& text);
std::vector<uint8_t> Counting(size_t count, unsigned salt = 0);
std::vector<uint8_t> PalettePcx();

}  // namespace tavpcx::test
