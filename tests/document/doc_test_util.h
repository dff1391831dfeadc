// Shared pieces of the document-layer tests: an instance on a RecordingIo
// stream, tag helpers, distinguishable PCX pages and a replay of the stream
// position behind every recorded write.
#pragma once

#include <gtest/gtest.h>
#include <tav/tavpcxn.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "document/pcx_doc.h"
#include "platform/platform.h"
#include "support/alloc_failure.h"
#include "support/io_double.h"
#include "support/pcx_builder.h"
#include "support/tag_values.h"
#include "support/temp_files.h"

namespace tavpcx::document {

using test::AllocFailureGuard;

inline void SetName(PcxDoc* doc, const std::string& name) {
  Tag tag = TagListFind(doc->tags, TAV_TAG_FILE_NAME);
  ASSERT_NE(tag, nullptr);
  ASSERT_EQ(TagSetValues(tag, 0, TAV_FT_ASCII, int32_t(name.size() + 1), name.c_str()), 0);
}

inline void SetLong(PcxDoc* doc, int32_t id, int32_t value) {
  Tag tag = TagListFind(doc->tags, id);
  if (tag == nullptr) {
    tag = TagCreate(id, TAV_FT_LONG, 0);
    ASSERT_EQ(TagListAdd(doc->tags, tag), 0);
  }
  ASSERT_EQ(TagSetLong(tag, value), 0);
}

inline int32_t GetLong(PcxDoc* doc, int32_t id) {
  int32_t value = -12345;
  EXPECT_EQ(TagGetLong(TagListFind(doc->tags, id), &value), 0) << "tag " << id;
  return value;
}

// Values 1 .. count-1 of a LONG tag (the placeholder left out).
inline std::vector<int32_t> Values(Tag tag) { return test::LongValues(tag, 1); }

// Makes the tag hold the placeholder 0 and then these values.
inline void SetValues(Tag tag, const std::vector<int32_t>& values) {
  ASSERT_NE(tag, nullptr);
  ASSERT_EQ(TagSetCount(tag, int32_t(values.size() + 1)), 0);
  const int32_t zero = 0;
  ASSERT_EQ(TagSetValues(tag, 0, TAV_FT_LONG, 1, &zero), 0);
  if (!values.empty()) {
    ASSERT_EQ(TagSetValues(tag, 1, TAV_FT_LONG, int32_t(values.size()), values.data()), 0);
  }
}

inline std::vector<int32_t> Ints(const std::vector<uint32_t>& values) {
  return std::vector<int32_t>(values.begin(), values.end());
}

inline uint32_t Le32At(const std::vector<uint8_t>& bytes, size_t offset) {
  return uint32_t(bytes.at(offset)) | uint32_t(bytes.at(offset + 1)) << 8 |
         uint32_t(bytes.at(offset + 2)) << 16 | uint32_t(bytes.at(offset + 3)) << 24;
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  EXPECT_LE(from + count, bytes.size());
  if (from + count > bytes.size()) return {};
  return std::vector<uint8_t>(bytes.begin() + long(from), bytes.begin() + long(from + count));
}

// A valid 1-bit PCX page of 128 + dataBytes bytes whose data bytes all hold
// fill (and whose first data byte is its length's low byte, to tell pages
// of one fill apart), so that a page can be recognised wherever it ends up.
inline std::vector<uint8_t> Page(uint8_t fill, size_t dataBytes) {
  std::vector<uint8_t> data(dataBytes, fill);
  if (!data.empty()) data[0] = uint8_t(dataBytes);
  return test::PcxFile(test::PcxHeaderFields().Image(16, 4)).Data(data).Bytes();
}

// Where every recorded write began, replayed from the calls on one handle:
// seeks set the position, reads advance it by what they delivered, writes by
// their count.
struct WriteAt {
  int64_t position;
  int32_t count;
};

inline std::vector<WriteAt> WritePositions(const test::RecordingIo& io, int64_t start = 0) {
  std::vector<WriteAt> out;
  int64_t position = start;
  for (const test::IoCallRecord& r : io.Calls()) {
    switch (r.call) {
      case test::IoCall::Seek:
        if (r.result >= 0) position = r.result;
        break;
      case test::IoCall::Read:
        if (r.result > 0) position += r.result;
        break;
      case test::IoCall::Write:
        out.push_back(WriteAt{position, r.count});
        if (r.result == 0) position += r.count;
        break;
      default: break;
    }
  }
  return out;
}

// An instance made by TavPcxNew whose stream I/O goes to a RecordingIo; the
// stream is named "doc" unless another name is given.
class DocOnIo {
 public:
  explicit DocOnIo(const std::string& name = "doc") : name_(name.begin(), name.end()) {
    EXPECT_EQ(TavPcxNew(&doc_), 0);
    if (doc_ == nullptr) return;
    TavPcxSetIOFns(doc_, io_.Table());
    SetName(doc_, name);
  }
  ~DocOnIo() {
    if (doc_ != nullptr) TavPcxFree(doc_);
  }
  DocOnIo(const DocOnIo&) = delete;
  DocOnIo& operator=(const DocOnIo&) = delete;

  PcxDoc* doc() const { return doc_; }
  test::RecordingIo& io() { return io_; }
  const std::u16string& name() const { return name_; }
  std::vector<uint8_t> File() const { return io_.File(name_); }
  void SetFile(std::vector<uint8_t> bytes) { io_.SetFile(name_, std::move(bytes)); }

  // Opens the document on these bytes; the calls of the open are forgotten.
  int32_t Open(std::vector<uint8_t> bytes) {
    SetFile(std::move(bytes));
    const int32_t status = TavPcxDocOpen(doc_);
    io_.ClearCalls();
    return status;
  }

 private:
  test::RecordingIo io_;  // outlives the instance, which closes its stream through it
  PcxDoc* doc_ = nullptr;
  std::u16string name_;
};

// An instance whose stream holds these bytes and is opened directly (no
// document open), at position 0; the calls of the open are forgotten. For
// the tests of the stream bookkeeping and of moves, which work below the
// document open.
class StreamOnlyTest : public ::testing::Test {
 protected:
  explicit StreamOnlyTest(std::vector<uint8_t> original) : original_(std::move(original)) {}
  void SetUp() override {
    ASSERT_NE(doc(), nullptr);
    d_.SetFile(original_);
    doc()->stream = d_.io().Table()->open(d_.name().c_str(), 0, 0, 0, 0);
    ASSERT_GT(doc()->stream, 0);
    d_.io().ClearCalls();
  }

  PcxDoc* doc() { return d_.doc(); }
  test::RecordingIo& io() { return d_.io(); }
  int32_t RealPosition() { return io().Position(doc()->stream); }

  DocOnIo d_;
  const std::vector<uint8_t> original_;
};

// An instance made by TavPcxNew on the built-in streams, naming a file of a
// temporary folder.
class DocOnFile {
 public:
  explicit DocOnFile(const std::string& fileName) : path_(dir_.File(fileName)) {
    EXPECT_EQ(TavPcxNew(&doc_), 0);
    if (doc_ != nullptr) SetName(doc_, path_.string());
  }
  ~DocOnFile() {
    if (doc_ != nullptr) TavPcxFree(doc_);
  }
  DocOnFile(const DocOnFile&) = delete;
  DocOnFile& operator=(const DocOnFile&) = delete;

  PcxDoc* doc() const { return doc_; }
  const std::filesystem::path& path() const { return path_; }
  bool Exists() const { return std::filesystem::exists(path_); }
  std::vector<uint8_t> File() const { return test::ReadFileBytes(path_); }
  void SetFile(const std::vector<uint8_t>& bytes) const { test::WriteFileBytes(path_, bytes); }

 private:
  test::TempDir dir_;  // outlives the instance and its open file
  std::filesystem::path path_;
  PcxDoc* doc_ = nullptr;
};

}  // namespace tavpcx::document
