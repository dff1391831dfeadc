// The host version check against a real tag library: each copy of this
// program lives in a folder of its own beside one build of tavtiffn (its
// version block differs from folder to folder) and learns from its own name
// which one. The version is read once per process, hence one process each.
//
// Warning boxes are caught without a dialog waiting for a click: on Linux
// through the platform layer's hook; on Windows the real MessageBoxA call of
// the driver's code is diverted by patching this program's import of it, so
// that the path through the system's function is the one taken.
#include <gtest/gtest.h>
#include <tav/tavlocn.h>
#include <tav/tavpcxn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/format/format_test_util.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavpcx::test {
namespace {

namespace fs = std::filesystem;

struct Scenario {
  const char* name;
  const char* phrase;   // null: the version is accepted without a word
  bool wide = true;     // the tag library exports GetFormatNameProcExW
  bool extras = false;  // the place for the tests of the warning's texts
};

const Scenario kScenarios[] = {
    {"v51_180", nullptr},
    {"v51_179", "is version 51.179", true, true},
    {"v50_999", "is version 50.999"},
    {"v52_0", nullptr},
    {"v51", "is version 51.0"},
    {"no_block", nullptr},
    {"no_file_version", nullptr},
    {"no_translations", nullptr},
    {"empty_translations", "has no version information"},
    {"empty_file_version", "has no version information"},
    {"large_block", "is version 51.179"},
    {"no_wide", nullptr, false},
};

std::string ProgramPath() {
  char path[4096];
  const uint32_t n = platform::GetModuleFilePath(nullptr, path, sizeof path);
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

const Scenario& ThisScenario() {
  const std::string stem = fs::path(ProgramPath()).stem().string();
  const std::string prefix = "format_host_";
  for (const Scenario& s : kScenarios) {
    if (stem == prefix + s.name) return s;
  }
  ADD_FAILURE() << "no scenario for " << stem;
  static const Scenario unknown{"unknown", "unknown"};
  return unknown;
}

// ---- Warning boxes ---------------------------------------------------------

std::vector<Box>& Boxes() {
  static std::vector<Box> boxes;
  return boxes;
}

#ifdef _WIN32
bool g_ownerGiven = false;

int WINAPI RecordingMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (owner != nullptr) g_ownerGiven = true;
  Boxes().push_back({text ? text : "(null)", caption ? caption : "(null)", type});
  return IDOK;
}

// Points every import slot of this program that holds the system's
// MessageBoxA at the recorder; the number of slots changed.
int DivertMessageBox() {
  HMODULE user32 = GetModuleHandleA("user32.dll");
  const auto real = user32 ? reinterpret_cast<ULONG_PTR>(GetProcAddress(user32, "MessageBoxA")) : 0;
  if (real == 0) return 0;
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return 0;
  int changed = 0;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
         slot->u1.Function != 0; ++slot) {
      if (slot->u1.Function != real) continue;
      DWORD old = 0;
      if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &old))
        return 0;
      slot->u1.Function = reinterpret_cast<ULONG_PTR>(&RecordingMessageBoxA);
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, old, &old);
      ++changed;
    }
  }
  return changed;
}
#else
int Record(const char* text, const char* caption, uint32_t type) {
  Boxes().push_back({text ? text : "(null)", caption ? caption : "(null)", type});
  return 1;
}
#endif

// Installs the catcher once; false when no dialog could be kept away.
bool CatchBoxes() {
#ifdef _WIN32
  static const int diverted = DivertMessageBox();
  return diverted > 0;
#else
  platform::SetMessageBoxHook(Record);
  return true;
#endif
}

class HostProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CatchBoxes()) << "no way to keep the warning box from waiting for a click";
    Boxes().clear();
    LocClear();
  }
  void TearDown() override { LocClear(); }
};

std::string Warning(const std::string& phrase) { return VersionWarningText(phrase); }

void ExpectBox(size_t index, const std::string& text, const std::string& caption) {
  ASSERT_GT(Boxes().size(), index);
  EXPECT_EQ(Boxes()[index].text, text);
  EXPECT_EQ(Boxes()[index].caption, caption);
  EXPECT_EQ(Boxes()[index].type, 0x30u);  // OK button, exclamation icon
}

// ---- Tests -----------------------------------------------------------------

TEST_F(HostProbe, LoadsTheTagLibraryOfItsOwnFolder) {
  platform::ModuleHandle host = platform::FindLoadedModule("tavtiffn.dll");
  ASSERT_NE(host, nullptr);
  char path[4096];
  const uint32_t n = platform::GetModuleFilePath(host, path, sizeof path);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof path);
  const fs::path library(std::string(path, n));
  std::error_code error;
  EXPECT_TRUE(fs::equivalent(library.parent_path(), fs::path(ProgramPath()).parent_path(), error))
      << library << " is not beside " << ProgramPath();
}

TEST_F(HostProbe, FormatEntriesAnswerAsTheVersionSays) {
  const Scenario& scenario = ThisScenario();
  SCOPED_TRACE(scenario.name);
  if (scenario.phrase == nullptr) {
    uint16_t count = 99;
    EXPECT_EQ(TavPcxGetFormatCount(-1, -1, &count), 2);
    EXPECT_EQ(count, 2);
    const NameAnswer name = AskName(TavPcxGetFormatName, TAV_FMT_FORMAT_NAME, 1);
    EXPECT_EQ(name.status, 0);
    EXPECT_EQ(name.name, "FAX (*.DCX)");
    for (int call = 0; call < 2; ++call) {
      const WideAnswer wide = AskWideName(TavPcxGetFormatNameW, TAV_FMT_SUBFORMAT_NAME, 0, 3);
      if (scenario.wide) {
        EXPECT_EQ(wide.status, 0);
        EXPECT_EQ(wide.name, u"24 bit Color");
      } else {
        EXPECT_EQ(wide.status, TAV_E_MISSING_FUNCTION);
        EXPECT_EQ(wide.length, -1);
      }
    }
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].text;
    return;
  }
  // Every call warns again, and nothing is answered.
  for (size_t call = 0; call < 2; ++call) {
    uint16_t count = 99;
    EXPECT_EQ(TavPcxGetFormatCount(-1, -1, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Boxes().size(), call + 1);
  }
  EXPECT_EQ(TavPcxGetFormatCount(0, -1, nullptr), 0);
  const NameAnswer name = AskName(TavPcxGetFormatName, TAV_FMT_FORMAT_NAME, 0);
  EXPECT_EQ(name.status, TAV_E_HOST_TOO_OLD);
  EXPECT_EQ(name.length, -1);
  const WideAnswer wide = AskWideName(TavPcxGetFormatNameW, TAV_FMT_FORMAT_NAME, 0);
  EXPECT_EQ(wide.status, TAV_E_HOST_TOO_OLD);
  EXPECT_EQ(wide.length, -1);
  TavFormatTagAnswer pairs{};
  EXPECT_EQ(TavPcxGetFormatName(TAV_FMT_TAG_PAIRS, 0, 3, 0, reinterpret_cast<TavHostValue>(&pairs)),
            TAV_E_HOST_TOO_OLD);
  EXPECT_EQ(pairs.count, 0);
  ASSERT_EQ(Boxes().size(), 6u);
  for (size_t i = 0; i < Boxes().size(); ++i) {
    SCOPED_TRACE(i);
    ExpectBox(i, Warning(scenario.phrase), "Can't load file driver");
  }
#ifdef _WIN32
  EXPECT_FALSE(g_ownerGiven) << "the box has no owner window";
#endif
}

TEST_F(HostProbe, WarningAndDriverNameUseTheTranslations) {
  if (!ThisScenario().extras) GTEST_SKIP() << "tested beside the 51.179 library";
  static const char kList[] = "Paintbrush (*.PCX)\0*.pcx\0FAX (*.DCX)\0*.dcx\0";
  static const char kGerman[] = "Pinsel (*.PCX)\0*.pcx\0Fax (*.DCX)\0*.dcx\0";
  ASSERT_EQ(LocRegister(kList, kGerman), 0);
  ASSERT_EQ(LocRegister("Can't load file driver", "Dateitreiber nicht geladen"), 0);
  ASSERT_EQ(LocRegister("Couldn't load file driver for %s files.", "Kein Treiber fuer %s-Dateien."),
            0);
  ASSERT_EQ(LocRegister("It requires a TAVTIFF library of version %d.%d or newer.",
                        "Er braucht TAVTIFF %d.%d oder neuer."),
            0);
  ASSERT_EQ(LocRegister("The loaded version of TAVTIFF %s.", "Das geladene TAVTIFF %s."), 0);
  ASSERT_EQ(LocRegister("is version %d.%d", "hat Version %d.%d"), 0);
  ASSERT_EQ(LocRegister("You may receive this warning for other file drivers also.",
                        "Andere Treiber warnen vielleicht auch."),
            0);
  EXPECT_EQ(TavPcxGetFormatCount(-1, -1, nullptr), 0);
  ExpectBox(0,
            "Kein Treiber fuer Pinsel (*.PCX)-Dateien.\nEr braucht TAVTIFF 51.180 oder neuer.\n"
            "Das geladene TAVTIFF hat Version 51.179.\nAndere Treiber warnen vielleicht auch.",
            "Dateitreiber nicht geladen");
  std::vector<char> name(64, 'x');
  EXPECT_EQ(TavPcxGetName(name.data()), 0);
  EXPECT_EQ(std::string(name.data(), sizeof kGerman), std::string(kGerman, sizeof kGerman));
}

TEST_F(HostProbe, LongTranslationsAreCutInTheBox) {
  if (!ThisScenario().extras) GTEST_SKIP() << "tested beside the 51.179 library";
  ASSERT_EQ(LocRegister("It requires a TAVTIFF library of version %d.%d or newer.",
                        (std::string(300, 'r') + " %d.%d").c_str()),
            0);
  ASSERT_EQ(LocRegister("Can't load file driver", std::string(500, 'c').c_str()), 0);
  EXPECT_EQ(TavPcxGetFormatName(TAV_FMT_FORMAT_NAME, 0, -1, -1, 0), TAV_E_HOST_TOO_OLD);
  // 56 bytes of the first line and its end, then r up to byte 259.
  ExpectBox(
      0, "Couldn't load file driver for Paintbrush (*.PCX) files.\n" + std::string(259 - 56, 'r'),
      std::string(500, 'c'));
}

}  // namespace
}  // namespace tavpcx::test
