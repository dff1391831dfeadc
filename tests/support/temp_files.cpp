/*
 * Provides a scratch folder tied to an object's lifetime, and whole-file reads and writes that
 * report failure by throwing. The TempDir constructor claims a new folder under a name built from
 * the running test, Write places files in it through WriteFileBytes, and the destructor deletes
 * the tree.
 */
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace tavpcx::test {
namespace {

std::string CurrentTestName() {
  // There is no test info outside a running test, hence the fallback name.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "tavpcx";
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    // Parameterised test names contain '/', which would otherwise split the folder name into
    // several path levels.
    if (!plain) c = '_';
  }
  return name.substr(0, 80);
}

}  // namespace

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  const std::string stem = "tavpcx-" + CurrentTestName() + "-";
  std::random_device entropy;
  std::mt19937 rng(entropy());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / (stem + std::to_string(rng() % 100000000u));
    std::error_code ec;
    // Returns false without an error if the folder already exists, so a name in use leads to
    // another random number instead of a shared folder.
    if (std::filesystem::create_directory(candidate, ec)) {
      root_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder under " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which matters in a destructor.
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempDir::File(std::string_view name) const {
  return root_ / std::string(name);
}

std::filesystem::path TempDir::Write(std::string_view name,
                                     const std::vector<uint8_t>& bytes) const {
  std::filesystem::path path = File(name);
  WriteFileBytes(path, bytes);
  return path;
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing before the check flushes buffered bytes, so a write that fails only at that point is
  // still noticed.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

}  // namespace tavpcx::test
