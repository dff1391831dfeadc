// The RAM-stream library: its IoFns table, handles, positions, growth,
// cutting, limits, removal while open, and the host calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tav/tavramn.h"

namespace tavpcx::host::test {
namespace {

using WName = std::basic_string<TavWChar>;

// TavWChar and char16_t may be distinct types, so the units are copied one by one. The copy stops
// at the first zero unit.
WName W(const char16_t* s) {
  WName out;
  for (; *s; ++s) out.push_back(static_cast<TavWChar>(*s));
  return out;
}

// The stream store outlives a single test, so it is cleared on both sides of each one. Handles
// made through Create and Open are noted in opened and closed by TearDown.
class RamStreams : public testing::Test {
 protected:
  void SetUp() override {
    RamStreamClear();
    io = RIOGetIOFuncsW();
    ASSERT_NE(io, nullptr);
  }
  void TearDown() override {
    // A test may have closed some of these itself. The second close then merely returns an error,
    // which is ignored, and it cannot hit another stream because numbers are not handed out again.
    for (int32_t h : opened) io->close(h);
    RamStreamClear();
  }

  int32_t Create(const WName& name, uint32_t flags = 0) {
    const int32_t h = io->create(name.c_str(), 0x50000, 0x54415656, 0, flags);
    // Only a positive result is a handle to close later; an error code goes back to the caller
    // unrecorded.
    if (h > 0) opened.push_back(h);
    return h;
  }
  // The default flags, 2, give both reading and writing.
  int32_t Open(const WName& name, uint32_t flags = 2) {
    const int32_t h = io->open(name.c_str(), 0x50000, 0x54415656, 0, flags);
    if (h > 0) opened.push_back(h);
    return h;
  }
  // Success is 0, not the number of bytes written, unlike read, which returns a count.
  int32_t Write(int32_t h, const std::string& bytes) {
    return io->write(h, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  // Returns just the bytes delivered, so a short read near the end gives a shorter string. The
  // handle's position moves on by that many.
  std::string Read(int32_t h, int32_t count) {
    std::string out(static_cast<size_t>(count), '#');
    const int32_t n = io->read(h, out.data(), count);
    EXPECT_GE(n, 0);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
  }
  // Asks for the size with no buffer first, then fetches that many bytes. It works by name, so it
  // moves no handle's position, and it cannot reach a stream whose name was removed.
  std::string Content(const WName& name) {
    const int32_t size = RamStreamGet(name.c_str(), nullptr, 0);
    EXPECT_GE(size, 0);
    std::string out(static_cast<size_t>(size < 0 ? 0 : size), '#');
    EXPECT_EQ(RamStreamGet(name.c_str(), out.data(), size), size);
    return out;
  }
  // Replaces the whole content. The return type has to be void, because ASSERT_EQ leaves the
  // function with a plain return.
  void Put(const WName& name, const std::string& bytes) {
    ASSERT_EQ(RamStreamPut(name.c_str(), bytes.data(), static_cast<int32_t>(bytes.size())), 0);
  }
  // A move of 0 from the current place (origin 1; 0 is the start, 2 the end) reports the position
  // without changing it.
  int32_t Position(int32_t h) { return io->seek(h, 0, 1); }

  const IoFns* io = nullptr;
  std::vector<int32_t> opened;
  const WName a = W(u"mem:a");
};

TEST_F(RamStreams, TableIsVersionFourWithEveryEntry) {
  EXPECT_EQ(io->version, TAV_IO_VERSION_WIDE);
  EXPECT_EQ(io->reserved, 0);
  EXPECT_NE(io->create, nullptr);
  EXPECT_NE(io->remove, nullptr);
  EXPECT_NE(io->open, nullptr);
  EXPECT_NE(io->close, nullptr);
  EXPECT_NE(io->write, nullptr);
  EXPECT_NE(io->read, nullptr);
  EXPECT_NE(io->seek, nullptr);
  for (void* slot : io->reservedSlots) EXPECT_EQ(slot, nullptr);
  // Each call must give the same table, so a caller may compare or keep the pointer.
  EXPECT_EQ(RIOGetIOFuncsW(), io);
}

TEST_F(RamStreams, WriteSeekReadRoundTrip) {
  const int32_t h = Create(a);
  ASSERT_GT(h, 0);
  EXPECT_EQ(Write(h, "hello"), 0);
  EXPECT_EQ(Position(h), 5);
  EXPECT_EQ(io->seek(h, 0, 0), 0);
  EXPECT_EQ(Read(h, 10), "hello");
  EXPECT_EQ(Read(h, 10), "");  // at the end
  // Size 5 less 2 gives 3. Reading "lo" leads back to 5, four back gives 1, and "el" ends at 3,
  // where the zero-byte read leaves it.
  EXPECT_EQ(io->seek(h, -2, 2), 3);
  EXPECT_EQ(Read(h, 10), "lo");
  EXPECT_EQ(io->seek(h, -4, 1), 1);
  EXPECT_EQ(Read(h, 2), "el");
  EXPECT_EQ(Read(h, 0), "");
  EXPECT_EQ(Position(h), 3);
  EXPECT_EQ(Content(a), "hello");
}

// Writing past the end fills the gap with zeros; a zero-byte write makes the
// stream end at the position, cutting or extending it (compaction relies on
// the cut).
TEST_F(RamStreams, GapsAndCuts) {
  const int32_t h = Create(a);
  ASSERT_EQ(Write(h, "ab"), 0);
  ASSERT_EQ(io->seek(h, 5, 0), 5);
  EXPECT_EQ(Read(h, 4), "");  // past the end reads nothing, and fills nothing
  EXPECT_EQ(Content(a), "ab");
  // The stream has 2 bytes and the position is 5, so bytes 2 to 4 become zeros and the size
  // becomes 6.
  ASSERT_EQ(Write(h, "z"), 0);
  EXPECT_EQ(Content(a), std::string("ab\0\0\0z", 6));

  // The handle stays on the same stream through the Put, so the cut at position 4 works on the new
  // digits.
  Put(a, "0123456789");
  ASSERT_EQ(io->seek(h, 4, 0), 4);
  ASSERT_EQ(io->write(h, nullptr, 0), 0);
  EXPECT_EQ(Content(a), "0123");
  EXPECT_EQ(Position(h), 4);
  // Now the position lies two past the end, and the same zero-byte write extends the stream
  // instead of cutting it.
  ASSERT_EQ(io->seek(h, 6, 0), 6);
  ASSERT_EQ(io->write(h, "", 0), 0);
  EXPECT_EQ(Content(a), std::string("0123\0\0", 6));
  ASSERT_EQ(io->seek(h, 0, 0), 0);
  ASSERT_EQ(io->write(h, nullptr, 0), 0);
  EXPECT_EQ(Content(a), "");
}

// Positions and sizes stay in 0..2^31-1: nothing wraps, and a refused seek or
// write changes nothing.
TEST_F(RamStreams, LimitsFailCleanly) {
  const int32_t h = Create(a);
  ASSERT_EQ(Write(h, "abcde"), 0);
  // Size and position are both 5, so -6 gives -1 from either origin. An unknown origin has its own
  // error code, different from that of a position out of range.
  const struct {
    int32_t offset, origin, result;
  } seeks[] = {
      {-1, 0, TAV_E_SEEK_FAILED}, {-6, 2, TAV_E_SEEK_FAILED},
      {-6, 1, TAV_E_SEEK_FAILED}, {INT32_MAX, 2, TAV_E_SEEK_FAILED},  // 5 + 2^31-1
      {0, 3, TAV_E_NO_ROOM},      {0, -1, TAV_E_NO_ROOM},
  };
  for (const auto& s : seeks) {
    SCOPED_TRACE(testing::Message() << s.offset << "," << s.origin);
    EXPECT_EQ(io->seek(h, s.offset, s.origin), s.result);
    EXPECT_EQ(Position(h), 5);
  }
  // Going far past the end is allowed and leaves the content as it is; only a write would have to
  // fill the gap.
  ASSERT_EQ(io->seek(h, INT32_MAX, 0), INT32_MAX);
  EXPECT_EQ(io->seek(h, 1, 1), TAV_E_SEEK_FAILED);
  EXPECT_EQ(Write(h, "x"), TAV_E_DISK_FULL);
  EXPECT_EQ(Read(h, 1), "");
  EXPECT_EQ(Position(h), INT32_MAX);
  // Two bytes from 2^31-2 would make the size 2^31, one too many. The write is refused whole: the
  // "x" that would fit is not stored, nor is the gap filled.
  ASSERT_EQ(io->seek(h, INT32_MAX - 1, 0), INT32_MAX - 1);
  EXPECT_EQ(Write(h, "xy"), TAV_E_DISK_FULL);
  EXPECT_EQ(Content(a), "abcde");

  char byte = 0;
  EXPECT_EQ(io->seek(h, 0, 0), 0);
  EXPECT_EQ(io->read(h, &byte, -1), TAV_E_NO_ROOM);
  EXPECT_EQ(io->write(h, &byte, -1), TAV_E_NO_ROOM);
  // A null buffer is accepted only with a count of 0. The position is 0 here, so treating this
  // call as a zero-byte write would empty the stream, which the content check below would show.
  EXPECT_EQ(io->write(h, nullptr, 3), TAV_E_NO_ROOM);
  EXPECT_EQ(io->read(h, nullptr, 3), TAV_E_NO_ROOM);
  EXPECT_EQ(Content(a), "abcde");
}

TEST_F(RamStreams, CreateEmptiesAnExistingStreamForEveryHandle) {
  Put(a, "old content");
  const int32_t reader = Open(a);
  ASSERT_GT(reader, 0);
  ASSERT_EQ(io->seek(reader, 4, 0), 4);
  // The refusal has to come before the emptying, so the old content must still be there
  // afterwards.
  EXPECT_EQ(Create(a, 0x8000), TAV_E_CANNOT_CREATE);  // refuses an existing name
  EXPECT_EQ(Content(a), "old content");
  const int32_t writer = Create(a);
  ASSERT_GT(writer, 0);
  EXPECT_EQ(Content(a), "");
  // The stream is emptied in place, not replaced, so the reader still refers to it. Its position
  // stays 4, now past the end, and after the next write it reads on from the fourth byte of "new
  // content", giving "con".
  EXPECT_EQ(Read(reader, 4), "");
  ASSERT_EQ(Write(writer, "new content"), 0);
  EXPECT_EQ(Read(reader, 3), "con");  // same stream, own position
  EXPECT_GT(Create(W(u"mem:fresh"), 0x8000), 0);
}

// Names are compared unit for unit, prefix and case included.
TEST_F(RamStreams, NamesAreExact) {
  Put(a, "A");
  Put(W(u"mem:\u00e9\u263a"), "B");
  EXPECT_EQ(Open(W(u"mem:A")), TAV_E_NOT_FOUND);
  EXPECT_EQ(Open(W(u"MEM:a")), TAV_E_NOT_FOUND);
  EXPECT_EQ(Open(W(u"mem:a ")), TAV_E_NOT_FOUND);
  EXPECT_EQ(Open(W(u"a")), TAV_E_NOT_FOUND);
  // A name that is merely the beginning of an existing one does not match either.
  EXPECT_EQ(Open(W(u"mem:\u00e9")), TAV_E_NOT_FOUND);
  const int32_t h = Open(W(u"mem:\u00e9\u263a"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(Read(h, 5), "B");
  EXPECT_EQ(io->remove(W(u"mem:A").c_str(), 0), TAV_E_NOT_FOUND);
  EXPECT_EQ(Content(a), "A");
  // Each call reports a null name with its own error code, not with the one for a name that is not
  // there.
  EXPECT_EQ(io->open(nullptr, 0, 0, 0, 2), TAV_E_CANNOT_OPEN);
  EXPECT_EQ(io->create(nullptr, 0, 0, 0, 0), TAV_E_CANNOT_CREATE);
  EXPECT_EQ(io->remove(nullptr, 0), TAV_E_CANNOT_DELETE);
}

TEST_F(RamStreams, StaleAndUnknownHandlesFail) {
  // Closing handle 0 counts as success, though other numbers that are not open are errors.
  EXPECT_EQ(io->close(0), 0);
  Put(a, "x");
  // Opened directly, not through Open, since the test closes this handle itself and TearDown need
  // not know it.
  const int32_t h = io->open(a.c_str(), 0, 0, 0, 2);
  ASSERT_GT(h, 0);
  ASSERT_EQ(io->close(h), 0);
  char byte;
  for (int32_t bad : {h, -1, INT32_MIN, 0x7FFF0000}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(io->read(bad, &byte, 1), TAV_E_INVALID_HANDLE);
    EXPECT_EQ(io->write(bad, &byte, 1), TAV_E_INVALID_HANDLE);
    EXPECT_EQ(io->seek(bad, 0, 0), TAV_E_INVALID_HANDLE);
    EXPECT_EQ(io->close(bad), TAV_E_INVALID_HANDLE);
  }
  // A closed handle's number is not handed out again.
  const int32_t next = Open(a);
  ASSERT_GT(next, 0);
  EXPECT_NE(next, h);
  // Checked again with a new handle open on the same stream, so that the old number cannot come to
  // life through it.
  EXPECT_EQ(io->read(h, &byte, 1), TAV_E_INVALID_HANDLE);
}

TEST_F(RamStreams, HandlesShareContentWithTheirOwnPositions) {
  Put(a, "0123456789");
  const int32_t one = Open(a), two = Open(a);
  ASSERT_GT(one, 0);
  ASSERT_GT(two, 0);
  ASSERT_NE(one, two);
  EXPECT_EQ(Read(one, 3), "012");
  EXPECT_EQ(Read(two, 2), "01");
  EXPECT_EQ(Read(one, 3), "345");
  ASSERT_EQ(Write(two, "XY"), 0);  // at two's position 2
  // Handle one stands at 6 after its two reads, and the write through two at 2 and 3 does not move
  // it. The overwrite does not lengthen the stream either: its end is still 10.
  EXPECT_EQ(Read(one, 2), "67");
  ASSERT_EQ(io->seek(one, 0, 0), 0);
  EXPECT_EQ(Read(one, 10), "01XY456789");
  ASSERT_EQ(io->close(two), 0);
  EXPECT_EQ(io->seek(one, 0, 2), 10);
}

// Like an unlinked file: the name goes at once, the stream when the last
// handle on it closes.
TEST_F(RamStreams, RemovedStreamLivesOnForOpenHandles) {
  Put(a, "kept");
  const int32_t h = Open(a);
  ASSERT_GT(h, 0);
  ASSERT_EQ(io->remove(a.c_str(), 0), 0);
  EXPECT_EQ(io->remove(a.c_str(), 0), TAV_E_NOT_FOUND);
  EXPECT_EQ(Open(a), TAV_E_NOT_FOUND);
  EXPECT_EQ(RamStreamGet(a.c_str(), nullptr, 0), TAV_E_NOT_FOUND);
  EXPECT_EQ(Read(h, 10), "kept");
  // The read stopped at 4, the end, so this appends to the nameless stream.
  ASSERT_EQ(Write(h, "!"), 0);
  // A new stream of that name is another stream.
  const int32_t fresh = Create(a);
  ASSERT_GT(fresh, 0);
  EXPECT_EQ(Content(a), "");
  ASSERT_EQ(io->seek(h, 0, 0), 0);
  EXPECT_EQ(Read(h, 10), "kept!");
}

TEST_F(RamStreams, OpenFlagsGiveAccess) {
  Put(a, "data");
  // The low two bits decide: 0 reads, 1 writes, 2 and 3 do both. Higher bits change nothing here:
  // 0x10030 ends in 0 and so only reads, 0x12 ends in 2 and does both.
  const struct {
    uint32_t flags;
    bool read, write;
  } cases[] = {{0, true, false}, {1, false, true},       {2, true, true},
               {3, true, true},  {0x10030, true, false}, {0x12, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    const int32_t h = Open(a, c.flags);
    ASSERT_GT(h, 0);
    char buffer[4];
    EXPECT_EQ(io->read(h, buffer, 4), c.read ? 4 : TAV_E_ACCESS_DENIED);
    // Seeking needs no particular access. It undoes the move of a successful read, so that "DATA"
    // overwrites the four bytes instead of following them.
    ASSERT_EQ(io->seek(h, 0, 0), 0);
    EXPECT_EQ(io->write(h, "DATA", 4), c.write ? 0 : TAV_E_ACCESS_DENIED);
    // After an allowed write the position is 4 and the cut takes nothing away. After a denied one
    // it is still 0, so a cut let through by mistake would show as size 0 below.
    EXPECT_EQ(io->write(h, nullptr, 0), c.write ? 0 : TAV_E_ACCESS_DENIED);
    EXPECT_EQ(Content(a).size(), 4u);
    // Puts the content back for the next case; handles of earlier cases stay open until TearDown.
    Put(a, "data");
  }
}

TEST_F(RamStreams, HostPutAndGet) {
  EXPECT_EQ(RamStreamGet(a.c_str(), nullptr, 0), TAV_E_NOT_FOUND);
  Put(a, "first");
  const int32_t h = Open(a);
  ASSERT_GT(h, 0);
  Put(a, "second!");  // open handles see the new content
  EXPECT_EQ(Read(h, 20), "second!");
  char small[4] = {'#', '#', '#', '#'};
  // Three bytes are copied and the fourth keeps its mark, yet the result is the full 7, so a
  // caller can tell that the buffer was too small.
  EXPECT_EQ(RamStreamGet(a.c_str(), small, 3), 7);  // the size, whatever was copied
  EXPECT_EQ(std::string(small, 4), "sec#");
  EXPECT_EQ(RamStreamGet(a.c_str(), small, -1), TAV_E_NO_ROOM);
  EXPECT_EQ(RamStreamPut(a.c_str(), "x", -1), TAV_E_NO_ROOM);
  EXPECT_EQ(RamStreamPut(a.c_str(), nullptr, 3), TAV_E_NO_ROOM);
  EXPECT_EQ(RamStreamPut(nullptr, "x", 1), TAV_E_NO_ROOM);
  EXPECT_EQ(RamStreamGet(nullptr, small, 1), TAV_E_NO_ROOM);
  EXPECT_EQ(Content(a), "second!");
  // A null buffer with size 0 stores an empty stream; the name remains and is found with size 0.
  ASSERT_EQ(RamStreamPut(a.c_str(), nullptr, 0), 0);
  EXPECT_EQ(Content(a), "");

  Put(W(u"mem:b"), "b");
  // Clearing takes the names away but leaves the open handle valid, as the last check shows.
  RamStreamClear();
  EXPECT_EQ(RamStreamGet(a.c_str(), nullptr, 0), TAV_E_NOT_FOUND);
  EXPECT_EQ(RamStreamGet(W(u"mem:b").c_str(), nullptr, 0), TAV_E_NOT_FOUND);
  EXPECT_EQ(io->seek(h, 0, 2), 0);  // still open on the emptied stream
}

// Hosts are multi-threaded: streams and handles from several threads at once.
TEST_F(RamStreams, ConcurrentStreams) {
  Put(W(u"mem:shared"), "shared");
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so the counters need no lock; they are read only after
  // the joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &wrong] {
      const WName own = W(u"mem:t") + static_cast<TavWChar>(u'0' + t);
      // The table is called directly because Create would push onto opened, a plain vector that
      // several threads must not change at once. For the same reason each thread closes its own
      // handles.
      const int32_t h = io->create(own.c_str(), 0, 0, 0, 0);
      std::string expected;
      for (int i = 0; i < 300; ++i) {
        const std::string chunk = std::to_string(t) + ":" + std::to_string(i) + ";";
        expected += chunk;
        if (io->write(h, chunk.data(), static_cast<int32_t>(chunk.size())) != 0) ++wrong[t];
        // A new handle starts at position 0, so each turn reads the whole shared text whatever the
        // other threads have read.
        const int32_t s = io->open(W(u"mem:shared").c_str(), 0, 0, 0, 0);
        char buffer[6];
        if (s <= 0 || io->read(s, buffer, 6) != 6 || std::memcmp(buffer, "shared", 6) != 0)
          ++wrong[t];
        if (io->close(s) != 0) ++wrong[t];
      }
      std::string back(expected.size(), '#');
      if (io->seek(h, 0, 0) != 0) ++wrong[t];
      // The chunks, such as "2:17;", name their thread and turn, so bytes lost or mixed in from
      // another stream make the comparison fail.
      if (io->read(h, back.data(), static_cast<int32_t>(back.size())) !=
              static_cast<int32_t>(back.size()) ||
          back != expected)
        ++wrong[t];
      if (io->close(h) != 0) ++wrong[t];
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

}  // namespace
}  // namespace tavpcx::host::test
