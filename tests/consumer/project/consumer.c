/* A host program built against the installed libraries: it writes a DCX
 * document of two pages, through the built-in file streams (the path given)
 * and through the RAM-stream library (a "mem:" name), and reads it back. */
#include <stdio.h>
#include <string.h>
#include <tav/tavpcxn.h>

/* A host sees the public headers and nothing of the driver's internals. */
#if defined(__has_include)
#if __has_include("driver/pcx_doc.h") || __has_include("document/page_index.h")
#error "the driver's internal headers are on a host's include path"
#endif
#endif

/* Two scan lines of 16 one-bit pixels, two bytes per line, as stored: bytes
 * below 0xC0 stand for themselves, 0xC4 0x00 is a run of four zeros. */
static const uint8_t kPage1[] = {0xF0, 0x0F, 0xAA, 0x55};
static const uint8_t kPage2[] = {0xC4, 0x00};

static int Fail(const char* what, PcxDoc* doc) {
  int32_t code = doc ? TavPcxError(doc) : 0;
  fprintf(stderr, "%s failed: %d %s\n", what, (int)code, TavErrorName(code));
  return 1;
}

static int SetPageLong(PcxPage* page, int32_t id, int32_t value) {
  TagList tags = TavPcxPageTags(page);
  Tag tag = TagListFind(tags, id);
  if (tag == NULL) {
    tag = TagCreate(id, TAV_FT_LONG, 0);
    if (tag == NULL || TagListAdd(tags, tag) != 0) return -1;
  }
  return TagSetLong(tag, value);
}

static int Attach(PcxDoc** doc, const char* name) {
  Tag tag;
  if (TavPcxNew(doc) != 0) return -1;
  tag = TagListFind(TavPcxDocTags(*doc), TAV_TAG_FILE_NAME);
  if (tag == NULL) return -1;
  if (TagSetValues(tag, 0, TAV_FT_ASCII, (int32_t)strlen(name) + 1, name) != 0) return -1;
  return TagSetLong(TagListFind(TavPcxDocTags(*doc), TAV_TAG_DOC_KIND), TAV_KIND_DCX);
}

static int WritePage(PcxDoc* doc, int32_t pageNo, const uint8_t* data, int32_t size) {
  PcxPage* page = NULL;
  if (TavPcxPageOpen(doc, &page, pageNo, TAV_PAGE_INSERT) != 0) return Fail("page open", doc);
  if (SetPageLong(page, TAV_TAG_IMAGE_WIDTH, 16) != 0 ||
      SetPageLong(page, TAV_TAG_IMAGE_LENGTH, 2) != 0) {
    return Fail("page tags", doc);
  }
  if (TavPcxPageWrite(page, data, size) != size) return Fail("page write", doc);
  if (TavPcxPageClose(page) != 0) return Fail("page close", doc);
  return 0;
}

static int Check(const char* name) {
  PcxDoc* doc = NULL;
  PcxPage* page = NULL;
  uint8_t buffer[16];
  int32_t width = 0, got;
  if (Attach(&doc, name) != 0) return Fail("instance", doc);
  if (TavPcxDocOpen(doc) != 0) return Fail("document open", doc);
  if (WritePage(doc, 1, kPage1, sizeof kPage1) || WritePage(doc, 2, kPage2, sizeof kPage2)) {
    return 1;
  }
  TavPcxDocClose(doc);
  if (TavPcxError(doc) != 0) return Fail("document close", doc);
  TavPcxFree(doc);

  /* An instance carries one document: a new one reads it back. */
  if (Attach(&doc, name) != 0) return Fail("instance", doc);
  if (TavPcxDocOpen(doc) != 0) return Fail("document reopen", doc);
  if (TavPcxDocPageCount(doc) != 2) {
    fprintf(stderr, "%s: %d pages\n", name, (int)TavPcxDocPageCount(doc));
    return 1;
  }
  if (TavPcxPageOpen(doc, &page, 2, TAV_PAGE_READ) != 0) return Fail("page read open", doc);
  TagGetLong(TagListFind(TavPcxPageTags(page), TAV_TAG_IMAGE_WIDTH), &width);
  got = TavPcxPageRead(page, buffer, sizeof buffer);
  if (width != 16 || got != (int32_t)sizeof kPage2 || memcmp(buffer, kPage2, sizeof kPage2) != 0) {
    fprintf(stderr, "%s: width %d, %d bytes\n", name, (int)width, (int)got);
    return 1;
  }
  if (TavPcxPageRead(page, buffer, sizeof buffer) != -1 || TavPcxError(doc) != TAV_E_END_OF_DATA) {
    return Fail("end of data", doc);
  }
  TavPcxPageClose(page);
  TavPcxDocClose(doc);
  TavPcxFree(doc);
  printf("%s: 2 pages\n", name);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <file.dcx>\n", argv[0]);
    return 2;
  }
  return Check(argv[1]) || Check("mem:consumer.dcx");
}
