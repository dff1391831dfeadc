// The tags and tag lists this library made and has not freed, so that every
// call can refuse a freed or forged handle as it refuses null: the handle is
// looked up, never dereferenced, until it is known to be live.
#pragma once

struct TavTag;
struct TavTagList;

namespace tavpcx::host::tiff {

// False when the registry has no memory for another handle: the object is
// then not to be handed out.
bool RegisterTag(const TavTag* tag) noexcept;
bool RegisterList(const TavTagList* list) noexcept;
void UnregisterTag(const TavTag* tag) noexcept;
void UnregisterList(const TavTagList* list) noexcept;
// Null is never live. O(1), and without a lock or a write to shared memory
// unless a registration runs at the same moment.
bool IsLiveTag(const TavTag* tag) noexcept;
bool IsLiveList(const TavTagList* list) noexcept;

}  // namespace tavpcx::host::tiff
