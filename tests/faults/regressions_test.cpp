// Faults found by the fault runs, each kept as the case that showed it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults/fault_scenarios.h"
#include "platform/platform.h"
#include "support/pcx_builder.h"

namespace tavpcx::faults {
namespace {

using test::IoCall;
using test::RecordingIo;

uint32_t Le32At(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}

// The directory of a DCX stream up to its first 0 entry: what a reader lists.
std::vector<uint32_t> Listed(const Bytes& file) {
  std::vector<uint32_t> out;
  for (size_t at = 4; at + 4 <= 4100; at += 4) {
    const uint32_t v = Le32At(file, at);
    if (v == 0) break;
    out.push_back(v);
  }
  return out;
}

// An open that failed for another reason than a missing stream went on to
// create the stream, with the default stream flags, and so replaced the
// existing document with an empty one, which the close then removed.
TEST(OpenFailure, KeepsTheExistingDocumentWhateverTheCode) {
  const World world = DcxWorld();
  const Bytes original = DcxBytes(world);
  for (const int32_t code : {TAV_E_DISK_FULL, TAV_E_READ_FAILED, TAV_E_ACCESS_DENIED,
                             TAV_E_RESOURCES, TAV_E_LOCK_VIOLATION, TAV_E_INVALID_HANDLE}) {
    SCOPED_TRACE(code);
    RecordingIo io;
    io.SetFile(world.stream, original);
    {
      Host host(io, world, TAV_KIND_DCX);
      io.FailNth(IoCall::Open, 1, code);
      host.Open();
      EXPECT_EQ(host.status(), code);
      EXPECT_EQ(TavPcxError(host.doc()), code);
      EXPECT_EQ(TavPcxDocPageCount(host.doc()), 0);
    }
    EXPECT_EQ(io.Count(IoCall::Create), 0u) << io.Trace();
    EXPECT_EQ(io.Count(IoCall::Remove), 0u) << io.Trace();
    EXPECT_EQ(io.File(world.stream), original);
  }
}

// The first allocation of an open is the stream name's buffer: without it
// the open failed with no memory, and the create that followed replaced the
// document.
TEST(OpenFailure, NoMemoryForTheNameKeepsTheExistingDocument) {
  const World world = DcxWorld();
  const Bytes original = DcxBytes(world);
  RecordingIo io;
  io.SetFile(world.stream, original);
  {
    Host host(io, world, TAV_KIND_DCX);
    platform::SetAllocFailure(1);
    host.Open();
    platform::SetAllocFailure(0);
    EXPECT_EQ(host.status(), TAV_E_NO_MEMORY);
  }
  EXPECT_EQ(io.Count(IoCall::Create), 0u) << io.Trace();
  EXPECT_EQ(io.File(world.stream), original);
}

// What still creates: a stream that is missing, and the flags that ask for
// an existing stream to be replaced.
TEST(OpenFailure, MissingStreamsAreStillCreated) {
  struct Case {
    const char* what;
    bool exists;
    int32_t openCode;  // 0: the open is not failed
    int32_t flags;
  };
  const Case cases[] = {
      {"missing, as the double says it", false, 0, TAV_SF_CREATE | 2},
      {"missing, not found", false, TAV_E_NOT_FOUND, TAV_SF_CREATE | 2},
      {"missing, cannot open", false, TAV_E_CANNOT_OPEN, TAV_SF_CREATE | 2},
      {"existing, replaced on request", true, 0, TAV_SF_CREATE | TAV_SF_NO_OPEN | 2},
  };
  const World world = CreateWorld();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingIo io;
    if (c.exists) io.SetFile(world.stream, Bytes{1, 2, 3});
    Host host(io, world, TAV_KIND_PCX);
    ASSERT_EQ(TagSetLong(TagListFind(TavPcxDocTags(host.doc()), TAV_TAG_STREAM_FLAGS), c.flags), 0);
    if (c.openCode != 0) io.FailNth(IoCall::Open, 1, c.openCode);
    host.Open();
    EXPECT_EQ(host.status(), 0) << io.Trace();
    EXPECT_EQ(io.Count(IoCall::Create), 1u);
    EXPECT_TRUE(io.HasFile(world.stream));
    EXPECT_TRUE(io.File(world.stream).empty());
  }
}

// A page inserted in the middle had a 0 in its directory slot from its
// first header to its close, and a reader takes a 0 for the end of the
// list: every page behind the slot was gone from the stream's directory
// while the page was written, and for good when the stream failed then.
TEST(InsertedPage, LeavesThePagesBehindItListedWhileItIsWritten) {
  const World world = DcxWorld();
  const Bytes original = DcxBytes(world);
  const std::vector<uint32_t> before = Listed(original);
  ASSERT_EQ(before.size(), 3u);
  RecordingIo io;
  io.SetFile(world.stream, original);
  Host host(io, world, TAV_KIND_DCX);
  host.Open();
  ASSERT_TRUE(host.ok());
  PcxPage* page = nullptr;
  ASSERT_EQ(TavPcxPageOpen(host.doc(), &page, 2, TAV_PAGE_INSERT), 0);
  const NewPage& n = world.written[0];
  TagSetLong(TagListFind(TavPcxPageTags(page), TAV_TAG_IMAGE_WIDTH), n.width);
  TagSetLong(TagListFind(TavPcxPageTags(page), TAV_TAG_IMAGE_LENGTH), n.height);
  ASSERT_EQ(TavPcxPageWrite(page, n.data.data(), int32_t(n.data.size())), int32_t(n.data.size()));

  // Written, not yet closed: the old pages are listed, the new one not yet.
  EXPECT_EQ(Listed(io.File(world.stream)), before);
  EXPECT_EQ(Outcome(io, world), "A B C+") << "the new page's bytes stand behind C until its close";

  ASSERT_EQ(TavPcxPageClose(page), 0);
  const std::vector<uint32_t> after = Listed(io.File(world.stream));
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], uint32_t(original.size())) << "appended at the stream's end";
  EXPECT_EQ(after[2], before[1]);
  EXPECT_EQ(after[3], before[2]);
  EXPECT_EQ(Outcome(io, world), "A N B C");
}

// The compaction moves C down over B's place, a gap shorter than C, so that
// C's first chunk is written over C's own first bytes. A move that failed
// after that chunk left C whole nowhere: its entry still pointed at its old
// place, whose header had been written over. Now the copied part goes back.
// A write that comes short, as on a full disk, stores the first bytes of its
// chunk over C's old place too: that chunk goes back from the move buffer.
TEST(CompactionFailure, LeavesAPageMovedOverItselfWholeWhereItWas) {
  struct Case {
    const char* what;
    IoCall call;
    int nth;         // counted from the start of the document's close
    int32_t stored;  // a write that comes short stores this many bytes; -1: none
  };
  const Case cases[] = {
      {"C's first write", IoCall::Write, 1, -1},
      {"C's second write", IoCall::Write, 2, -1},
      {"C's third read", IoCall::Read, 3, -1},
      {"C's fourth write", IoCall::Write, 4, -1},
      {"C's first write comes short", IoCall::Write, 1, 700},
      {"C's second write comes short", IoCall::Write, 2, 5},
  };
  const World world = DcxWorld();
  ASSERT_GT(world.stored[2].image.size(), 3u * 1024);
  ASSERT_LT(world.stored[1].image.size(), 1024u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingIo io;
    io.SetFile(world.stream, DcxBytes(world));
    {
      Host host(io, world, TAV_KIND_DCX);
      host.Open();
      host.Delete(2, 2);
      host.Write(3, TAV_PAGE_INSERT, world.written[0]);
      ASSERT_TRUE(host.ok());
      if (c.stored < 0) {
        io.FailNth(c.call, c.nth, TAV_E_DISK_FULL);
      } else {
        io.ShortWrite(c.nth, c.stored, TAV_E_DISK_FULL);
      }
      host.Close();
    }
    // C and N keep their places; B's bytes stay behind A, the gap that the
    // compaction did not close.
    EXPECT_EQ(Outcome(io, world), "A+ C N") << io.Trace();
  }
}

}  // namespace
}  // namespace tavpcx::faults
