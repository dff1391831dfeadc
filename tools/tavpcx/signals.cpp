// SIGINT, SIGTERM and SIGHUP (the console's Ctrl events on Windows): every
// temporary of the process removed, or the signal held while a document is
// being made whole.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "files.h"
#include "temporaries.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavpcx::tool {

namespace detail {

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

void Unregister(Registry& r, const std::string& name) {
  for (size_t i = 0; i < r.names.size(); ++i) {
    if (r.names[i] == name) {
      r.names.erase(r.names.begin() + std::ptrdiff_t(i));
      return;
    }
  }
}

std::string Reason() {
  if (errno == ENOSPC) return "disk full";
#if defined(EDQUOT)
  if (errno == EDQUOT) return "disk quota exceeded";
#endif
  return std::strerror(errno);
}

unsigned long ProcessId() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace detail

namespace {
using detail::Registry;
using detail::TheRegistry;

// The caller holds the registry's lock, so no temporary is made or renamed
// meanwhile.
[[noreturn]] void EndBySignal(Registry& r, int signal) {
  for (const std::string& name : r.names) {
#if defined(_WIN32)
    DeleteFileA(name.c_str());
#else
    ::unlink(name.c_str());
#endif
  }
  std::fflush(nullptr);
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), UINT(128 + signal));
#endif
  _exit(128 + signal);
}

// A signal: deferred, or the end of the process.
void OnSignal(int signal) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (r.deferred > 0) {
    if (r.pending == 0) r.pending = signal;
    return;
  }
  EndBySignal(r, signal);
}

#if defined(_WIN32)
BOOL WINAPI OnConsoleEvent(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT: signal = 2; break;
    case CTRL_BREAK_EVENT: signal = 21; break;
    case CTRL_CLOSE_EVENT: signal = 1; break;
    default: return FALSE;
  }
  OnSignal(signal);
  // Deferred: the process ends when the document is whole; returning would
  // let the system end it at once after a console close.
  Sleep(INFINITE);
  return TRUE;
}
#endif

}  // namespace

void InstallSignalHandling() {
  Registry& r = TheRegistry();
#if defined(_WIN32)
  (void)r;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  r.umask = ::umask(0);
  ::umask(r.umask);
  // Blocked in every thread (threads inherit the mask): one thread takes them
  // with sigwait and does its work with ordinary locks, never inside a
  // handler.
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) OnSignal(signal);
    }
  }).detach();
#endif
}

DeferSignals::DeferSignals() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  ++r.deferred;
}

DeferSignals::~DeferSignals() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (--r.deferred == 0 && r.pending != 0) EndBySignal(r, r.pending);
}

}  // namespace tavpcx::tool
