// Open-addressing hash sets of handles (linear probing) that readers consult
// without a lock: a sequence count, odd while a registration changes the
// table, tells a reader to look again (a seqlock). Handles are spread over
// shards of their own lock, count and table, so that threads making and
// freeing tags hardly ever make another thread's look-up wait or look again.
// Tables are never freed, since a reader may still be on one that growth
// replaced; they only grow, so all of them together take at most twice the
// largest.
#include "live_handles.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace tavpcx::host::tiff {
namespace {

// A tag's key is its address, a list's its address with the low bit set
// (objects from new are aligned), so that one handle is never taken for the
// other kind. 0 marks an empty slot.
uintptr_t TagKey(const TavTag* tag) { return reinterpret_cast<uintptr_t>(tag); }
uintptr_t ListKey(const TavTagList* list) { return reinterpret_cast<uintptr_t>(list) | 1u; }

uint64_t Hash(uintptr_t key) {
  // Fibonacci hashing of the address without its alignment bits.
  return uint64_t(key >> 3) * 0x9E3779B97F4A7C15ull;
}

struct Table {
  explicit Table(size_t capacity) : mask(capacity - 1), slots(capacity) {}
  size_t mask;
  std::vector<std::atomic<uintptr_t>> slots;
  // Bits below the shard's: the top bits of the product depend on every bit
  // of the address (threads' heaps differ in high bits only).
  size_t Home(uintptr_t key) const { return size_t(Hash(key) >> 28) & mask; }
};

// The writers' lock: held for a few slot writes (a table's growth at most),
// so waiting spins, giving the processor away between tries.
class SpinLock {
 public:
  void lock() noexcept {
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

class alignas(64) LiveSet {
 public:
  bool Add(uintptr_t key) noexcept {
    const std::lock_guard<SpinLock> hold(write_);
    Table* t = table_.load(std::memory_order_relaxed);
    Table* grown = nullptr;
    if (t == nullptr || 2 * (live_ + 1) > t->slots.size()) {
      // (A table's slots come from new, whose failure throws.)
      try {
        grown = new Table(t == nullptr ? 32 : 2 * t->slots.size());
      } catch (...) {
        return false;
      }
      try {
        tables_.push_back(grown);
      } catch (...) {
        delete grown;
        return false;
      }
    }
    BeginWrite();
    if (grown != nullptr) {
      if (t != nullptr) {
        for (const std::atomic<uintptr_t>& slot : t->slots) {
          if (const uintptr_t k = slot.load(std::memory_order_relaxed); k != 0) Put(*grown, k);
        }
      }
      table_.store(grown, std::memory_order_relaxed);
      t = grown;
    }
    Put(*t, key);
    ++live_;
    EndWrite();
    return true;
  }

  void Remove(uintptr_t key) noexcept {
    const std::lock_guard<SpinLock> hold(write_);
    Table* t = table_.load(std::memory_order_relaxed);
    if (t == nullptr) return;
    size_t i = t->Home(key);
    for (size_t n = 0;; i = (i + 1) & t->mask, ++n) {
      const uintptr_t k = t->slots[i].load(std::memory_order_relaxed);
      if (k == key) break;
      if (k == 0 || n > t->mask) return;
    }
    BeginWrite();
    // Backward shift: later entries of the run move up, so that no probe
    // meets a hole before its key.
    for (size_t j = i;;) {
      j = (j + 1) & t->mask;
      const uintptr_t k = t->slots[j].load(std::memory_order_relaxed);
      if (k == 0) break;
      const size_t home = t->Home(k);
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (stays) continue;
      t->slots[i].store(k, std::memory_order_relaxed);
      i = j;
    }
    t->slots[i].store(0, std::memory_order_relaxed);
    --live_;
    EndWrite();
  }

  bool Contains(uintptr_t key) const noexcept {
    for (int attempt = 0; attempt < 64; ++attempt) {
      const uint32_t before = sequence_.load(std::memory_order_acquire);
      if ((before & 1u) != 0) {
        std::this_thread::yield();
        continue;
      }
      const bool found = Find(table_.load(std::memory_order_relaxed), key);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (sequence_.load(std::memory_order_relaxed) == before) return found;
    }
    // Registrations without end on other threads: ask under the lock.
    const std::lock_guard<SpinLock> hold(write_);
    return Find(table_.load(std::memory_order_relaxed), key);
  }

 private:
  static bool Find(const Table* t, uintptr_t key) {
    if (t == nullptr) return false;
    size_t i = t->Home(key);
    // At most every slot: a reader that races a change ends all the same.
    for (size_t n = 0; n <= t->mask; ++n, i = (i + 1) & t->mask) {
      const uintptr_t k = t->slots[i].load(std::memory_order_relaxed);
      if (k == key) return true;
      if (k == 0) return false;
    }
    return false;
  }
  static void Put(Table& t, uintptr_t key) {
    size_t i = t.Home(key);
    while (t.slots[i].load(std::memory_order_relaxed) != 0) i = (i + 1) & t.mask;
    t.slots[i].store(key, std::memory_order_relaxed);
  }
  void BeginWrite() {
    sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
  }
  void EndWrite() {
    sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  mutable SpinLock write_;
  std::atomic<uint32_t> sequence_{0};
  std::atomic<Table*> table_{nullptr};
  size_t live_ = 0;
  std::vector<Table*> tables_;  // every table made, kept for late readers
};

constexpr size_t kShards = 16;

// Made on first use in static storage (nothing to allocate, so nothing that
// can fail) and never destroyed: calls from other objects' static
// destructors still find them.
LiveSet& ShardOf(uintptr_t key) {
  alignas(LiveSet) static unsigned char storage[kShards * sizeof(LiveSet)];
  static LiveSet* const shards = [] {
    auto* made = reinterpret_cast<LiveSet*>(storage);
    for (size_t i = 0; i < kShards; ++i) new (&made[i]) LiveSet;
    return made;
  }();
  return shards[size_t(Hash(key) >> 60) & (kShards - 1)];
}

}  // namespace

bool RegisterTag(const TavTag* tag) noexcept { return ShardOf(TagKey(tag)).Add(TagKey(tag)); }
bool RegisterList(const TavTagList* list) noexcept {
  return ShardOf(ListKey(list)).Add(ListKey(list));
}
void UnregisterTag(const TavTag* tag) noexcept { ShardOf(TagKey(tag)).Remove(TagKey(tag)); }
void UnregisterList(const TavTagList* list) noexcept {
  ShardOf(ListKey(list)).Remove(ListKey(list));
}
bool IsLiveTag(const TavTag* tag) noexcept {
  return tag != nullptr && ShardOf(TagKey(tag)).Contains(TagKey(tag));
}
bool IsLiveList(const TavTagList* list) noexcept {
  return list != nullptr && ShardOf(ListKey(list)).Contains(ListKey(list));
}

}  // namespace tavpcx::host::tiff
