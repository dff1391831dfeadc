// Format detection, dispatch to the codecs, and the shared pieces: raster checks and outputs.
#include "image_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "codecs.h"
#ifdef TAV_IMAGEIO_TIFF
#include "tiffpdf.h"
#endif

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavpcx::imageio {
namespace {
// Recognises a file by its first bytes, hands its pages to the matching decoder, and in the other
// direction codes rasters and puts them into a file or a vector. Reading lists page places first,
// then opens one reader per page; writing goes through PageWriter, which must get at least one
// page and then Finish. PNM and PNG pages go straight to an Output, while TIFF and PDF pages pass
// through a DocumentWriter over that Output. The state shared by the whole process here is this
// pixel limit, atomic because pages may be decoded on many threads while it is set.
std::atomic<uint64_t> max_pixels{kDefaultMaxPixels};
}  // namespace

void SetMaxPixels(uint64_t pixels) { max_pixels = pixels; }
uint64_t MaxPixels() { return max_pixels; }

namespace detail {

namespace {
bool SeekTo(std::FILE* file, uint64_t offset) {
  // A larger offset would turn negative in the signed casts below.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
#ifdef _WIN32
  return _fseeki64(file, static_cast<int64_t>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}
}  // namespace

FileOutput::FileOutput(const std::string& path) : path_(path) {
#ifdef _WIN32
  // Paths are UTF-8, as the tool's arguments; the ANSI fopen would mangle other letters.
  std::wstring wide(path.size() + 1, L'\0');
  // The buffer is large enough because UTF-8 needs at least one byte per UTF-16 unit: a two-byte
  // letter gives one unit, a four-byte one gives two. An explicit length means no terminator is
  // converted, so n counts just the path's units.
  int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                          wide.data(), static_cast<int>(wide.size()));
  // Zero also comes back for an empty path, which is left for the open below to refuse.
  if (n <= 0 && !path.empty()) throw ImageError(path + ": not a UTF-8 path");
  wide.resize(static_cast<size_t>(n));
  file_ = _wfopen(wide.c_str(), L"w+b");
#else
  file_ = std::fopen(path.c_str(), "w+b");
#endif
  if (!file_) throw ImageError(path + ": " + std::strerror(errno));
}

// Closes a stream that Close did not take. The result is dropped since a destructor must not
// throw, so a caller who needs to know that the data arrived calls Close.
FileOutput::~FileOutput() {
  if (file_) std::fclose(file_);
}

namespace {
// Why a write failed, in the words users know; the caller names the file.
std::string WriteFailure() {
  // Reads errno, so it has to run straight after the failed call, before anything else can change
  // it.
  if (errno == ENOSPC) return "disk full";
#if defined(EDQUOT)
  if (errno == EDQUOT) return "disk quota exceeded";
#endif
  return std::strerror(errno);
}
}  // namespace

// Every write seeks first, so writes may come in any order and be mixed with ReadAt; C streams
// require a seek between reading and writing. A failed seek stops before fwrite, which would
// otherwise put the bytes in the wrong place.
void FileOutput::WriteAt(uint64_t offset, const void* data, size_t size) {
  if (!file_) throw ImageError(path_ + ": already closed");
  if (!SeekTo(file_, offset) || std::fwrite(data, 1, size, file_) != size)
    throw ImageError(WriteFailure());
  // Patching earlier bytes must not shrink the size: with 100 bytes written, 4 more at offset 8
  // give max(100, 12) = 100.
  size_ = std::max<uint64_t>(size_, offset + size);
}

// Reports trouble by its count instead of throwing: 0 for a closed file or failed seek, fewer than
// size at the end of the file.
size_t FileOutput::ReadAt(uint64_t offset, void* data, size_t size) {
  if (!file_ || !SeekTo(file_, offset)) return 0;
  return std::fread(data, 1, size, file_);
}

void FileOutput::Close() {
  if (!file_) return;
  std::FILE* file = file_;
  // Cleared before fclose, because the stream is gone even when fclose fails and the destructor
  // must not close it twice.
  file_ = nullptr;
  // Buffered bytes are flushed here, so a full disk may first show at this point.
  if (std::fclose(file) != 0) throw ImageError(WriteFailure());
}

}  // namespace detail

bool FormatAvailable(FileFormat format) {
  switch (format) {
    case FileFormat::Pnm: return true;
#ifdef TAV_IMAGEIO_PNG
    case FileFormat::Png: return true;
#endif
#ifdef TAV_IMAGEIO_TIFF
    case FileFormat::Tiff: return true;
#endif
#ifdef TAV_IMAGEIO_PDF
    case FileFormat::Pdf: return true;
#endif
    default: return false;
  }
}

bool HoldsManyPages(FileFormat format) { return format != FileFormat::Png; }

// Each test checks the length before it indexes, so short or empty input is simply not recognised.
// When nothing matches, format keeps its old value.
bool DetectFormat(std::span<const uint8_t> b, FileFormat& format) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) {
    format = FileFormat::Png;
  } else if (b.size() >= 4 &&
             ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
              (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)))) {
    format = FileFormat::Tiff;
  } else if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' &&
             (b[2] == ' ' || b[2] == '\t' || b[2] == '\n' || b[2] == '\r' || b[2] == '#')) {
    format = FileFormat::Pnm;
  } else if (b.size() >= 5 && std::memcmp(b.data(), "%PDF-", 5) == 0) {
    format = FileFormat::Pdf;
  } else {
    return false;
  }
  return true;
}

bool LooksLikeImage(std::span<const uint8_t> bytes) {
  // Left unset, as it is read only after DetectFormat has returned true.
  FileFormat format;
  return DetectFormat(bytes, format) && format != FileFormat::Pdf;
}

ImageFile::ImageFile(std::span<const uint8_t> bytes, size_t most) : bytes_(bytes) {
  if (!DetectFormat(bytes, format_)) throw ImageError("not a PNG, PNM or TIFF file");
  switch (format_) {
    case FileFormat::Pnm: places_ = detail::ListPnmPages(bytes, most, more_); return;
#ifdef TAV_IMAGEIO_PNG
    case FileFormat::Png:
      // A PNG is one page at place 0. With most == 0 the list stays empty and more_ becomes true,
      // since that page was left out.
      if (most > 0) places_.push_back(0);
      more_ = most == 0;
      return;
#endif
#ifdef TAV_IMAGEIO_TIFF
    case FileFormat::Tiff: places_ = detail::TiffPdf().list_tiff_pages(bytes, most, more_); return;
#endif
    case FileFormat::Pdf: throw ImageError("PDF files are written, not read");
    default: throw ImageError("this build reads no such file");
  }
}

std::unique_ptr<PageReader> ImageFile::Open(size_t index) const {
  if (index >= places_.size()) throw ImageError("no such page");
  switch (format_) {
#ifdef TAV_IMAGEIO_PNG
    case FileFormat::Png: return detail::OpenPngPage(bytes_);
#endif
#ifdef TAV_IMAGEIO_TIFF
    case FileFormat::Tiff: return detail::TiffPdf().open_tiff_page(bytes_, places_[index]);
#endif
    // Only PNM gets here: the constructor threw for formats this build cannot read.
    default: return detail::OpenPnmPage(bytes_, places_[index]);
  }
}

// Holds one decoded page at a time, apart from what each() keeps.
void ReadImages(std::span<const uint8_t> bytes, const std::function<void(Raster&&)>& each) {
  const ImageFile file(bytes);
  for (size_t i = 0; i < file.PageCount(); ++i) {
    std::unique_ptr<PageReader> reader = file.Open(i);
    // A copy of the shape without pixels; AllocatePixels then makes room for Read to fill.
    Raster image = reader->Shape();
    detail::AllocatePixels(image);
    if (reader->Read(image.pixels.data(), image.height) != image.height)
      throw ImageError("a page ended before its last row");
    // Frees the decoder's memory before the callback, which may run long or allocate much itself.
    reader.reset();
    each(std::move(image));
  }
}

namespace {
const char* FormatName(FileFormat format) {
  switch (format) {
    case FileFormat::Png: return "PNG";
    case FileFormat::Pnm: return "PNM";
    case FileFormat::Tiff: return "TIFF";
    case FileFormat::Pdf: return "PDF";
  }
  return "?";
}
}  // namespace

struct PageWriter::Impl {
  FileFormat format;
  // Declared before document, which writes to it, so that it is destroyed after document.
  std::unique_ptr<detail::Output> out;
  size_t pages = 0;
  // Set once the output has closed without error; from then on Add throws and Finish does nothing.
  bool finished = false;
#ifdef TAV_IMAGEIO_TIFF
  // TIFF or PDF, from the module.
  std::unique_ptr<detail::DocumentWriter> document;
#endif

  Impl(FileFormat f, std::unique_ptr<detail::Output> o) : format(f), out(std::move(o)) {
    if (!FormatAvailable(format))
      throw ImageError(std::string("this build writes no ") + FormatName(format) + " files");
#ifdef TAV_IMAGEIO_TIFF
    if (format == FileFormat::Tiff || format == FileFormat::Pdf)
      document = detail::TiffPdf().open_writer(format, *out);
#endif
  }
};

PageWriter::PageWriter(FileFormat format, const std::string& path)
    : impl_(std::make_unique<Impl>(format, std::make_unique<detail::FileOutput>(path))) {}

PageWriter::PageWriter(FileFormat format, std::FILE* file, const std::string& name)
    : impl_(std::make_unique<Impl>(format, std::make_unique<detail::FileOutput>(file, name))) {}

PageWriter::PageWriter(FileFormat format, std::vector<uint8_t>& out)
    : impl_(std::make_unique<Impl>(format, std::make_unique<detail::VectorOutput>(out))) {}

// Defined here, where Impl is complete, as unique_ptr needs. It does not call Finish.
PageWriter::~PageWriter() = default;

EncodedPage EncodePage(const Raster& page, FileFormat format) {
  if (!FormatAvailable(format))
    throw ImageError(std::string("this build writes no ") + FormatName(format) + " files");
  detail::CheckRaster(page);
  EncodedPage coded;
  coded.format = format;
  coded.header = detail::ShapeOf(page);
  // Bound to coded.bytes, so the PNM and PNG coders fill the result directly; the TIFF and PDF
  // case replaces the bytes instead.
  detail::VectorOutput out(coded.bytes);
  switch (format) {
    case FileFormat::Pnm: detail::WritePnm(page, out); break;
#ifdef TAV_IMAGEIO_PNG
    case FileFormat::Png: detail::WritePng(page, out); break;
#endif
#ifdef TAV_IMAGEIO_TIFF
    case FileFormat::Tiff:
    case FileFormat::Pdf: coded.bytes = detail::TiffPdf().encode_page(page, format); break;
#endif
    default: break;
  }
  return coded;
}

void PageWriter::Add(const Raster& page) { Add(EncodePage(page, impl_->format)); }

// All refusals come before the first write, so a page refused here leaves the file as it was.
void PageWriter::Add(EncodedPage&& page) {
  Impl& w = *impl_;
  if (w.finished) throw ImageError("pages added after the file was finished");
  if (page.format != w.format)
    throw ImageError(std::string("a page coded for ") + FormatName(page.format) + " added to a " +
                     FormatName(w.format) + " file");
  if (w.pages > 0 && !HoldsManyPages(w.format))
    throw ImageError(std::string(FormatName(w.format)) + " files hold one page");
  switch (w.format) {
    case FileFormat::Pnm:
    // These bytes are already a complete image, and a PNM file of many pages is just such images
    // end to end.
    case FileFormat::Png: w.out->Append(page.bytes); break;
#ifdef TAV_IMAGEIO_TIFF
    case FileFormat::Tiff:
    case FileFormat::Pdf: w.document->Add(page); break;
#endif
    default: break;
  }
  ++w.pages;
}

void PageWriter::Add(RowSource& rows) {
  Impl& w = *impl_;
  if (w.finished) throw ImageError("pages added after the file was finished");
  if (w.pages > 0 && !HoldsManyPages(w.format))
    throw ImageError(std::string(FormatName(w.format)) + " files hold one page");
  switch (w.format) {
    case FileFormat::Pnm: detail::WritePnmRows(rows, *w.out); break;
#ifdef TAV_IMAGEIO_PNG
    case FileFormat::Png: detail::WritePngRows(rows, *w.out); break;
#endif
#ifdef TAV_IMAGEIO_TIFF
    case FileFormat::Tiff:
    case FileFormat::Pdf: w.document->Add(rows); break;
#endif
    default: break;
  }
  // Counted after the coder returns: a source that throws halfway adds no page to the count,
  // though some of its bytes may be in the output.
  ++w.pages;
}

void PageWriter::Finish() {
  Impl& w = *impl_;
  if (w.finished) return;
  if (w.pages == 0) throw ImageError("a file needs at least one page");
#ifdef TAV_IMAGEIO_TIFF
  // The document has to write its remaining parts while the output is still open, so this comes
  // before Close.
  if (w.document) w.document->Finish();
#endif
  w.out->Close();
  w.finished = true;
}

void WriteImage(const Raster& image, FileFormat format, std::vector<uint8_t>& out) {
  // PNM is coded straight into out, which spares the second copy of the pixels that an EncodedPage
  // would hold.
  if (format == FileFormat::Pnm) {
    detail::VectorOutput sink(out);
    detail::WritePnm(image, sink);
    return;
  }
  PageWriter writer(format, out);
  writer.Add(image);
  writer.Finish();
}

}  // namespace tavpcx::imageio
