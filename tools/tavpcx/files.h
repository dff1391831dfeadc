// Files as the tool writes them: every output goes to a name beside its
// final one and is renamed into place only when the whole command has
// succeeded, so that a failure leaves no half-written file behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavpcx::tool {

class PendingOutputs {
 public:
  PendingOutputs() = default;
  PendingOutputs(const PendingOutputs&) = delete;
  PendingOutputs& operator=(const PendingOutputs&) = delete;
  // Removes every output not yet committed.
  ~PendingOutputs();

  // The name to write the output of `final` to. Two outputs of one name are
  // refused (std::runtime_error).
  std::string Reserve(const std::string& final);
  // Writes bytes as the output of final.
  void Write(const std::string& final, std::span<const uint8_t> bytes);
  // Renames every output into place.
  void CommitAll();

 private:
  std::vector<std::pair<std::string, std::string>> outputs_;  // temporary, final
};

// The bytes of a file, or of standard input for "-". Throws
// std::runtime_error naming the file.
std::vector<uint8_t> ReadWholeFile(const std::string& path);
void WriteStandardOutput(std::span<const uint8_t> bytes);
// Replaces target by source.
void RenameOver(const std::string& source, const std::string& target);
// The file name without folder and extension ("page" for "-").
std::string Stem(const std::string& path);
// The extension in lower case, without the dot.
std::string Extension(const std::string& path);

// A line on standard error that counts the work done; only when standard
// error is a terminal, and never with --quiet.
class Progress {
 public:
  Progress(const char* what, size_t total, bool quiet);
  ~Progress();
  void Step();

 private:
  const char* what_;
  size_t total_, done_ = 0;
  bool on_;
};

}  // namespace tavpcx::tool
