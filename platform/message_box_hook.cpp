// The test hook of the warning box, shared by both back-ends.
#include <atomic>

#include "platform/internal.h"

namespace tavpcx::platform {
namespace {
std::atomic<MessageBoxHook> g_hook{nullptr};
}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) { g_hook.store(hook); }

namespace internal {
MessageBoxHook CurrentMessageBoxHook() { return g_hook.load(); }
}  // namespace internal
}  // namespace tavpcx::platform
