// A per-test temporary folder that cleans up after itself, and whole-file
// reads and writes of byte vectors.
//
//   TempDir dir;                                     // fresh, empty folder
//   auto path = dir.Write("two.dcx", dcx.Bytes());   // create a file in it
//   ... open path with the driver ...
//   EXPECT_EQ(ReadFileBytes(path), expected);
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tavpcx::test {

class TempDir {
 public:
  // A new empty folder under the system's temporary folder, named after the
  // running test so that a leftover one is easy to place.
  TempDir();
  // Removes the folder and everything in it; errors are ignored.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return root_; }
  // Path of a file in the folder; the file is not created.
  std::filesystem::path File(std::string_view name) const;
  // Writes bytes to a file in the folder and returns its path.
  std::filesystem::path Write(std::string_view name, const std::vector<uint8_t>& bytes) const;

 private:
  std::filesystem::path root_;
};

// Both throw std::runtime_error naming the path when the file cannot be
// written or read.
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);

}  // namespace tavpcx::test
