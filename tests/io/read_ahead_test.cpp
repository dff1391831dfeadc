// Plain files read ahead inside a driver call (io::StreamBatch), on real
// files: every call gives what it gives without the buffer, writes reach the
// file at once, and the file is left where the stream stands.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "io/stream_batch.h"
#include "io/stream_rec.h"
#include "support/temp_files.h"
#include "tests/io/io_test_util.h"

namespace tavpcx::test {
namespace {

using namespace tavpcx::io;

// Bytes of a file as another reader of it sees them at this moment.
std::vector<uint8_t> OnDisk(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Op {
  enum Kind { Read, Write, Seek } kind;
  int32_t a;  // read, write: count; seek: offset
  int32_t origin = 0;
};

// The results of the calls, and the bytes each read delivered.
struct Outcome {
  std::vector<int32_t> results;
  std::vector<std::vector<uint8_t>> reads;
  std::vector<uint8_t> file;
  int32_t positionAfter = 0;  // the file's position when the batch is over
  bool operator==(const Outcome&) const = default;
};

Outcome RunCalls(const std::filesystem::path& path, const std::vector<Op>& ops, bool batched) {
  WriteFileBytes(path, Counting(200000));
  Outcome out;
  OpenStream s(FileOpen(Wide(path).c_str(), 0, 0, 0, 2));
  EXPECT_GT(s.get(), 0);
  {
    std::optional<StreamBatch> batch;
    if (batched) batch.emplace();
    uint8_t fill = 0x40;
    for (const Op& op : ops) {
      if (op.kind == Op::Read) {
        std::vector<uint8_t> bytes(size_t(op.a), 0xEE);
        const int32_t got = FileRead(s.get(), bytes.data(), op.a);
        out.results.push_back(got);
        bytes.resize(got > 0 ? size_t(got) : 0);
        out.reads.push_back(bytes);
      } else if (op.kind == Op::Write) {
        const std::vector<uint8_t> bytes(size_t(op.a), fill++);
        out.results.push_back(FileWrite(s.get(), bytes.data(), op.a));
      } else {
        out.results.push_back(FileSeek(s.get(), op.a, op.origin));
      }
    }
  }
  // Outside the batch every call goes straight to the file, from where the
  // stream stood.
  out.positionAfter = FileSeek(s.get(), 0, 1);
  uint8_t next[3] = {};
  out.results.push_back(FileRead(s.get(), next, 3));
  out.reads.emplace_back(next, next + 3);
  EXPECT_EQ(s.Close(), 0);
  out.file = ReadFileBytes(path);
  return out;
}

TEST(ReadAhead, EveryCallGivesWhatItGivesWithoutTheBuffer) {
  struct Case {
    const char* what;
    std::vector<Op> ops;
  };
  const Case cases[] = {
      {"small reads across the buffer's edge",
       {{Op::Read, 4}, {Op::Read, 4}, {Op::Seek, 65530}, {Op::Read, 12}, {Op::Read, 128}}},
      {"a large read from inside the buffer, then the end of the file",
       {{Op::Read, 4},
        {Op::Read, 100},
        {Op::Read, 150000},
        {Op::Read, 60000},
        {Op::Read, 10},
        {Op::Seek, 0, 1}}},
      {"seeks of every origin, refused ones included",
       {{Op::Read, 4},
        {Op::Read, 4},
        {Op::Seek, -10, 2},
        {Op::Read, 20},
        {Op::Seek, -300, 1},
        {Op::Read, 8},
        {Op::Seek, -1, 0},
        {Op::Seek, 0, 3},
        {Op::Seek, -5000000, 1},
        {Op::Seek, 0, 1},
        {Op::Read, 8}}},
      {"writes over bytes the buffer holds are read back",
       {{Op::Read, 4},
        {Op::Read, 4},
        {Op::Seek, 100},
        {Op::Write, 50},
        {Op::Seek, 90},
        {Op::Read, 80},
        {Op::Read, 8}}},
      {"a seek past the end, then a write; the gap reads as zeros",
       {{Op::Read, 4},
        {Op::Read, 4},
        {Op::Seek, 200100},
        {Op::Write, 7},
        {Op::Seek, 0, 2},
        {Op::Seek, 199990},
        {Op::Read, 200},
        {Op::Read, 4}}},
      {"a cut inside the buffer, then reads up to the new end",
       {{Op::Read, 4},
        {Op::Read, 4},
        {Op::Seek, 1000},
        {Op::Write, 0},
        {Op::Seek, 990},
        {Op::Read, 100},
        {Op::Seek, 0, 2}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome plain = RunCalls(dir.File("plain.bin"), c.ops, false);
    const Outcome batched = RunCalls(dir.File("batched.bin"), c.ops, true);
    EXPECT_EQ(batched.results, plain.results);
    EXPECT_TRUE(batched.reads == plain.reads);
    EXPECT_EQ(batched.positionAfter, plain.positionAfter);
    EXPECT_TRUE(batched.file == plain.file);
  }
  // The same calls without the buffer, spelt out for one case: the gap
  // behind a write past the end reads as zeros, and the end is the write's.
  const Outcome gap = RunCalls(dir.File("gap.bin"), cases[4].ops, true);
  EXPECT_EQ(gap.results[4], 200107);
  ASSERT_EQ(gap.reads[2].size(), 117u);
  EXPECT_EQ(gap.reads[2][9], Counting(200000)[199999]);
  EXPECT_EQ(gap.reads[2][10], 0);
  EXPECT_EQ(gap.reads[2][110], 0x40);
  EXPECT_EQ(gap.results[7], 0);  // the end of the file
  EXPECT_EQ(LiveStreamCount(), 0);
}

TEST(ReadAhead, WritesReachTheFileAtOnceAndOtherHandlesSeeThem) {
  TempDir dir;
  const auto path = dir.Write("two.bin", Counting(100000));
  OpenStream a(FileOpen(Wide(path).c_str(), 0, 0, 0, 0));
  OpenStream b(FileOpen(Wide(path).c_str(), 0, 0, 0, 2));
  ASSERT_GT(a.get(), 0);
  ASSERT_GT(b.get(), 0);
  const StreamBatch batch;
  uint8_t bytes[8] = {};
  // a reads ahead: the bytes from 0 on are in its buffer.
  ASSERT_EQ(FileRead(a.get(), bytes, 4), 4);
  ASSERT_EQ(FileRead(a.get(), bytes, 4), 4);
  // b writes over some of them; the file has them at once.
  ASSERT_EQ(FileSeek(b.get(), 20, 0), 20);
  ASSERT_EQ(FileWrite(b.get(), "NEWBYTES", 8), 0);
  const std::vector<uint8_t> disk = OnDisk(path);
  EXPECT_EQ(std::string(disk.begin() + 20, disk.begin() + 28), "NEWBYTES");
  // and a reads what b wrote, not what it had read ahead.
  ASSERT_EQ(FileSeek(a.get(), 18, 0), 18);
  ASSERT_EQ(FileRead(a.get(), bytes, 8), 8);
  const std::vector<uint8_t> original = Counting(100000);
  EXPECT_EQ(bytes[0], original[18]);
  EXPECT_EQ(bytes[1], original[19]);
  EXPECT_EQ(std::string(bytes + 2, bytes + 8), "NEWBYT");
}

TEST(ReadAhead, AFailingReadGivesItsCodeAndKeepsThePosition) {
  // A stream wanted for writing only reads nothing once its first write has
  // reopened it for writing.
  TempDir dir;
  const auto path = dir.Write("w.bin", Counting(5000));
  int32_t codes[2] = {};
  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "in a batch" : "without");
    OpenStream s(FileOpen(Wide(path).c_str(), 0, 0, 0, 1));
    ASSERT_GT(s.get(), 0);
    std::optional<StreamBatch> batch;
    if (batched) batch.emplace();
    ASSERT_EQ(FileSeek(s.get(), 100, 0), 100);
    ASSERT_EQ(FileWrite(s.get(), "x", 1), 0);
    uint8_t bytes[16] = {};
    // The second read of a call would be read ahead.
    const int32_t first = FileRead(s.get(), bytes, 16);
    EXPECT_EQ(FileRead(s.get(), bytes, 16), first);
    EXPECT_LT(first, 0);
    EXPECT_EQ(FileSeek(s.get(), 0, 1), 101);
    codes[batched] = first;
  }
  EXPECT_EQ(codes[1], codes[0]);
}

}  // namespace
}  // namespace tavpcx::test
