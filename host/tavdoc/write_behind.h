// A stream whose writes wait in memory and reach the file a few large writes
// at a time: for the copy a commit writes, where the driver writes every
// page's header twice and the directory at each page's start and end, with
// seeks between. The driver's calls stay as they are; the system sees the
// pages in blocks of megabytes and the directory once. Reads, cuts and seeks
// the buffer cannot answer write what waits first, so the stream always
// reads and measures as the driver wrote it.
#pragma once

#include <tav/tavpcxn.h>

#include <cstdint>
#include <memory>

#include "driver_link.h"

namespace tavpcx::doc::behind {

class Stream;

// Gives doc (before its open) a table over the one it has, whose create
// makes a stream whose writes wait (see TakeStream).
void KeepWritesBehind(const link::Driver& driver, PcxDoc* doc);

// The stream made by the latest create through that table on this thread,
// null when none was made since the last take.
std::shared_ptr<Stream> TakeStream();

// Writes all that waits; 0 or the code of the write that failed. A failed
// write fails every later write of the stream with its code.
int32_t Flush(Stream& stream);

// The code of a write of what waited that failed at the stream's close
// (which the driver does not report), else 0.
int32_t Failure(const Stream& stream);

}  // namespace tavpcx::doc::behind
