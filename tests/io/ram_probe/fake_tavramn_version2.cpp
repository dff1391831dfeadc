// A stand-in for tavramn whose table is of a version too old to drive. It
// offers the table under the older export name only, and notes every call of
// it in a file in the working folder, so that the probe can count them after
// the library has been unloaded.
#include <tav/tavbase.h>

#include <cstdio>

namespace {

int32_t TAV_CALL Refuse(int32_t) { return TAV_E_MISSING_FUNCTION; }

IoFns MakeTable() {
  IoFns table{};
  table.version = 2;
  table.close = Refuse;
  return table;
}

const IoFns kTable = MakeTable();

}  // namespace

extern "C" TAV_API const IoFns* TAV_CALL RIOGetIOFuncs(void) {
  if (std::FILE* log = std::fopen("fake_tavramn_calls.txt", "ab")) {
    std::fputc('x', log);
    std::fclose(log);
  }
  return &kTable;
}
