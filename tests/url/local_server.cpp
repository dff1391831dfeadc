/*
 * Runs a Python script as a server process for the URL tests and finds its port through a file.
 * The constructor removes the old port and log files, starts the script with a kind, a folder and
 * the port file's path, then polls until a number appears. The log beside the port file is read
 * back as the list of requests. The POSIX build kills the process to stop it, while the Windows
 * build, made for Wine, leaves a stop file and waits for the port file to go. A failed start is
 * recorded as a test failure.
 */
#include "url/local_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/pcx_builder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tavpcx::test {
namespace fs = std::filesystem;

namespace {

const char kPython[] = "/usr/bin/python3";

fs::path ScriptPath() { return fs::path(TAV_SOURCE_DIR) / "tests" / "url" / "servers.py"; }

}  // namespace

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  // Windows programs have two environments, the system's and the C runtime's copy; both are set so
  // that either way of reading sees the change. An empty value removes the variable from both.
  SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
  _putenv_s(name, value.c_str());
#else
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
#endif
}

#ifndef _WIN32

bool ServersRunHere() { return access(kPython, X_OK) == 0; }

bool MakeCertificate(const fs::path& folder, fs::path* cert, fs::path* key) {
  *cert = folder / "cert.pem";
  *key = folder / "key.pem";
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key->string() + "' -out '" + cert->string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 && fs::exists(*cert);
}

LocalServer::LocalServer(const std::string& kind, const fs::path& folder,
                         const std::vector<std::string>& extra)
    : kind_(kind) {
  // The file lies beside the folder, not in it: site and http give site.http.port. Two servers of
  // one kind on one folder would share it.
  const fs::path portFile =
      folder.parent_path() / (folder.filename().string() + "." + kind + ".port");
  portFile_ = portFile;
  // A port left from an earlier run would be taken for the new server's.
  fs::remove(portFile);
  fs::remove(portFile.string() + ".log");
  std::vector<std::string> args = {kPython, ScriptPath().string(), kind, folder.string(),
                                   portFile.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must be complete before this and outlive the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, kPython, nullptr, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start " << kPython;
    return;
  }
  process_ = pid;
  // Waits at most 400 times 25 ms, about 10 seconds. A missing or still empty file fails to parse
  // and counts as not ready.
  for (int i = 0; i < 400 && port_ == 0; ++i) {
    std::ifstream in(portFile);
    if (!(in >> port_)) {
      port_ = 0;
      int status = 0;
      // A server that has already ended cuts the wait short. This call reaps it, so process_ is
      // cleared to keep Stop() from signalling a number no longer its own.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        process_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  if (port_ == 0) ADD_FAILURE() << "the " << kind << " server did not come up";
}

void LocalServer::Stop() {
  if (process_ == 0) return;
  const auto pid = static_cast<pid_t>(process_);
  kill(pid, SIGKILL);
  int status = 0;
  // Waits for the killed process to be gone and reaps it; clearing process_ then makes a second
  // Stop() do nothing.
  waitpid(pid, &status, 0);
  process_ = 0;
}

#else

namespace {

// The Unix path of a Windows path, through Wine's own kernel32 export.
std::string UnixPath(const fs::path& path) {
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  static const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_unix_file_name")));
  // Outside Wine the export does not exist; the empty path then makes ServersRunHere() false.
  if (toUnix == nullptr) return {};
  char* unix = toUnix(fs::absolute(path).wstring().c_str());
  if (unix == nullptr) return {};
  std::string out = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

const char kWinePython[] = "Z:\\usr\\bin\\python3";

}  // namespace

bool ServersRunHere() {
  return GetFileAttributesA(kWinePython) != INVALID_FILE_ATTRIBUTES &&
         !UnixPath(fs::temp_directory_path()).empty();
}

bool MakeCertificate(const fs::path&, fs::path*, fs::path*) { return false; }

// Wine starts the Unix program but gives no handle that could stop it: the
// server stops itself when its stop file appears.
LocalServer::LocalServer(const std::string& kind, const fs::path& folder,
                         const std::vector<std::string>& extra)
    : kind_(kind) {
  portFile_ = folder.parent_path() / (folder.filename().string() + "." + kind + ".port");
  fs::remove(portFile_);
  fs::remove(portFile_.string() + ".log");
  // The parts are joined with blanks and no quotes, so paths and extra arguments must not contain
  // blanks.
  std::string command = std::string(kWinePython) + " " + ScriptPath().generic_string() + " " +
                        kind + " " + UnixPath(folder) + " " + UnixPath(portFile_);
  for (const auto& e : extra) command += " " + e;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    ADD_FAILURE() << "cannot start " << command;
    return;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Only a mark that a server was started, not a process number.
  process_ = 1;
  // An early end of the server goes unnoticed here, so a failed start takes the full 10 seconds.
  for (int i = 0; i < 400 && port_ == 0; ++i) {
    std::ifstream in(portFile_);
    if (!(in >> port_)) {
      port_ = 0;
      Sleep(25);
    }
  }
  if (port_ == 0) ADD_FAILURE() << "the " << kind << " server did not come up";
}

void LocalServer::Stop() {
  if (process_ == 0) return;
  process_ = 0;
  std::ofstream(portFile_.string() + ".stop") << "stop";
  // The port file's disappearance is the sign that the server has stopped; the wait gives up after
  // 200 times 25 ms, 5 seconds.
  for (int i = 0; i < 200 && fs::exists(portFile_); ++i) Sleep(25);
}

#endif

LocalServer::~LocalServer() { Stop(); }

std::vector<std::string> LocalServer::Requests() const {
  std::vector<std::string> lines;
  std::ifstream in(portFile_.string() + ".log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The server's kind doubles as the URL scheme.
std::string LocalServer::Url(const std::string& path) const {
  return kind_ + "://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

// Widens char by char without decoding, so it is right for ASCII text only.
std::u16string W(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A repeatable pattern that wraps at 256: salt 0 gives 3, 10, 17 and salt 1 gives 4, 11, 18.
std::vector<uint8_t> Counting(size_t count, unsigned salt) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3 + salt);
  return bytes;
}

std::vector<uint8_t> PalettePcx() {
  PcxHeaderFields h;
  h.bitsPerPixel = 8;
  h.planes = 1;
  // The maxima are inclusive, so 63 and 31 mean 64 by 32 pixels, and one 8-bit plane needs 64
  // bytes per line.
  h.xMax = 63;
  h.yMax = 31;
  h.bytesPerLine = 64;
  return PcxFile(h).Data(Counting(3000, 1)).Palette256(GrayRamp256()).Bytes();
}

}  // namespace tavpcx::test
