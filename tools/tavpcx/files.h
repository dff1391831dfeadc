// Files as the tool writes them: every output goes to a temporary file beside
// its final one and is renamed into place only when the whole command has
// succeeded, so that a failure leaves no half-written file behind.
//
// A temporary is named ".<name>.tavpcx-<pid>-<random>.tmp", made exclusively
// (never through a symbolic link, never an existing file) with mode 0600, and
// gets the mode of a normal new file only when it is renamed, after checking
// that the name still leads to the file made. SIGINT, SIGTERM and SIGHUP
// remove every temporary of the process and end it with 128 + the signal;
// leftovers of a process that is gone (a kill, a crash) are removed by the
// next tavpcx writing into the folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace tavpcx::tool {

// Takes over SIGINT, SIGTERM and SIGHUP (the console's Ctrl events on
// Windows). Called first in main, before any thread starts.
void InstallSignalHandling();

// While one lives, those signals wait: the document is being made whole (an
// in-place compaction, a commit, the renames of the outputs). When the last
// one ends, a signal that came meanwhile ends the process as it would have.
class DeferSignals {
 public:
  DeferSignals();
  ~DeferSignals();
  DeferSignals(const DeferSignals&) = delete;
  DeferSignals& operator=(const DeferSignals&) = delete;
};

// Identity of a file: device and inode (volume and file index on Windows).
struct FileId {
  uint64_t device = 0, inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};
// The file a name leads to (following links); false when there is none.
bool IdentityOf(const std::string& path, FileId& id);

// Throws std::runtime_error when an output would replace one of the inputs,
// however it is named (symbolic or hard link). "-" and URLs are never files.
void RefuseOutputsAmongInputs(const std::vector<std::string>& outputs,
                              const std::vector<std::string>& inputs);

// Removes leftovers of processes that are gone in folder ("" for the current
// one): names of the form above, regular files of this user only.
void RemoveLeftovers(const std::string& folder);

// Outputs may be made and written on many threads at once; the commit and
// the destructor run once the others are done.
class PendingOutputs {
 public:
  PendingOutputs() = default;
  PendingOutputs(const PendingOutputs&) = delete;
  PendingOutputs& operator=(const PendingOutputs&) = delete;
  // Removes every output not yet committed.
  ~PendingOutputs();

  // For a writer that makes the file itself, exclusively (never through a
  // link, never an existing file): a free temporary name for final. Adopt
  // takes the file it made as the output; Drop gives the name up when the
  // writer could not make it. Two outputs of one name are refused
  // (std::runtime_error), here and below.
  std::string NameFor(const std::string& final);
  // Throws std::runtime_error unless the name leads to a regular file of
  // this user made owner-only, as an exclusive create makes it.
  void Adopt(const std::string& final);
  void Drop(const std::string& final) noexcept;
  // Writes bytes as the output of final; many threads may write theirs at
  // once.
  void Write(const std::string& final, std::span<const uint8_t> bytes);
  // A stream on the new temporary of final, for the caller to write and
  // close.
  std::FILE* OpenStream(const std::string& final);
  // Renames every output into place.
  void CommitAll();

 private:
  struct Output {
    std::string temporary, final;
    bool made = false;  // the file exists and is this process's
    int fd = -1;        // while it is made and written (POSIX), until the commit (Windows)
    FileId id;
  };
  Output& Find(const std::string& final);
  Output& Name(const std::string& final);
  void Forget(Output& o);
  // A new output, its file made and open.
  Output& Make(const std::string& final);
  std::mutex mutex_;
  std::list<Output> outputs_;  // in the order made; entries never move
  std::unordered_set<std::string> finals_;
};

// The bytes of a file, or of standard input for "-". Throws
// std::runtime_error naming the file.
std::vector<uint8_t> ReadWholeFile(const std::string& path);
void WriteStandardOutput(std::span<const uint8_t> bytes);
// Copies the file at path (UTF-8) to standard output, a piece at a time.
// Throws std::runtime_error.
void CopyToStandardOutput(const std::string& path);

// A private temporary file, open for reading and writing: owner-only, under a
// name nobody can guess and gone when closed, also when the process is killed
// (POSIX: std::tmpfile, unnamed where the system allows; Windows: made
// exclusively in the user's temporary folder and deleted by the system on
// closing, where the C library's tmpfile would use the root of the drive).
// nullptr when the system gives none (errno says why).
std::FILE* PrivateTempFile();

// Standard output's bytes while they are written, when there may be more than
// memory should hold: a private temporary file (PrivateTempFile), copied
// out only once the command has succeeded, so that a failure writes nothing.
class StandardOutputFile {
 public:
  StandardOutputFile();  // throws std::runtime_error
  ~StandardOutputFile();
  StandardOutputFile(const StandardOutputFile&) = delete;
  StandardOutputFile& operator=(const StandardOutputFile&) = delete;
  // A stream of its own on the file, for a writer that closes it.
  std::FILE* Stream();
  // Copies what was written to standard output. Throws std::runtime_error.
  void CopyOut();

 private:
  std::FILE* file_;
};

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
