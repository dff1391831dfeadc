// Page index editing: counting, checking and deleting pages, which only
// moves offsets aside in memory.
#include <gtest/gtest.h>
#include <tav/tavpcxn.h>

#include <climits>
#include <vector>

#include "doc_test_util.h"

namespace tavpcx::document {
namespace {

using test::DcxBuilder;
using test::IoCall;

// Each test starts on a freshly opened three-page document. The pages differ in fill and length,
// and a_, b_ and c_ keep their stream offsets in page order. Open forgets the calls it made, so a
// later count of zero calls shows that the operation under test did no stream I/O.
class PageIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    dcx_.Page(Page(0xA1, 200)).Page(Page(0xB2, 300)).Page(Page(0xC3, 400));
    ASSERT_EQ(d_.Open(dcx_.Bytes()), 0);
    const std::vector<uint32_t> offsets = dcx_.Offsets();
    a_ = int32_t(offsets[0]);
    b_ = int32_t(offsets[1]);
    c_ = int32_t(offsets[2]);
  }
  PcxDoc* doc() { return d_.doc(); }

  DcxBuilder dcx_;
  DocOnIo d_;
  int32_t a_ = 0, b_ = 0, c_ = 0;
};

// Page numbers are one-based positions in the live list, and a range includes both ends. Deleting
// moves the offsets from the live tag to the deleted tag and keeps their order.
TEST_F(PageIndex, DeleteRanges) {
  struct Case {
    const char* what;
    int32_t first, last;
    std::vector<int32_t> live;     // by page number: a, b, c stand for 1, 2, 3
    std::vector<int32_t> deleted;  // empty: no deleted-offset tag made
  };
  // In the second case last is 10 but there are 3 pages, so pages 2 and 3 go and page 1 stays. In
  // the third, last lies below first, so the range shrinks to page 3 alone. A first page past the
  // end succeeds and deletes nothing.
  const Case cases[] = {
      {"2 ... 2", 2, 2, {1, 3}, {2}},
      {"2 ... 10: lowered to the last page", 2, 10, {1}, {2, 3}},
      {"3 ... 1: last below first deletes first", 3, 1, {1, 2}, {3}},
      {"1 ... 1", 1, 1, {2, 3}, {1}},
      {"1 ... 3: every page", 1, 3, {}, {1, 2, 3}},
      {"4 ... 4: past the end", 4, 4, {1, 2, 3}, {}},
      {"4 ... 1: past the end", 4, 1, {1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one open document, so each restores the three live offsets and drops the
    // deleted tag left by the case before. The pointer must be cleared after the free, or the
    // instance would keep pointing at a freed tag.
    SetValues(doc()->pageOffsetsTag, {a_, b_, c_});
    if (doc()->deletedOffsetsTag != nullptr) TagFree(doc()->deletedOffsetsTag);
    doc()->deletedOffsetsTag = nullptr;

    EXPECT_EQ(TavPcxDocPageDelete(doc(), c.first, c.last), 0);
    // Slot 0 pads the table so that page numbers index it directly: live {1, 3} turns into {a_,
    // c_}.
    const int32_t byNumber[] = {0, a_, b_, c_};
    std::vector<int32_t> live, deleted;
    for (int32_t p : c.live) live.push_back(byNumber[p]);
    for (int32_t p : c.deleted) deleted.push_back(byNumber[p]);
    EXPECT_EQ(Values(doc()->pageOffsetsTag), live);
    EXPECT_EQ(TavPcxDocPageCount(doc()), int32_t(live.size()));
    if (deleted.empty()) {
      EXPECT_EQ(doc()->deletedOffsetsTag, nullptr);
    } else {
      ASSERT_NE(doc()->deletedOffsetsTag, nullptr);
      EXPECT_EQ(Values(doc()->deletedOffsetsTag), deleted);
    }
  }
  EXPECT_EQ(TavPcxError(doc()), 0);
  EXPECT_EQ(d_.io().Count(IoCall::Any), 0u) << "deleting touches no stream";
}

// The remaining pages are renumbered after each deletion. Once page 2 (b_) is gone, the list is
// a_, c_, so deleting page 1 then takes a_. The deleted tag is in order of deletion, b_ before a_,
// not in order of offset.
TEST_F(PageIndex, DeletionsAccumulateInOrder) {
  EXPECT_EQ(TavPcxDocPageDelete(doc(), 2, 2), 0);
  EXPECT_EQ(TavPcxDocPageDelete(doc(), 1, 1), 0);
  EXPECT_EQ(Values(doc()->pageOffsetsTag), std::vector<int32_t>{c_});
  EXPECT_EQ(Values(doc()->deletedOffsetsTag), (std::vector<int32_t>{b_, a_}));
  EXPECT_EQ(TavPcxDocPageDelete(doc(), 1, 5), 0);
  EXPECT_EQ(Values(doc()->pageOffsetsTag), std::vector<int32_t>{});
  EXPECT_EQ(Values(doc()->deletedOffsetsTag), (std::vector<int32_t>{b_, a_, c_}));
  EXPECT_EQ(TavPcxDocPageDelete(doc(), 1, 1), 0) << "nothing left to delete";
  EXPECT_EQ(Values(doc()->deletedOffsetsTag), (std::vector<int32_t>{b_, a_, c_}));
}

// Entry 0 is the directory's placeholder: a range reaching it is refused and
// deletes nothing.
TEST_F(PageIndex, FirstPageBelowOneIsRefused) {
  // The last page, 2, is valid throughout, so the refusal comes from the first page alone.
  // Clearing lastError each round makes sure the code checked below was set by this call and not
  // by an earlier one.
  for (int32_t first : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(first);
    doc()->lastError = 0;
    EXPECT_EQ(TavPcxDocPageDelete(doc(), first, 2), TAV_E_NO_ROOM);
    EXPECT_EQ(TavPcxError(doc()), TAV_E_NO_ROOM);
    EXPECT_EQ(Values(doc()->pageOffsetsTag), (std::vector<int32_t>{a_, b_, c_}));
    EXPECT_EQ(doc()->deletedOffsetsTag, nullptr);
  }
}

// The second argument makes no difference to the count here, and the flag pointer may be null. A
// flag passed in as 7 comes back as 1, so it is overwritten rather than merely left set.
TEST_F(PageIndex, CheckCountsAndSetsTheFlag) {
  int32_t flag = 0;
  EXPECT_EQ(TavPcxDocPageCheck(doc(), 12345, &flag), 3);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(TavPcxDocPageCheck(doc(), 0, nullptr), 3);
  ASSERT_EQ(TavPcxDocPageDelete(doc(), 1, 1), 0);
  flag = 7;
  EXPECT_EQ(TavPcxDocPageCheck(doc(), 0, &flag), 2);
  EXPECT_EQ(flag, 1);
}

// Even page numbers outside the document, such as -1 and 99, are answered with 0.
TEST_F(PageIndex, MoveChangesNothing) {
  EXPECT_EQ(TavPcxDocPageMove(doc(), 1, 3, 0), 0);
  EXPECT_EQ(TavPcxDocPageMove(doc(), -1, 99, 7), 0);
  EXPECT_EQ(Values(doc()->pageOffsetsTag), (std::vector<int32_t>{a_, b_, c_}));
  EXPECT_EQ(doc()->deletedOffsetsTag, nullptr);
  EXPECT_EQ(TavPcxError(doc()), 0);
  EXPECT_EQ(d_.io().Count(IoCall::Any), 0u);
}

// Before an open there are zero pages, so page 1 already lies past the end: the delete succeeds
// and makes no deleted tag.
TEST(PageIndexFresh, InstanceWithoutADocumentHasNothingToDelete) {
  DocOnIo d;
  EXPECT_EQ(TavPcxDocPageCount(d.doc()), 0);
  EXPECT_EQ(TavPcxDocPageCheck(d.doc(), 0, nullptr), 0);
  EXPECT_EQ(TavPcxDocPageDelete(d.doc(), 1, 1), 0);
  EXPECT_EQ(d.doc()->deletedOffsetsTag, nullptr);
}

}  // namespace
}  // namespace tavpcx::document
