/*
 * Gives a test a tmpfs of limited size and can use up its space. SetUp makes a folder and mounts
 * on it, or skips the test; Fill may then be called from the test body, and TearDown undoes as
 * much as SetUp achieved, going by mounted_ and root_.
 */
#include "support/small_disk.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace tavpcx::test {

namespace fs = std::filesystem;

void SmallDiskTest::SetUp() {
#ifndef __linux__
  GTEST_SKIP() << "mounting a small file system is done on Linux only";
#else
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  char pattern[] = "/tmp/tav_small_disk_XXXXXX";
  if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no folder to mount on";
  root_ = pattern;
  const std::string options = "size=" + size_;
  if (mount("tmpfs", pattern, "tmpfs", 0, options.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    fs::remove(root_);
    // An empty root_ tells TearDown that the folder is already gone.
    root_.clear();
    GTEST_SKIP() << "the tmpfs mount is not allowed here: " << reason;
  }
  mounted_ = true;
#endif
}

void SmallDiskTest::TearDown() {
#ifdef __linux__
  // MNT_DETACH lets the unmount go ahead even if a file there is still open; the folder can be
  // removed only after it.
  if (mounted_) umount2(root_.c_str(), MNT_DETACH);
  if (!root_.empty()) fs::remove(root_);
#endif
}

void SmallDiskTest::Fill(size_t room) {
  const fs::path filler = root_ / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, '\0');
    // Flushing after each block makes a full disk show up here and end the loop.
    while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {
    }
  }
  const auto size = fs::file_size(filler);
  ASSERT_GT(size, room);
  // Cutting the file's end gives the space back.
  fs::resize_file(filler, size - room);
}

}  // namespace tavpcx::test
