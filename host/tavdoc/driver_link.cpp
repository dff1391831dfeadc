/*
 * Loads the driver and the RAM-stream library on first use and hands out typed pointers to their
 * functions. Both accessors take the same course: call_once runs a loader that returns early on
 * failure, and the status it leaves in a static is checked outside the once block on every call. A
 * failed load is therefore remembered, and later calls throw again without another attempt. A
 * caller that gets a reference back can use the function pointers in it without testing for null.
 */
#include "driver_link.h"

#include <cstring>
#include <mutex>
#include <tav/tavdoc.hpp>

#include "platform/platform.h"

namespace tavpcx::doc::link {
namespace {

// The table holds untyped pointers, and nothing checks that F is the signature of the slot at
// index. Type and index must be matched by hand in the assignments below.
template <typename F>
F Slot(const DriverEntryTable& table, int index) {
  return reinterpret_cast<F>(table.entry[index]);
}

std::string ModulePath(platform::ModuleHandle module) {
  char buffer[1024] = {};
  const uint32_t n = platform::GetModuleFilePath(module, buffer, sizeof buffer);
  // A result that fills the buffer is taken as cut short and gives an empty path, as a length of 0
  // does.
  return std::string(buffer, n < sizeof buffer ? n : 0);
}

}  // namespace

const Driver& TheDriver() {
  // Loaded once and kept for the life of the process: documents may be open
  // anywhere, and unloading would only invite use after free.
  static Driver driver;
  // Starts non-zero so that the early returns below, for a missing module or symbol, count as
  // failures.
  static int32_t failure = 1;
  static std::once_flag once;
  std::call_once(once, [] {
    platform::ModuleHandle module = platform::LoadModule(u"tavpcxn.dll");
    if (module == nullptr) return;
    auto setup = reinterpret_cast<TavIFSetupExFn>(platform::GetSymbol(module, "TavIFSetupEx"));
    if (setup == nullptr) return;
    DriverEntryTable table;
    // Zeroed so that a slot setup leaves unfilled reads as null. The loop below then rejects the
    // whole driver for one such slot.
    std::memset(&table, 0, sizeof table);
    int32_t count = 0;
    failure = setup(&count, &table, TAV_SLOT_COUNT);
    if (failure != 0) return;
    for (const TavProc slot : table.entry) {
      if (slot == nullptr) failure = TAV_E_MISSING_FUNCTION;
    }
    if (failure != 0) return;
    driver.New = Slot<TavPcxNewFn>(table, TAV_SLOT_NEW);
    driver.Free = Slot<TavPcxFreeFn>(table, TAV_SLOT_FREE);
    driver.LastError = Slot<TavPcxErrorFn>(table, TAV_SLOT_ERROR);
    driver.DocOpen = Slot<TavPcxDocOpenFn>(table, TAV_SLOT_DOC_OPEN);
    driver.DocClose = Slot<TavPcxDocCloseFn>(table, TAV_SLOT_DOC_CLOSE);
    driver.DocTags = Slot<TavPcxDocTagsFn>(table, TAV_SLOT_DOC_TAGS);
    driver.PageCount = Slot<TavPcxDocPageCountFn>(table, TAV_SLOT_DOC_PAGE_COUNT);
    driver.PageDelete = Slot<TavPcxDocPageDeleteFn>(table, TAV_SLOT_DOC_PAGE_DELETE);
    driver.PageOpen = Slot<TavPcxPageOpenFn>(table, TAV_SLOT_PAGE_OPEN);
    driver.PageClose = Slot<TavPcxPageCloseFn>(table, TAV_SLOT_PAGE_CLOSE);
    driver.PageTags = Slot<TavPcxPageTagsFn>(table, TAV_SLOT_PAGE_TAGS);
    driver.PageRead = Slot<TavPcxPageReadFn>(table, TAV_SLOT_PAGE_READ);
    driver.PageWrite = Slot<TavPcxPageWriteFn>(table, TAV_SLOT_PAGE_WRITE);
    driver.GetName = Slot<TavPcxGetNameFn>(table, TAV_SLOT_GET_NAME);
    driver.FormatCount = Slot<TavPcxGetFormatCountFn>(table, TAV_SLOT_GET_FORMAT_COUNT);
    driver.FormatName = Slot<TavPcxGetFormatNameFn>(table, TAV_SLOT_GET_FORMAT_NAME);
    driver.SetIOFns = Slot<TavPcxSetIOFnsFn>(table, TAV_SLOT_SET_IO_FNS_W);
    driver.GetIOFnsW = Slot<TavPcxGetIOFnsFn>(table, TAV_SLOT_GET_IO_FNS_W);
    driver.path = ModulePath(module);
  });
  // Thrown here and not inside the lambda: an exception leaving call_once would keep the flag
  // unset, and the next call would load again.
  if (failure != 0) {
    throw Error(TAV_E_MISSING_FUNCTION, platform::ModuleFileFor("tavpcxn.dll"), 0,
                "the driver cannot be loaded or set up");
  }
  return driver;
}

const RamStreams& TheRamStreams() {
  static RamStreams streams{};
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [] {
    platform::ModuleHandle module = platform::LoadModule(u"tavramn.dll");
    if (module == nullptr) return;
    streams.Put =
        reinterpret_cast<decltype(&RamStreamPut)>(platform::GetSymbol(module, "RamStreamPut"));
    streams.Get =
        reinterpret_cast<decltype(&RamStreamGet)>(platform::GetSymbol(module, "RamStreamGet"));
    streams.Table =
        reinterpret_cast<decltype(&RIOGetIOFuncsW)>(platform::GetSymbol(module, "RIOGetIOFuncsW"));
    // One missing symbol out of the three is enough to refuse the library.
    loaded = streams.Put != nullptr && streams.Get != nullptr && streams.Table != nullptr;
  });
  if (!loaded) {
    throw Error(TAV_E_MISSING_FUNCTION, platform::ModuleFileFor("tavramn.dll"), 0,
                "the RAM-stream library cannot be loaded");
  }
  return streams;
}

}  // namespace tavpcx::doc::link
