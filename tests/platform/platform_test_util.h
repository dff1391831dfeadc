// Helpers of the platform layer's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavpcx::test {

// The path as the wide string that the platform layer takes.
std::u16string WidePath(const std::filesystem::path& path);

// Bytes of a file; empty when it cannot be read.
std::vector<uint8_t> FileBytes(const std::filesystem::path& path);

// The folder of the running test program.
std::filesystem::path ProgramFolder();

// The test module's file as built beside the test program.
std::filesystem::path TestModulePath();

// A module file at `path` whose version information is `block`: on Windows a
// copy of the test module with the block as its version resource, elsewhere
// an ELF file with the block in its ".tavversion" section. False when the
// file cannot be made.
bool WriteModuleWithVersionBlock(const std::filesystem::path& path,
                                 const std::vector<uint8_t>& block);

// True under Wine when it lets write access through to a read-only file,
// as it does when run as root; false elsewhere.
bool WineIgnoresReadOnly(const std::filesystem::path& path);

// True when the program runs under Wine.
bool RunningOnWine();

// ELF files for the section reader, in every shape that matters to it.
struct ElfSection {
  std::string name;
  std::vector<uint8_t> contents;
  uint32_t type = 1;  // SHT_PROGBITS; 8 is SHT_NOBITS
};
struct ElfOptions {
  bool is64 = true;
  bool bigEndian = false;
  // Put the section counts in section 0, as files with many sections do.
  bool extendedCounts = false;
};
std::vector<uint8_t> MakeElf(const std::vector<ElfSection>& sections,
                             const ElfOptions& options = {});

}  // namespace tavpcx::test
