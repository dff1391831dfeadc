// The warning box and its test hook.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace tavpcx::platform {
namespace {

struct Seen {
  int calls = 0;
  std::string text, caption;
  uint32_t type = 0;
};
// The hook is a plain function pointer without a context argument, so what it saw has to travel
// through a global.
Seen g_seen;

int RecordingHook(const char* text, const char* caption, uint32_t type) {
  ++g_seen.calls;
  // The strings are copied, so the test can compare them after the call has returned. A null
  // caption must not reach this hook, because std::string cannot be assigned from a null pointer.
  g_seen.text = text;
  g_seen.caption = caption;
  g_seen.type = type;
  // Differs from the 1 that the box answers without a hook, so a 7 can only have come from here.
  return 7;
}

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = {}; }
  void TearDown() override { SetMessageBoxHook(nullptr); }
};

TEST_F(MessageBoxTest, HookReceivesTheBoxAndAnswersForIt) {
  SetMessageBoxHook(&RecordingHook);
  EXPECT_EQ(
      ShowMessageBox("It requires more.", "Can't load file driver", kMbOk | kMbIconExclamation), 7);
  EXPECT_EQ(ShowMessageBox("again", "twice", kMbOk), 7);
  EXPECT_EQ(g_seen.calls, 2);
  EXPECT_EQ(g_seen.text, "again");
  EXPECT_EQ(g_seen.caption, "twice");
  EXPECT_EQ(g_seen.type, kMbOk);
}

TEST_F(MessageBoxTest, WithoutHookCaptionAndTextGoToStandardError) {
#ifdef _WIN32
  GTEST_SKIP() << "a real box would wait for a click";
#else
  ::testing::internal::CaptureStderr();
  const int result =
      ShowMessageBox("line one\nline two", "Can't load file driver", kMbOk | kMbIconExclamation);
  // A null caption is printed as "Error".
  const int second = ShowMessageBox("no caption", nullptr, kMbOk);
  const std::string output = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 1);  // IDOK
  EXPECT_EQ(second, 1);
  EXPECT_EQ(output, "Can't load file driver: line one\nline two\nError: no caption\n");
  EXPECT_EQ(g_seen.calls, 0);
#endif
}

}  // namespace
}  // namespace tavpcx::platform
