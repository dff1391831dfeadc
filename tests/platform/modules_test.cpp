// Modules: the name rule, loading from the program's folder, symbols,
// finding loaded modules without loading or holding them, file names.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/platform.h"
#include "platform_test_util.h"
#include "support/temp_files.h"
#include "tav/tavbase.h"

namespace tavpcx::platform {
namespace {

namespace fs = std::filesystem;
using Answer = int32_t(TAV_CALL*)(void);

// Copies the pointer's bytes instead of casting, because C++ does not promise a conversion from an
// object pointer to a function pointer; the static_assert makes sure that both have the same size.
// The symbol must not be null, since it is called without a check.
int32_t CallAnswer(void* symbol) {
  Answer answer;
  static_assert(sizeof answer == sizeof symbol);
  std::memcpy(&answer, &symbol, sizeof answer);
  return answer();
}

// On Windows a name passes through unchanged. Elsewhere "TAVTIFFN.DLL" is lower-cased, loses
// ".dll" and gains "lib" and ".so", which gives "libtavtiffn.so"; WININET maps to a library of its
// own. A name that holds a slash keeps its spelling, capitals included.
TEST(ModuleFileForTest, MapsModuleNamesToFilesByOneRule) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
#ifdef _WIN32
      {"tavtiffn.dll", "tavtiffn.dll"},
      {"WININET", "WININET"},
      {"tavramn", "tavramn"},
#else
      {"tavtiffn.dll", "libtavtiffn.so"},
      {"tavtiffn", "libtavtiffn.so"},
      {"TAVTIFFN.DLL", "libtavtiffn.so"},
      {"TavRamN.Dll", "libtavramn.so"},
      {"WININET", "libtavinet.so"},
      {"wininet.dll", "libtavinet.so"},
      {"libtavlocn.so", "libtavlocn.so"},    // already a file name
      {"./tavtiffn.dll", "./tavtiffn.dll"},  // a path: as given
      {"/opt/x/TAVTIFFN.DLL", "/opt/x/TAVTIFFN.DLL"},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(ModuleFileFor(c.name), c.file) << c.name;
}

class ModulesTest : public ::testing::Test {
 protected:
  // Each test has to give back every reference it took. The lookup takes none itself, so this
  // check cannot keep the module alive.
  void TearDown() override {
    // No test may leave the module loaded for the next one.
    EXPECT_EQ(FindLoadedModule("tavplattestmod"), nullptr);
  }
};

TEST_F(ModulesTest, LoadsFromTheProgramFolderAndFindsItsSymbol) {
  // Without this the test could pass on a module that was already loaded.
  ASSERT_EQ(FindLoadedModule("tavplattestmod"), nullptr);
  ModuleHandle module = LoadModule(u"tavplattestmod");
  ASSERT_NE(module, nullptr) << GetLastError();
  void* symbol = GetSymbol(module, "TavPlatTestAnswer");
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(CallAnswer(symbol), 42);

  SetLastError(0);
  EXPECT_EQ(GetSymbol(module, "TavPlatTestMissing"), nullptr);
  EXPECT_EQ(GetLastError(), kErrProcNotFound);

  char path[1024] = {};
  // When the path fits, the result is its length without the NUL, as the strlen check confirms.
  const uint32_t length = GetModuleFilePath(module, path, sizeof path);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(length, std::strlen(path));
  // Compares the files and not the text, so another spelling of the same path, or a link in it,
  // does not fail the test.
  EXPECT_TRUE(fs::equivalent(fs::path(path), test::TestModulePath())) << path;
  EXPECT_TRUE(UnloadModule(module));
}

TEST_F(ModulesTest, FindLoadedModuleNeverLoadsAndHoldsNoReference) {
  // Asking does not load.
  EXPECT_EQ(FindLoadedModule("tavplattestmod.dll"), nullptr);
  EXPECT_EQ(FindLoadedModule("tavplattestmod.dll"), nullptr);

  // Upper case and the suffix are part of the test: this spelling has to reach the same file as
  // the lower-case names looked up below.
  ModuleHandle module = LoadModule(u"TAVPLATTESTMOD.DLL");
  ASSERT_NE(module, nullptr) << GetLastError();
  for (const char* name : {"tavplattestmod.dll", "tavplattestmod", "TavPlatTestMod.DLL"}) {
    EXPECT_EQ(FindLoadedModule(name), module) << name;
  }
  // The file's own name and its full path find it too.
  const std::string file = test::TestModulePath().filename().string();
  const std::string path = test::TestModulePath().string();
  EXPECT_EQ(FindLoadedModule(file.c_str()), module) << file;
  EXPECT_EQ(FindLoadedModule(path.c_str()), module) << path;
  // One load, one free: the module goes, whatever was asked in between.
  EXPECT_TRUE(UnloadModule(module));
  EXPECT_EQ(FindLoadedModule("tavplattestmod.dll"), nullptr);
}

TEST_F(ModulesTest, EachLoadTakesAReference) {
  ModuleHandle first = LoadModule(u"tavplattestmod");
  ModuleHandle second = LoadModule(u"tavplattestmod.dll");
  ASSERT_NE(first, nullptr);
  // The second load returns the same handle and raises the count to two. One unload leaves the
  // module findable; the second lets it go, which TearDown confirms.
  EXPECT_EQ(second, first);
  EXPECT_TRUE(UnloadModule(second));
  EXPECT_EQ(FindLoadedModule("tavplattestmod"), first);
  EXPECT_TRUE(UnloadModule(first));
}

TEST_F(ModulesTest, MissingModuleIsErrorModNotFound) {
  SetLastError(0);
  EXPECT_EQ(LoadModule(u"tavnosuchmodule"), nullptr);
  EXPECT_EQ(GetLastError(), kErrModNotFound);
  EXPECT_EQ(FindLoadedModule("tavnosuchmodule"), nullptr);
}

TEST_F(ModulesTest, LoadsAModuleByPath) {
  test::TempDir dir;
  // The name has neither a "lib" prefix nor a library suffix, so loading it shows that a path is
  // used as it stands and not put through the name rule.
  const fs::path copy = dir.File("copied-module.bin");
  fs::copy_file(test::TestModulePath(), copy);
  ModuleHandle module = LoadModule(test::WidePath(copy).c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(CallAnswer(GetSymbol(module, "TavPlatTestAnswer")), 42);
  char path[1024] = {};
  ASSERT_GT(GetModuleFilePath(module, path, sizeof path), 0u);
  EXPECT_TRUE(fs::equivalent(fs::path(path), copy)) << path;
  EXPECT_TRUE(UnloadModule(module));
}

TEST_F(ModulesTest, ModuleLoadedByARelativePathIsNamedByItsFullPath) {
  test::TempDir dir;
  fs::copy_file(test::TestModulePath(), dir.File("relative-module.bin"));
  const fs::path saved = fs::current_path();
  // The working directory belongs to the whole process, so it changes only around the load and
  // goes back before an ASSERT can leave the test. By the time the path is asked for,
  // "./relative-module.bin" no longer resolves from the current directory, so the answer has to be
  // a full path.
  fs::current_path(dir.path());
  ModuleHandle module = LoadModule(u"./relative-module.bin");
  fs::current_path(saved);
  ASSERT_NE(module, nullptr) << GetLastError();
  char path[1024] = {};
  ASSERT_GT(GetModuleFilePath(module, path, sizeof path), 0u);
  EXPECT_TRUE(fs::path(path).is_absolute()) << path;
  EXPECT_EQ(std::string(path).find("./"), std::string::npos) << path;
  EXPECT_EQ(std::string(path).find(".\\"), std::string::npos) << path;
  EXPECT_TRUE(fs::equivalent(fs::path(path), dir.File("relative-module.bin"))) << path;
  EXPECT_TRUE(UnloadModule(module));
}

TEST_F(ModulesTest, ModuleFilePathIsCutToTheBuffer) {
  ModuleHandle module = LoadModule(u"tavplattestmod");
  ASSERT_NE(module, nullptr);
  char full[1024] = {};
  const uint32_t length = GetModuleFilePath(module, full, sizeof full);
  // Makes sure that the path is too long for the 8-byte buffer used below.
  ASSERT_GT(length, 8u);
  char cut[9];
  // The buffer has 9 bytes but the call is told of 8, so cut[8] is a guard that must stay 'x'. The
  // fill also means that the string can only end after 7 characters if the call wrote the NUL at
  // cut[7].
  std::memset(cut, 'x', sizeof cut);
  SetLastError(0);
  // As current Windows: size - 1 bytes and a NUL, the result the size.
  EXPECT_EQ(GetModuleFilePath(module, cut, 8), 8u);
  EXPECT_EQ(GetLastError(), kErrInsufficientBuffer);
  EXPECT_EQ(std::string(cut), std::string(full, 7));
  EXPECT_EQ(cut[8], 'x');
  EXPECT_TRUE(UnloadModule(module));
}

TEST_F(ModulesTest, LoadingRestoresTheErrorMode) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX has no error mode";
#else
  // SetErrorMode returns the mode it replaces. The last call in this test therefore does two jobs:
  // it puts the saved mode back and reveals which mode LoadModule left behind.
  const UINT saved = ::SetErrorMode(SEM_FAILCRITICALERRORS);
  SetLastError(0);
  EXPECT_EQ(LoadModule(u"tavnosuchmodule"), nullptr);
  EXPECT_EQ(GetLastError(), kErrModNotFound);
  EXPECT_EQ(::SetErrorMode(saved), static_cast<UINT>(SEM_FAILCRITICALERRORS));
#endif
}

TEST_F(ModulesTest, NullModuleMeansTheProgram) {
  char path[1024] = {};
  const uint32_t length = GetModuleFilePath(nullptr, path, sizeof path);
  ASSERT_GT(length, 0u);
  const std::string name = fs::path(path).filename().string();
  // Compares only the 14 characters of "platform_tests", so a suffix such as ".exe" does not
  // matter.
  EXPECT_EQ(name.substr(0, 14), "platform_tests") << path;
  EXPECT_NE(FindLoadedModule(nullptr), nullptr);
}

TEST_F(ModulesTest, ForgedModuleHandlesFailWithoutCrashing) {
#ifdef _WIN32
  GTEST_SKIP() << "the system's loader decides what a forged handle does";
#else
  int notAModule = 0;
  // The address of a local variable, which no load ever returned. Each call has to refuse it by an
  // error result and not treat it as a module.
  ModuleHandle forged = &notAModule;
  char path[64];
  SetLastError(0);
  EXPECT_EQ(GetSymbol(forged, "TavPlatTestAnswer"), nullptr);
  EXPECT_EQ(GetLastError(), kErrModNotFound);
  EXPECT_EQ(GetModuleFilePath(forged, path, sizeof path), 0u);
  EXPECT_EQ(GetLastError(), kErrModNotFound);
  EXPECT_FALSE(UnloadModule(forged));
  EXPECT_FALSE(UnloadModule(nullptr));
  EXPECT_EQ(GetSymbol(nullptr, "TavPlatTestAnswer"), nullptr);
#endif
}

}  // namespace
}  // namespace tavpcx::platform
