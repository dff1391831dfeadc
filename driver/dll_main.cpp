// Binds the loader's notifications to the library entry point.
#include "driver/library_entry.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return tavpcx::driver::LibraryEntry(module, reason, reserved) ? TRUE : FALSE;
}
#else
namespace {
// A shared object gets no per-thread notifications; load and unload are the
// process attach and detach.
__attribute__((constructor)) void OnLoad() {
  tavpcx::driver::LibraryEntry(nullptr, tavpcx::driver::kProcessAttach, nullptr);
}
__attribute__((destructor)) void OnUnload() {
  tavpcx::driver::LibraryEntry(nullptr, tavpcx::driver::kProcessDetach, nullptr);
}
}  // namespace
#endif
