// The format questions a host asks: the tag library answers them from the
// driver's format table, once it is known to be new enough.
#include <tav/tavlocn.h>
#include <tav/tavpcxn.h>

#include <cstring>

#include "driver/format_table.h"
#include "driver/host_version.h"
#include "io/doc_tags.h"
#include "platform/owned.h"
#include "platform/platform.h"

namespace tavpcx::driver {

namespace {

// Looked up among the loaded modules until found, then kept.
GetFormatNameProcExWFn getFormatNameW = nullptr;

// The localised name of the PCX format: the first description of the
// driver's localised filter list, which is measured as a whole.
class DisplayName {
 public:
  DisplayName() {
    const int32_t length = LocStringLength(kDriverName);
    if (length < 0) return;
    work_.reset(
        static_cast<char*>(platform::LocalAlloc(platform::kMemZeroInit, size_t(length) + 1)));
    if (!work_) return;  // the untranslated name will do
    LocStringCopy(work_.get(), kDriverName, length + 1);
    work_[length] = '\0';
  }
  // Up to the first NUL.
  const char* c_str() const { return work_ ? work_.get() : kDriverName; }

 private:
  platform::LocalOwned<char[]> work_;
};

int32_t CheckHost() {
  const DisplayName name;
  return CheckHostVersion(name.c_str());
}

}  // namespace
}  // namespace tavpcx::driver

using namespace tavpcx;
using driver::FormatTable;
using driver::FormatTagCallback;
using driver::kFormatCount;

extern "C" TAV_API int32_t TAV_CALL TavPcxGetFormatCount(TavHostValue format,
                                                         TavHostValue subFormat, uint16_t* count) {
  if (count != nullptr) *count = 0;
  if (driver::CheckHost() != 0) return 0;
  return HostFormatCount(format, subFormat, count, kFormatCount, FormatTable);
}

extern "C" TAV_API int32_t TAV_CALL TavPcxGetFormatName(TavHostValue item, TavHostValue format,
                                                        TavHostValue subFormat,
                                                        TavHostValue compression,
                                                        TavHostValue output) {
  if (const int32_t status = driver::CheckHost(); status != 0) return status;
  return HostFormatName(item, format, subFormat, compression, output, kFormatCount, FormatTable,
                        FormatTagCallback);
}

extern "C" TAV_API int32_t TAV_CALL TavPcxGetFormatNameW(TavHostValue item, TavHostValue format,
                                                         TavHostValue subFormat,
                                                         TavHostValue compression,
                                                         TavHostValue output) {
  if (const int32_t status = driver::CheckHost(); status != 0) return status;
  if (driver::getFormatNameW == nullptr) {
    if (platform::ModuleHandle host = platform::FindLoadedModule(io::kTagLibraryModule)) {
      driver::getFormatNameW = reinterpret_cast<GetFormatNameProcExWFn>(
          platform::GetSymbol(host, "GetFormatNameProcExW"));
    }
  }
  if (driver::getFormatNameW == nullptr) return TAV_E_MISSING_FUNCTION;
  return driver::getFormatNameW(item, format, subFormat, compression, output, kFormatCount,
                                FormatTable, FormatTagCallback, 1);
}
