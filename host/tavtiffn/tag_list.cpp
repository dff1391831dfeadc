// Tag lists: a list owns its tags and frees them with itself.
#include <cstdint>
#include <new>

#include "live_handles.h"
#include "tag_objects.h"
#include "tav/tavtiffn.h"

using namespace tavpcx::host::tiff;

extern "C" {

TAV_API int32_t TAV_CALL TagListNew(TagList* list) {
  if (!list) return TAV_TAG_E_NULL;
  TagList made = new (std::nothrow) TavTagList;
  if (!made) return TAV_TAG_E_NO_MEMORY;
  // The caller's handle is written only after registration succeeds; on failure *list keeps its
  // old content.
  if (!RegisterList(made)) {
    delete made;
    return TAV_TAG_E_NO_MEMORY;
  }
  *list = made;
  return 0;
}

TAV_API void TAV_CALL TagListFree(TagList list) {
  if (!IsLiveList(list)) return;
  UnregisterList(list);
  // The tags are deleted directly because TagFree ignores a tag that has an owner. Handles the
  // caller still holds to them stop being live here.
  for (Tag tag : list->tags) {
    UnregisterTag(tag);
    delete tag;
  }
  delete list;
}

TAV_API int32_t TAV_CALL TagListAdd(TagList list, Tag tag) {
  if (!IsLiveList(list) || !IsLiveTag(tag)) return TAV_TAG_E_NULL;
  // A tag with two owners would be freed twice.
  if (tag->owner) return TAV_TAG_E_DUPLICATE;
  if (list->tags.size() >= static_cast<std::size_t>(INT32_MAX)) return TAV_TAG_E_NO_MEMORY;
  try {
    list->tags.push_back(tag);
  } catch (...) {
    return TAV_TAG_E_NO_MEMORY;
  }
  // Ownership passes only after push_back succeeded, so after a failed add the caller still owns
  // the tag and can free it.
  tag->owner = list;
  return 0;
}

// Ids may repeat within a list; the tag added first is returned, and it still belongs to the list.
TAV_API Tag TAV_CALL TagListFind(TagList list, int32_t id) {
  if (!IsLiveList(list)) return nullptr;
  for (Tag tag : list->tags)
    if (tag->id == id) return tag;
  return nullptr;
}

// A list that is not live gives an error code in place of a count.
TAV_API int32_t TAV_CALL TagListCount(TagList list) {
  if (!IsLiveList(list)) return TAV_TAG_E_NULL;
  return static_cast<int32_t>(list->tags.size());
}

TAV_API Tag TAV_CALL TagListGetAt(TagList list, int32_t index) {
  if (!IsLiveList(list) || index < 0 || static_cast<std::size_t>(index) >= list->tags.size())
    return nullptr;
  return list->tags[static_cast<std::size_t>(index)];
}

}  // extern "C"
