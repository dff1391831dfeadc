// Replacing a document by a new one beside it, so that a crash at any moment
// leaves the old document or the new one: the new file is written under a
// temporary name in the same folder, flushed, given the old file's
// permissions and renamed over the old one; the folder is flushed after.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "new_file.h"
#include "platform/platform.h"

namespace tavpcx::doc::atomic {

// The file a commit replaces: path, or for a symbolic link the file it leads
// to (the link stays a link).
std::string Target(const std::string& path);

// A free temporary name beside path: ".<name>.tavpcx-<pid>-<random>.tmp" in
// path's folder, 64 random bits that no one can guess; the caller makes it
// exclusively (newfile), and takes another when that finds it taken.
// Leftovers of earlier commits to the same document whose process is gone
// are removed first; no other file is touched.
std::string TemporaryBeside(const std::string& path);

// Removes the leftovers of dead processes for path (as above).
void RemoveLeftovers(const std::string& path);

// Whether a live process has a copy of path under way (Windows; elsewhere
// false): there a commit gives its lock up just before its rename (nothing
// renames over an open file), and one who locks the old file then must wait
// for the new one. A copy counts while its maker holds it open.
bool CommitPending(const std::string& path);

// Makes temporary (complete and closed; made is this process's handle on
// it) the document at path: data on disk; owner, group, extended attributes
// (POSIX ACLs among them) and mode of path's file; a check that the name
// still stands for the file made; rename over path; folder flushed. Nothing
// is reopened by name. On failure throws Error naming document, with path
// untouched and temporary removed when it is still the file made. An
// attribute that cannot be given to the copy fails the commit rather than
// leave the document more open than it was.
// On Windows the rename is tried with the document's lock still held (Wine
// and POSIX-style renames allow it); when Windows refuses to rename over an
// open file, letGo gives the lock up and the rename is tried again.
void Install(const std::string& temporary, newfile::MadeFile& made, const std::string& path,
             const std::string& document, const std::function<void()>& letGo);

// Starts the disk writes of a file while more of it is being written, so
// that the flush before the rename finds little left to wait for, and lets
// the system forget the cached bytes of the document the file replaces once
// they are copied, so that freeing them does not wait for the rename. Both
// run on a thread of their own while the copy goes on (Linux; elsewhere it
// does nothing).
class Writeback {
 public:
  // source: the document being copied (may be invalid).
  Writeback(const newfile::MadeFile& made, platform::FileHandle source);
  ~Writeback();
  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;
  // After `bytes` more were written to the file, and the document's bytes
  // before readTo were copied (0 when unknown).
  void Wrote(int64_t bytes, int64_t readTo);

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
  int64_t pending_ = 0;
  int64_t readTo_ = 0;
};

// Removes temporary when the name still stands for the file made (never a
// file someone put in its place), ignoring failures.
void Discard(const std::string& temporary, const newfile::MadeFile& made) noexcept;

}  // namespace tavpcx::doc::atomic
