// Finding and loading the TIFF and PDF module: beside the executable (the build tree) or in
// the install's private library folder beside bin/. Only the executable's own path is used,
// never the current folder or the environment, so no other user can choose the code loaded.
#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

#include "tiffpdf.h"

// Defined where the module's code is linked into the program itself (the fuzzers).
extern "C" __attribute__((weak))
const tavpcx::imageio::detail::TiffPdfTable* tav_imageio_tiffpdf_table(uint64_t (*max_pixels)());

namespace tavpcx::imageio::detail {
namespace {

uint64_t CurrentMaxPixels() { return MaxPixels(); }

struct Loaded {
  const TiffPdfTable* table = nullptr;
  std::string error;
};

// The folder of the running executable, or "" when the system does not say.
std::string ExecutableFolder() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

Loaded Load() {
  using Entry = const TiffPdfTable* (*)(uint64_t(*)());
  Loaded loaded;
  if (tav_imageio_tiffpdf_table) {
    loaded.table = tav_imageio_tiffpdf_table(&CurrentMaxPixels);
    return loaded;
  }
  const std::string folder = ExecutableFolder();
  const std::string why =
      "TIFF and PDF need " TAV_IMAGEIO_MODULE_FILE ", which could not be loaded: ";
  if (folder.empty()) {
    loaded.error = why + "the path of the running program is unknown";
    return loaded;
  }
  std::string reasons;
  for (const char* under : {"/", "/" TAV_IMAGEIO_MODULE_DIR "/"}) {
    const std::string path = folder + under + TAV_IMAGEIO_MODULE_FILE;
    // Never closed: its readers and writers may live until the program ends.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* error = module ? nullptr : dlerror();
    Entry entry = nullptr;
    if (module) {
      entry = reinterpret_cast<Entry>(dlsym(module, "tav_imageio_tiffpdf_table"));
      if (!entry) error = dlerror();
    }
    if (entry) {
      const TiffPdfTable* table = entry(&CurrentMaxPixels);
      if (table && table->version == kTiffPdfVersion) {
        loaded.table = table;
        return loaded;
      }
      reasons += (reasons.empty() ? "" : "; ") + path + ": built for another version of tavpcx";
      continue;
    }
    reasons += (reasons.empty() ? "" : "; ") + std::string(error ? error : path + ": not loaded");
  }
  loaded.error = why + reasons;
  return loaded;
}

}  // namespace

const TiffPdfTable& TiffPdf() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (!loaded.table) throw ImageError(loaded.error);
  return *loaded.table;
}

}  // namespace tavpcx::imageio::detail
