// The document's stream from its tags: real tag lists of the host library,
// served by the recording I/O double.
#include "io/doc_stream.h"

#include <gtest/gtest.h>
#include <tav/tavpcxn.h>
#include <tav/tavtiffn.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "io/doc_tags.h"
#include "io/name_convert.h"
#include "io/tav_exception.h"
#include "platform/platform.h"
#include "support/io_double.h"
#include "tests/io/io_test_util.h"

namespace tavpcx::test {
namespace {

using namespace tavpcx::io;

// What goes into a document tag list: the name tag in one of its forms, and
// the LONG tags (a missing id is left out of the list).
struct TagPlan {
  // The explicit length of 8 keeps the zero, which the constructor without a length would drop.
  std::optional<std::string> ascii = std::string("doc.pcx", 8);  // with its terminating zero
  std::optional<std::u16string> unicode;
  // Each id has a vector because a tag may hold no value or two, as the tests of empty tags and of
  // base addresses need.
  std::map<int32_t, std::vector<int32_t>> longs = {
      {TAV_TAG_DOC_KIND, {TAV_KIND_PCX}},
      {TAV_TAG_IO_SIGNATURE, {0x54415656}},
      {TAV_TAG_BASE_URL, {0}},
      {TAV_TAG_STREAM_FLAGS, {0x10002}},
      {TAV_TAG_PAGE_CAPACITY, {1024}},
  };
  bool withName = true;

  // The setters return the plan itself, so calls can be chained on a temporary, which lives until
  // the Tags constructor has read it.
  TagPlan& Flags(int32_t flags) { return Long(TAV_TAG_STREAM_FLAGS, flags); }
  TagPlan& Long(int32_t id, int32_t value) {
    longs[id] = {value};
    return *this;
  }
  // The name is not kept in longs, so it has a switch of its own, and the erase then finds
  // nothing.
  TagPlan& Without(int32_t id) {
    if (id == TAV_TAG_FILE_NAME) withName = false;
    longs.erase(id);
    return *this;
  }
  // Unicode and Ascii each clear the other form. Tags reads ascii whenever unicode is empty, so
  // one of the two must be set while withName is true.
  TagPlan& Unicode(std::u16string name) {
    unicode = std::move(name);
    ascii.reset();
    return *this;
  }
  TagPlan& Ascii(std::string bytes) {
    ascii = std::move(bytes);
    unicode.reset();
    return *this;
  }
};

// Owns a real host tag list built from a plan. Copying is deleted because the destructor frees the
// list, and two owners would free it twice.
class Tags {
 public:
  explicit Tags(const TagPlan& plan) {
    EXPECT_EQ(TagListNew(&list_), 0);
    if (plan.withName) {
      Tag name = nullptr;
      if (plan.unicode) {
        name = TagCreate(TAV_TAG_FILE_NAME, TAV_FT_UNDEFINED, 0);
        EXPECT_EQ(TagSetFlags(name, TAV_TAGF_UNICODE), 0);
        // The count is in 16-bit units, not bytes, and includes a terminator only if the plan's
        // string has one.
        const auto count = static_cast<int32_t>(plan.unicode->size());
        EXPECT_EQ(TagSetValues(name, 0, TAV_FT_UNDEFINED, count, plan.unicode->data()), 0);
        EXPECT_EQ(TagSetCount(name, count), 0);
      } else {
        name = TagCreate(TAV_TAG_FILE_NAME, TAV_FT_ASCII, 0);
        const auto count = static_cast<int32_t>(plan.ascii->size());
        // An empty name still gives a tag, one with count 0, which differs from a list without the
        // name.
        if (count > 0) {
          EXPECT_EQ(TagSetValues(name, 0, TAV_FT_ASCII, count, plan.ascii->data()), 0);
        }
        EXPECT_EQ(TagSetCount(name, count), 0);
      }
      EXPECT_EQ(TagListAdd(list_, name), 0);
    }
    for (const auto& [id, values] : plan.longs) {
      Tag tag = TagCreate(id, TAV_FT_LONG, 0);
      const auto count = static_cast<int32_t>(values.size());
      // An empty vector leaves the tag in the list without a value. That is how a test gets a tag
      // that is found but cannot be read, unlike one removed by Without.
      if (count > 0) {
        EXPECT_EQ(TagSetValues(tag, 0, TAV_FT_LONG, count, values.data()), 0);
      }
      EXPECT_EQ(TagSetCount(tag, count), 0);
      EXPECT_EQ(TagListAdd(list_, tag), 0);
    }
  }
  ~Tags() { TagListFree(list_); }
  Tags(const Tags&) = delete;
  Tags& operator=(const Tags&) = delete;
  TagList get() const { return list_; }

 private:
  TagList list_ = nullptr;
};

// Opens as the document layer does: open, and on failure create.
int32_t OpenOrCreate(const IoFns& io, TagList tags, int32_t kind = TAV_KIND_PCX) {
  const int32_t opened = OpenDocStream(io, tags);
  // A positive result is a handle. Anything else goes on to CreateDocStream as the open's error,
  // which comes back unchanged when the flags do not allow a create.
  if (opened > 0) return opened;
  return CreateDocStream(io, tags, kind, opened);
}

// In these rows the low part 0x2 goes to the table's open, while the upper part picks the calls: 0
// opens only, 1 opens and then creates, 2 does neither, and 3 creates without trying to open.
TEST(DocStream, StreamFlagCombinations) {
  struct Case {
    int32_t flags;
    bool exists;
    bool opens;         // the table's open is called
    bool creates;       // the table's create is called
    int32_t result;     // 1: a handle
    const char* after;  // the stream's content afterwards, or null when there is none
  } cases[] = {
      {0x00002, true, true, false, 1, "old"},
      {0x00002, false, true, false, TAV_E_CANNOT_OPEN, nullptr},
      {0x10002, true, true, false, 1, "old"},
      {0x10002, false, true, true, 1, ""},
      {0x20002, true, false, false, TAV_E_CANNOT_OPEN, "old"},
      {0x20002, false, false, false, TAV_E_CANNOT_OPEN, nullptr},
      {0x30002, true, false, true, 1, ""},
      {0x30002, false, false, true, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("flags 0x" + std::to_string(c.flags) + (c.exists ? ", exists" : ", missing"));
    RecordingIo io;
    // The content shows what happened to an existing stream: "old" means it was left alone, an
    // empty one that it was created anew.
    if (c.exists) io.SetFile(u"doc.pcx", Bytes("old"));
    // A base other than 0 makes a lost value visible in the recorded call.
    Tags tags(TagPlan().Flags(c.flags).Long(TAV_TAG_BASE_URL, 0x777));
    const int32_t result = OpenOrCreate(*io.Table(), tags.get());
    if (c.result == 1) {
      EXPECT_GT(result, 0) << io.Trace();
    } else {
      EXPECT_EQ(result, c.result) << io.Trace();
    }
    // These are ASSERTs because the code below takes element 0 of the recorded calls.
    ASSERT_EQ(io.Count(IoCall::Open), c.opens ? 1u : 0u) << io.Trace();
    ASSERT_EQ(io.Count(IoCall::Create), c.creates ? 1u : 0u) << io.Trace();
    // The total rules out further calls, such as a close or a remove, on any of these paths.
    EXPECT_EQ(io.Count(IoCall::Any), (c.opens ? 1u : 0u) + (c.creates ? 1u : 0u));
    if (c.opens) {
      const auto open = io.CallsOf(IoCall::Open)[0];
      EXPECT_EQ(open.name, u"doc.pcx");
      EXPECT_EQ(open.flags, 0x2u) << "only the open flags reach the table";
      EXPECT_EQ(open.kind, TAV_KIND_PCX);
      EXPECT_EQ(open.signature, 0x54415656);
      EXPECT_EQ(open.base, 0x777);
    }
    if (c.creates) {
      const auto create = io.CallsOf(IoCall::Create)[0];
      EXPECT_EQ(create.name, u"doc.pcx");
      EXPECT_EQ(create.flags, 0u);
      EXPECT_EQ(create.kind, TAV_KIND_PCX);
      EXPECT_EQ(create.signature, 0x54415656);
      EXPECT_EQ(create.base, 0x777);
    }
    EXPECT_EQ(io.HasFile(u"doc.pcx"), c.after != nullptr);
    if (c.after != nullptr) {
      EXPECT_EQ(io.File(u"doc.pcx"), Bytes(c.after));
    }
  }
}

TEST(DocStream, CreateChecksTheKindAndPassesAnOpenErrorOn) {
  RecordingIo io;
  Tags tags(TagPlan().Long(TAV_TAG_DOC_KIND, TAV_KIND_PCX));
  // The tag says PCX and the caller asks for DCX, so the create is refused before the table is
  // called, even though the flags would allow it.
  EXPECT_EQ(CreateDocStream(*io.Table(), tags.get(), TAV_KIND_DCX, TAV_E_CANNOT_OPEN),
            TAV_E_BAD_HEADER);
  EXPECT_EQ(io.Count(IoCall::Any), 0u);
  Tags openOnly(TagPlan().Flags(0x2));
  // Uses a different error from the other tests, so a fixed TAV_E_CANNOT_OPEN would not pass for
  // the caller's own code.
  EXPECT_EQ(CreateDocStream(*io.Table(), openOnly.get(), TAV_KIND_PCX, TAV_E_NOT_FOUND),
            TAV_E_NOT_FOUND);
  EXPECT_EQ(io.Count(IoCall::Any), 0u);
  // No error to pass on: the create goes ahead.
  EXPECT_GT(CreateDocStream(*io.Table(), openOnly.get(), TAV_KIND_PCX, 0), 0);
  EXPECT_EQ(io.Count(IoCall::Create), 1u);
}

TEST(DocStream, MissingStreamTags) {
  for (int32_t id : {TAV_TAG_FILE_NAME, TAV_TAG_DOC_KIND, TAV_TAG_IO_SIGNATURE, TAV_TAG_BASE_URL,
                     TAV_TAG_STREAM_FLAGS}) {
    SCOPED_TRACE("without tag " + std::to_string(id));
    RecordingIo io;
    // The stream exists, so the missing tag is the one reason left for the open to fail.
    io.SetFile(u"doc.pcx", Bytes("old"));
    Tags tags(TagPlan().Without(id));
    EXPECT_EQ(OpenDocStream(*io.Table(), tags.get()), TAV_E_TAG_MISSING);
    EXPECT_EQ(CreateDocStream(*io.Table(), tags.get(), TAV_KIND_PCX, TAV_E_CANNOT_OPEN),
              TAV_E_TAG_MISSING);
    EXPECT_EQ(io.Count(IoCall::Any), 0u) << io.Trace();
    // Removing needs the name only.
    EXPECT_EQ(RemoveDocStream(*io.Table(), tags.get(), 0),
              id == TAV_TAG_FILE_NAME ? TAV_E_TAG_MISSING : 0);
    // The stream survives only in the round without a name, where the remove had nothing to look
    // for.
    EXPECT_EQ(io.HasFile(u"doc.pcx"), id == TAV_TAG_FILE_NAME);
  }
}

// A tag that is there but has no value: the host's own code comes back.
TEST(DocStream, HostFailuresReadingTagsPassThrough) {
  for (int32_t id :
       {TAV_TAG_DOC_KIND, TAV_TAG_IO_SIGNATURE, TAV_TAG_BASE_URL, TAV_TAG_STREAM_FLAGS}) {
    SCOPED_TRACE("empty tag " + std::to_string(id));
    RecordingIo io;
    TagPlan plan;
    plan.longs[id] = {};
    Tags tags(plan);
    int32_t value = 0;
    // Asks the host for its code and does not name one, so the test compares with whatever the
    // host library returns for an empty tag.
    const int32_t hostCode = TagGetLong(TagListFind(tags.get(), id), &value);
    // Without a real failure here the comparisons below would prove nothing.
    ASSERT_LT(hostCode, 0);
    EXPECT_EQ(OpenDocStream(*io.Table(), tags.get()), hostCode);
    EXPECT_EQ(CreateDocStream(*io.Table(), tags.get(), TAV_KIND_PCX, TAV_E_CANNOT_OPEN), hostCode);
    EXPECT_EQ(io.Count(IoCall::Any), 0u);
  }
  // Reading a plain ASCII tag as Unicode is refused by the host.
  Tags tags{TagPlan()};
  try {
    GetTagUnicodeString(TagListFind(tags.get(), TAV_TAG_FILE_NAME));
    // Reached only if no exception was thrown; the host's code travels in the TavException.
    ADD_FAILURE() << "an ASCII tag was read as Unicode";
  } catch (const TavException& e) {
    EXPECT_EQ(e.code, TAV_TAG_E_TYPE);
  }
}

TEST(DocStream, UnicodeNameReachesAWideTableUnchanged) {
  // CJK, Cyrillic and a character beyond the basic plane: none is in a
  // Western ANSI code page.
  const std::u16string name = u"\u6587\u4EF6-\u0416-\U0001F600.dcx";
  for (bool terminated : {false, true}) {
    SCOPED_TRACE(terminated ? "stored with its terminator" : "stored without a terminator");
    RecordingIo io;
    // The zero is added as a character, so it becomes part of the string and of the tag's count.
    // The table must still receive the name without it.
    Tags tags(TagPlan().Unicode(terminated ? name + u'\0' : name).Flags(0x2));
    io.SetFile(name, Bytes("x"));
    EXPECT_GT(OpenDocStream(*io.Table(), tags.get()), 0) << io.Trace();
    ASSERT_EQ(io.Count(IoCall::Open), 1u);
    EXPECT_EQ(io.CallsOf(IoCall::Open)[0].name, name);
    // Comparing through c_str() stops at the first zero, so this line checks the characters and
    // not the length of the returned string.
    EXPECT_EQ(GetTagFileName(tags.get()).c_str(), name);
  }
}

TEST(DocStream, AsciiNameIsReadInTheAnsiCodePage) {
  // The euro sign: one byte in the Windows code page, three in UTF-8; taking
  // the bytes for units would give neither.
#if defined(_WIN32)
  const std::string bytes = "\x80.pcx";
#else
  const std::string bytes = "\xE2\x82\xAC.pcx";
#endif
  RecordingIo io;
  io.SetFile(u"\u20AC.pcx", Bytes("x"));
  Tags tags(TagPlan().Ascii(bytes + '\0'));
  EXPECT_EQ(GetTagFileName(tags.get()), u"\u20AC.pcx");
  // The stream is registered under its wide name, so the open finds it only if the bytes were
  // converted correctly.
  EXPECT_GT(OpenDocStream(*io.Table(), tags.get()), 0) << io.Trace();
}

TEST(DocStream, AsciiNameIsBoundByTheTagsCount) {
  // The first row has no zero to stop at, so the count alone ends the name after five bytes. The
  // lengths 10 and 6 keep the embedded zeros in the stored strings.
  struct Case {
    std::string stored;
    std::u16string name;
  } cases[] = {
      {std::string("a.pcx"), u"a.pcx"},            // no terminating zero
      {std::string("a.pcx\0junk", 10), u"a.pcx"},  // stops at the first zero
      {std::string("a.pcx\0", 6), u"a.pcx"},
      {std::string(), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.size());
    Tags tags(TagPlan().Ascii(c.stored));
    EXPECT_EQ(GetTagFileName(tags.get()), c.name);
  }
}

TEST(DocStream, AnsiTableGetsTheNameNarrowedAndTheBaseUnchanged) {
  const std::u16string name = u"caf\u00E9.pcx";
  // Version 3 gives a table that takes ANSI names; the default table in the other tests takes wide
  // ones.
  RecordingIo io(3);
  io.SetFile(name, Bytes("x"));
  Tags tags(TagPlan().Unicode(name).Long(TAV_TAG_BASE_URL, 0x1234));
  const int32_t h = OpenDocStream(*io.Table(), tags.get());
  EXPECT_GT(h, 0) << io.Trace();
  ASSERT_EQ(io.Count(IoCall::Open), 1u);
  const auto open = io.CallsOf(IoCall::Open)[0];
  // The expected bytes come from WideToNarrow because they depend on the platform: the accented
  // letter is one byte in a Western code page and two in UTF-8.
  EXPECT_EQ(open.ansiName, WideToNarrow(name));
  EXPECT_EQ(open.name, name);
  EXPECT_EQ(open.base, 0x1234);
  EXPECT_EQ(CloseDocStream(*io.Table(), h), 0);
  EXPECT_EQ(RemoveDocStream(*io.Table(), tags.get(), 0), 0);
  EXPECT_EQ(io.CallsOf(IoCall::Remove)[0].ansiName, WideToNarrow(name));
}

TEST(DocStream, BaseTagCarriesAnAddress) {
  struct Case {
    std::vector<int32_t> values;
    uint64_t base;
  } cases[] = {
    {{0}, 0},
    {{0x1234}, 0x1234},
    // One value is a 32-bit address, never sign-extended.
    {{static_cast<int32_t>(0x89ABCDEFu)}, 0x89ABCDEFull},
#if UINTPTR_MAX > 0xFFFFFFFFu
    // Two values: low half first.
    {{static_cast<int32_t>(0x89ABCDEFu), 0x01234567}, 0x0123456789ABCDEFull},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    RecordingIo io;
    io.SetFile(u"doc.pcx", Bytes("x"));
    TagPlan plan;
    // Set directly, since Long() can store only a single value.
    plan.longs[TAV_TAG_BASE_URL] = c.values;
    Tags tags(plan);
    EXPECT_GT(OpenDocStream(*io.Table(), tags.get()), 0);
    ASSERT_EQ(io.Count(IoCall::Open), 1u);
    // Going through uintptr_t first widens with zeros. On a 32-bit build a signed base of
    // 0x89ABCDEF would otherwise compare as 0xFFFFFFFF89ABCDEF.
    EXPECT_EQ(static_cast<uint64_t>(static_cast<uintptr_t>(io.CallsOf(IoCall::Open)[0].base)),
              c.base);
  }
}

// Every allocation on the way to the table (the tag's bytes, the widened and,
// for an ANSI table, the narrowed name) fails cleanly with no memory, and
// nothing reaches the table with a lost name.
TEST(DocStream, EveryAllocationFailureIsNoMemory) {
  AllocFailureGuard guard;
  struct Case {
    const char* what;
    uint16_t version;
    bool unicode;
  } cases[] = {{"ASCII name, wide table", 4, false},
               {"ASCII name, ANSI table", 3, false},
               {"Unicode name, wide table", 4, true},
               {"Unicode name, ANSI table", 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingIo io(c.version);
    io.SetFile(u"doc.pcx", Bytes("x"));
    Tags tags(c.unicode ? TagPlan().Unicode(u"doc.pcx") : TagPlan());
    int failures = 0;
    int32_t result = TAV_E_NO_MEMORY;
    // Fails the first allocation, then the second, and so on until the open succeeds. With two
    // allocations on the way, rounds 1 and 2 fail and round 3 gets through. The starting value of
    // result lets the loop begin, and 20 bounds it.
    for (int nth = 1; nth < 20 && result == TAV_E_NO_MEMORY; ++nth) {
      platform::SetAllocFailure(nth);
      result = OpenDocStream(*io.Table(), tags.get());
      // Switched off before any check, so that the test's own allocations do not fail.
      platform::SetAllocFailure(0);
      if (result == TAV_E_NO_MEMORY) {
        ++failures;
        EXPECT_EQ(io.Count(IoCall::Any), 0u) << "allocation " << nth << "\n" << io.Trace();
      }
    }
    // An ANSI table needs at least one more allocation than a wide one, for the narrowed name.
    EXPECT_GE(failures, c.version == 3 ? 2 : 1);
    EXPECT_GT(result, 0);
    // One open in total, although the loop tried several times: the failed rounds stopped before
    // the table.
    ASSERT_EQ(io.Count(IoCall::Open), 1u);
    EXPECT_EQ(io.CallsOf(IoCall::Open)[0].name, u"doc.pcx");
  }
}

TEST(DocStream, RemoveAndClosePassTheirArgumentsAndResults) {
  RecordingIo io;
  io.SetFile(u"doc.pcx", Bytes("x"));
  Tags tags{TagPlan()};
  const int32_t h = OpenDocStream(*io.Table(), tags.get());
  ASSERT_GT(h, 0);
  // Only the first close is made to fail, so the two closes show both an error and a 0 coming back
  // unchanged.
  io.FailNth(IoCall::Close, 1, TAV_E_CLOSE_FAILED);
  EXPECT_EQ(CloseDocStream(*io.Table(), h), TAV_E_CLOSE_FAILED);
  EXPECT_EQ(CloseDocStream(*io.Table(), h), 0);
  // The 5 has no meaning here; a value other than 0 shows that the argument reaches the table.
  EXPECT_EQ(RemoveDocStream(*io.Table(), tags.get(), 5), 0);
  ASSERT_EQ(io.Count(IoCall::Remove), 1u);
  EXPECT_EQ(io.CallsOf(IoCall::Remove)[0].reserved, 5);
  EXPECT_EQ(io.CallsOf(IoCall::Remove)[0].name, u"doc.pcx");
  EXPECT_FALSE(io.HasFile(u"doc.pcx"));
}

}  // namespace
}  // namespace tavpcx::test
