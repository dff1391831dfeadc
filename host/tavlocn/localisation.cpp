// Translations registered by the host, and the four text operations the
// driver uses. Every lookup is by the whole original text.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "tav/tavlocn.h"
#include "text_extent.h"

namespace tavpcx::host::loc {
namespace {

struct Translation {
  std::string form;  // the translated text, internal NULs of a filter list included
  bool filterList = false;
  LocHandle handle = 0;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Translation, std::less<>> byText;
  std::map<LocHandle, const Translation*> byHandle;
  LocHandle lastHandle = 0;
};

// Destroyed with the library, so that unloading it (the driver goes, and
// takes this library with it) leaves nothing behind.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

std::string_view Whole(const char* text, const TextExtent& extent) {
  return text ? std::string_view(text, extent.length) : std::string_view();
}

int32_t Clamp(std::size_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

// Copies form and its final NUL into at most size bytes; a form cut short is
// terminated in the last byte, a filter list in the last two.
void CopyForm(char* buffer, std::string_view form, bool filterList, int32_t size) {
  if (!buffer || size <= 0) return;
  const auto room = static_cast<std::size_t>(size);
  const std::size_t n = form.size() < room ? form.size() : room - 1;
  if (n) std::memcpy(buffer, form.data(), n);
  buffer[n] = '\0';
  if (filterList && form.size() >= room && room >= 2) buffer[room - 2] = '\0';
}

// The localised form of text and whether it is a filter list; valid while the
// registry's mutex is held.
struct Form {
  std::string_view text;
  bool filterList;
  const Translation* translation;
};

Form Localised(Registry& r, const char* text) {
  const TextExtent extent = MeasureText(text);
  const std::string_view original = Whole(text, extent);
  const auto it = r.byText.find(original);
  if (it == r.byText.end()) return {original, extent.filterList, nullptr};
  return {it->second.form, it->second.filterList, &it->second};
}

}  // namespace
}  // namespace tavpcx::host::loc

using namespace tavpcx::host::loc;

extern "C" {

TAV_API int32_t TAV_CALL LocStringLength(const char* text) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return Clamp(Localised(r, text).text.size());
}

TAV_API char* TAV_CALL LocStringCopy(char* buffer, const char* text, int32_t size) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const Form form = Localised(r, text);
  CopyForm(buffer, form.text, form.filterList, size);
  return buffer;
}

TAV_API LocHandle TAV_CALL LocStringFind(const char* text, int32_t* length) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const Form form = Localised(r, text);
  if (length) *length = Clamp(form.text.size() + 1);
  return form.translation ? form.translation->handle : 0;
}

TAV_API char* TAV_CALL LocStringGet(char* buffer, LocHandle handle, int32_t length) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const auto it = r.byHandle.find(handle);
  if (it == r.byHandle.end())
    CopyForm(buffer, {}, false, length);
  else
    CopyForm(buffer, it->second->form, it->second->filterList, length);
  return buffer;
}

TAV_API int32_t TAV_CALL LocRegister(const char* text, const char* translation) {
  if (!text) return TAV_LOC_E_NULL;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  try {
    const std::string original(Whole(text, MeasureText(text)));
    const auto old = r.byText.find(original);
    if (old != r.byText.end()) {
      r.byHandle.erase(old->second.handle);
      r.byText.erase(old);
    }
    if (!translation) return 0;
    const TextExtent extent = MeasureText(translation);
    Translation entry;
    entry.form.assign(translation, extent.length);
    entry.filterList = extent.filterList;
    // Handles are never reused, so a retired one cannot reach a newer translation.
    entry.handle = ++r.lastHandle;
    const auto placed = r.byText.emplace(original, std::move(entry)).first;
    try {
      r.byHandle.emplace(placed->second.handle, &placed->second);
    } catch (...) {
      r.byText.erase(placed);
      throw;
    }
  } catch (...) {
    return TAV_LOC_E_NO_MEMORY;
  }
  return 0;
}

TAV_API void TAV_CALL LocClear(void) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.byHandle.clear();
  r.byText.clear();
}

}  // extern "C"
