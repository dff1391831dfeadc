// A real file system that fills up, for tests of a full disk: a small tmpfs
// of the test's own, mounted when the test runs as root on Linux and mounting
// is allowed; otherwise the test is skipped with the reason.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace tavpcx::test {

class SmallDiskTest : public ::testing::Test {
 protected:
  // size: as tmpfs takes it ("256k", "1m").
  explicit SmallDiskTest(std::string size) : size_(std::move(size)) {}
  void SetUp() override;
  void TearDown() override;
  // Fills what the disk has left but `room` bytes (a file named "filler").
  void Fill(size_t room);

  std::filesystem::path root_;

 private:
  const std::string size_;
  bool mounted_ = false;
};

}  // namespace tavpcx::test
