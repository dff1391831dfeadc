// The driver as a host meets it: loaded by file name, set up through
// TavIFSetupEx, used only through the entry table and the tag library.
#include <gtest/gtest.h>
#include <tav/tavpcxn.h>
#include <tav/tavtiffn.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using namespace tavpcx;

struct Export {
  std::string name;
  int ordinal;
};

std::vector<Export> ReadExportList() {
  std::ifstream in(TAV_DRIVER_DEF);
  std::vector<Export> list;
  std::string line;
  const std::regex entry(R"(^\s*([A-Za-z_][A-Za-z0-9_]*)@\d+(\s*=\s*\S+)?\s+@(\d+))");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, entry)) list.push_back({m[1], std::stoi(m[3])});
  }
  return list;
}

class HostLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = platform::LoadModule(u"tavpcxn.dll");
    ASSERT_NE(module_, nullptr) << "system error " << platform::GetLastError();
    auto setup = reinterpret_cast<TavIFSetupExFn>(platform::GetSymbol(module_, "TavIFSetupEx"));
    ASSERT_NE(setup, nullptr);
    std::memset(&table_, 0, sizeof table_);
    int32_t count = 0;
    ASSERT_EQ(setup(&count, &table_, TAV_SLOT_COUNT), 0);
    ASSERT_EQ(count, 22);
    for (int i = 0; i < TAV_SLOT_COUNT; ++i) ASSERT_NE(table_.entry[i], nullptr) << "slot " << i;
  }
  void TearDown() override {
    if (module_ != nullptr) platform::UnloadModule(module_);
  }
  template <typename F>
  F Slot(int index) {
    return reinterpret_cast<F>(table_.entry[index]);
  }

  platform::ModuleHandle module_ = nullptr;
  DriverEntryTable table_;
};

TEST_F(HostLoad, EveryListedNameIsExportedAndTheTableUsesTheExports) {
  const auto exports = ReadExportList();
  ASSERT_EQ(exports.size(), 28u);
  for (const auto& e : exports) {
    EXPECT_NE(platform::GetSymbol(module_, e.name.c_str()), nullptr) << e.name;
  }
  EXPECT_EQ(reinterpret_cast<void*>(table_.entry[TAV_SLOT_DOC_OPEN]),
            platform::GetSymbol(module_, "TavPcxDocOpen"));
  // One function under two names.
  EXPECT_EQ(platform::GetSymbol(module_, "TavPcxSetIOFnsW"),
            platform::GetSymbol(module_, "TavPcxSetIOFns"));
  EXPECT_EQ(reinterpret_cast<void*>(table_.entry[TAV_SLOT_SET_IO_FNS_W]),
            reinterpret_cast<void*>(table_.entry[TAV_SLOT_SET_IO_FNS]));
#if defined(_WIN32)
  // Exports by ordinal reach the same functions as by name.
  for (const auto& e : exports) {
    auto byOrdinal = reinterpret_cast<void*>(
        ::GetProcAddress(static_cast<HMODULE>(module_), MAKEINTRESOURCEA(e.ordinal)));
    EXPECT_EQ(byOrdinal, platform::GetSymbol(module_, e.name.c_str())) << e.name;
  }
#endif
}

TEST_F(HostLoad, InstanceLifeThroughTheTable) {
  PcxDoc* doc = nullptr;
  ASSERT_EQ(Slot<TavPcxNewFn>(TAV_SLOT_NEW)(&doc), 0);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(Slot<TavPcxErrorFn>(TAV_SLOT_ERROR)(doc), 0);
  EXPECT_EQ(Slot<TavPcxDocPageCountFn>(TAV_SLOT_DOC_PAGE_COUNT)(doc), 0);
  TagList tags = Slot<TavPcxDocTagsFn>(TAV_SLOT_DOC_TAGS)(doc);
  int32_t kind = 0;
  ASSERT_EQ(TagGetLong(TagListFind(tags, TAV_TAG_DOC_KIND), &kind), 0);
  EXPECT_EQ(kind, TAV_KIND_PCX);
  IoFns ansi, wide;
  Slot<TavPcxGetIOFnsFn>(TAV_SLOT_GET_IO_FNS)(doc, &ansi);
  Slot<TavPcxGetIOFnsFn>(TAV_SLOT_GET_IO_FNS_W)(doc, &wide);
  EXPECT_EQ(ansi.version, 3);
  EXPECT_EQ(wide.version, 4);
  char name[128] = {};
  EXPECT_EQ(Slot<TavPcxGetNameFn>(TAV_SLOT_GET_NAME)(name), 0);
  EXPECT_STREQ(name, "Paintbrush (*.PCX)");
  EXPECT_EQ(Slot<TavPcxFreeFn>(TAV_SLOT_FREE)(doc), 0);
}

}  // namespace
