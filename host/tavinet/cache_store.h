// The on-disk cache: a folder private to the user, one entry per resource
// named by the SHA-256 of its URL, written as a part file that becomes the
// entry by rename once its transfer is complete.
//
// An entry is the document's bytes followed by what is known of it (its URL,
// length, validators and freshness, as "key value" lines) and a trailer of
// 24 bytes: "tavinet1" and the length of those lines in 16 hex digits. The
// entry's modification time is when the server last vouched for it, its
// access time when it was last used.
#pragma once

#include <cstdint>
#include <string>

#include "inet_internal.h"

namespace tavpcx::host::inet {

// The cache folder, open; every name in it is reached through fd, so that
// the folder checked is the folder used.
struct CacheDir {
  int fd = -1;
  std::string path;
  CacheDir() = default;
  CacheDir(const CacheDir&) = delete;
  CacheDir& operator=(const CacheDir&) = delete;
  ~CacheDir();
};

enum class CacheState {
  kUsable,  // dir is open and trusted
  kNone,    // no caching: switched off, not trusted (warned), or absent
  kFailed   // the folder cannot be made or written (failure recorded)
};
// Opens (with create, makes) the cache folder of the settings and checks
// that it belongs to the user and that nobody else can write it.
CacheState OpenCacheDir(const Settings& settings, bool create, CacheDir* dir);

struct EntryInfo {
  std::string etag;          // empty: none
  std::string lastModified;  // empty: none
  int64_t maxAge = -1;       // seconds fresh after it was checked; -1: none
  bool noCache = false;      // to be checked with the server before each use
  int64_t checked = 0;       // when the server last vouched for it (Unix time)
};

// The entry of cacheUrl when it is there, whole, and the user's own (one
// that is not is warned about and left unread); false otherwise.
bool ReadEntry(const CacheDir& dir, const std::string& cacheUrl, Copy* copy, EntryInfo* info);
bool IsFresh(const EntryInfo& info);
// The entry was used now / the server vouched for it now.
void MarkUsed(int fd);
void MarkChecked(int fd);

// Where a download is written: a part file in the cache folder, named
// ".part-<pid>-<random>" and locked while its process lives, or a private
// temporary file without a name.
struct PartFile {
  int fd = -1;
  std::string name;  // in the cache folder; empty once it has none
};
bool BeginPart(const CacheDir& dir, PartFile* part);
bool BeginPrivate(PartFile* part);
// Takes the name away; what was written stays readable through fd.
void Unname(const CacheDir& dir, PartFile* part);
// Closes and removes the part.
void Abandon(const CacheDir& dir, PartFile* part);
// Appends what is known of the document to its body and renames the part
// into the entry of cacheUrl; false when that fails (the part then left).
bool Commit(const CacheDir& dir, PartFile* part, const std::string& cacheUrl, uint64_t length,
            const EntryInfo& info);
// Removes the entry of cacheUrl.
void RemoveEntry(const CacheDir& dir, const std::string& cacheUrl);
// Removes the part files of processes that have ended and, with trim, the
// entries used least recently until entries and part files together hold
// no more than cacheMaxBytes (never the entry of keepUrl). Only names that
// the cache makes are touched, and no link is followed.
void Tidy(const CacheDir& dir, const std::string& keepUrl, uint64_t cacheMaxBytes, bool trim);

}  // namespace tavpcx::host::inet
