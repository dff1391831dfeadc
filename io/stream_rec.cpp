#include "io/stream_rec.h"

#include <tav/tavbase.h>

#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace tavpcx::io {
namespace {

// handle = generation << 16 | (slot index + 1): the low half is never 0 and
// the generation (1..0x7FFF) keeps the handle positive.
constexpr uint32_t kSlotBits = 16;
constexpr uint32_t kMaxSlots = (1u << kSlotBits) - 1;
constexpr uint32_t kMaxGeneration = 0x7FFF;
constexpr uint32_t kFirstSlots = 16;

struct Slot {
  StreamRec* record;
  uint32_t generation;  // of the record in the slot, or of the next one
};

// Streams of different instances may be opened and closed on different
// threads; the registry is the one thing they share.
std::mutex registryLock;
Slot* slots = nullptr;
uint32_t slotCount = 0;
uint32_t liveCount = 0;

int32_t HandleFor(uint32_t index, uint32_t generation) {
  return static_cast<int32_t>((generation << kSlotBits) | (index + 1));
}

// Makes room for more slots; false when memory is short or the registry is full.
bool GrowSlots() {
  if (slotCount >= kMaxSlots) return false;
  uint32_t wanted = slotCount == 0 ? kFirstSlots : slotCount * 2;
  if (wanted > kMaxSlots) wanted = kMaxSlots;
  auto* grown =
      static_cast<Slot*>(platform::LocalAlloc(platform::kMemZeroInit, wanted * sizeof(Slot)));
  if (grown == nullptr) return false;
  if (slots != nullptr) {
    std::memcpy(grown, slots, slotCount * sizeof(Slot));
    platform::LocalFree(slots);
  }
  for (uint32_t i = slotCount; i < wanted; ++i) grown[i].generation = 1;
  slots = grown;
  slotCount = wanted;
  return true;
}

}  // namespace

int32_t NewStreamRec(StreamRec** record) {
  auto* fresh =
      static_cast<StreamRec*>(platform::LocalAlloc(platform::kMemZeroInit, sizeof(StreamRec)));
  if (fresh == nullptr) return TAV_E_NO_MEMORY;

  std::lock_guard<std::mutex> lock(registryLock);
  uint32_t index = 0;
  while (index < slotCount && slots[index].record != nullptr) ++index;
  if (index == slotCount) {
    const bool full = slotCount >= kMaxSlots;
    if (!GrowSlots()) {
      platform::LocalFree(fresh);
      return full ? TAV_E_RESOURCES : TAV_E_NO_MEMORY;
    }
  }
  slots[index].record = fresh;
  fresh->handle = HandleFor(index, slots[index].generation);
  ++liveCount;
  *record = fresh;
  return 0;
}

StreamRec* StreamOf(int32_t handle) {
  if (handle <= 0) return nullptr;
  const uint32_t value = static_cast<uint32_t>(handle);
  const uint32_t low = value & kMaxSlots;
  if (low == 0) return nullptr;
  const uint32_t index = low - 1;
  const uint32_t generation = value >> kSlotBits;
  std::lock_guard<std::mutex> lock(registryLock);
  if (index >= slotCount) return nullptr;
  const Slot& slot = slots[index];
  if (slot.record == nullptr || slot.generation != generation) return nullptr;
  return slot.record;
}

void FreeStreamRec(StreamRec* record) {
  if (record == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(registryLock);
    const uint32_t index = (static_cast<uint32_t>(record->handle) & kMaxSlots) - 1;
    if (index < slotCount && slots[index].record == record) {
      slots[index].record = nullptr;
      // A new generation makes every copy of the old handle stale.
      slots[index].generation = slots[index].generation % kMaxGeneration + 1;
      --liveCount;
    }
  }
  platform::LocalFree(record);
}

int32_t LiveStreamCount() {
  std::lock_guard<std::mutex> lock(registryLock);
  return static_cast<int32_t>(liveCount);
}

}  // namespace tavpcx::io
