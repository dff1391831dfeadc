/*
 * Gives a driver's bare error code a more exact kind and wording. OfOpen sorts the stream's name
 * into URL, "mem:" name or plain path, then goes by the code: for a plain path, a stream code
 * leads to a repeat of the open or create, and a content code to a look at the size and the first
 * 128 bytes. OfBytes takes the second route for bytes in memory. The Explain helpers return false
 * when they find no cause, and the driver's error then goes back unchanged. A probe sees the
 * system as it is after the failure, so these calls belong right behind the failing one.
 */
#include "failure.h"

#include <tav/tavbase.h>
#include <tav/tavinet.h>
#include <tav/tavpcxn.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "system_names.h"

namespace tavpcx::doc::failure {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kDcxMagic[4] = {0xB1, 0x68, 0xDE, 0x3A};
constexpr uint8_t kPcxManufacturer = 0x0A;
constexpr int64_t kPcxHeaderSize = 128;

bool IsUrl(const std::string& name) { return name.find("://") != std::string::npos; }
bool IsMem(const std::string& name) {
  return Document::EditingOf(name) == Document::Editing::InPlaceOnly;
}
// The file system may be asked about these names alone; "-" is ruled out along with URLs and
// "mem:" names.
bool IsPlainPath(const std::string& name) { return name != "-" && !IsUrl(name) && !IsMem(name); }

using names::Wide;

// The name in the system's code page again.
std::string NameOf(const fs::path& path) {
#if defined(_WIN32)
  const std::wstring wide = path.wstring();
  const std::u16string units(wide.begin(), wide.end());
  // The length -1 makes the size count the closing zero: "ab" gives 3, and the last resize drops
  // back to 2.
  const int size = platform::WideToAnsi(units.c_str(), -1, nullptr, 0);
  if (size <= 0) return {};
  std::string out(size_t(size), '\0');
  platform::WideToAnsi(units.c_str(), -1, out.data(), size);
  out.resize(size_t(size - 1));
  return out;
#else
  return path.string();
#endif
}

// Codes by which the driver says that the stream itself failed, not its
// contents.
bool IsStreamCode(int32_t code) {
  switch (code) {
    case TAV_E_CANNOT_OPEN:
    case TAV_E_CANNOT_CREATE:
    case TAV_E_NOT_FOUND:
    case TAV_E_ACCESS_DENIED:
    case TAV_E_RESOURCES:
    case TAV_E_LOCK_VIOLATION:
    case TAV_E_SHARING_BUFFER:
    case TAV_E_DISK_FULL:
    case TAV_E_WRITE_FAILED:
    case TAV_E_READ_FAILED: return true;
    default: return false;
  }
}

// Codes by which the driver says the start of the stream cannot be read as
// a document.
bool IsContentCode(int32_t code) {
  return code == TAV_E_SHORT_READ || code == TAV_E_BAD_HEADER || code == TAV_E_SEEK_FAILED;
}

struct Probe {
  bool failed = false;
  uint32_t error = 0;
  std::string text;
};

// Opens (or, with disposition kCreateNew, makes) the file the way the
// driver would, and keeps the system's error of the call when it fails.
Probe Try(const std::string& path, uint32_t access, uint32_t disposition) {
  const std::u16string wide = Wide(path);
  Probe probe;
  // No call is made for a name that converts to nothing. The probe then reads as not failed, and
  // the callers find no cause.
  if (wide.empty()) return probe;
  // Sharing is offered for reading and writing, so that another process merely having the file
  // open does not by itself make the probe fail.
  const platform::FileHandle file =
      platform::CreateFileHandle(wide.c_str(), access, platform::kShareRead | platform::kShareWrite,
                                 disposition, platform::kAttrNormal);
  if (file == platform::kInvalidFile) {
    probe.failed = true;
    // Taken at once, before another platform call can replace the error.
    probe.error = platform::GetLastError();
    probe.text = platform::LastErrorText();
    return probe;
  }
  platform::CloseFile(file);
  // kCreateNew succeeds only where the name was free, so this removes the file the probe has just
  // made. Files opened with kOpenExisting stay.
  if (disposition == platform::kCreateNew) platform::DeleteFileByName(wide.c_str());
  return probe;
}

// True only when nobody has a write bit: mode 0444 qualifies, 0644 does not, even if the current
// user is not the owner. An unreadable status counts as not read-only, so no such claim is added
// to the message.
bool ReadOnlyFile(const fs::path& path) {
  std::error_code ec;
  const fs::perms p = fs::status(path, ec).permissions();
  if (ec) return false;
  return (p & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
         fs::perms::none;
}

// Code and page stay those of the driver, so a program that tests the code sees no difference;
// kind, name and words are new.
Error Replaced(const Error& e, const std::string& name, const Cause& cause) {
  return Error(cause.kind, e.code(), name, e.page(), cause.words);
}

// Why a file cannot be opened as the driver wanted, if the system says so.
bool ExplainOpen(const std::string& name, Intent intent, Cause& out) {
  const fs::path path = PathOf(name);
  std::error_code ec;
  // Asked before the probe, because opening a folder as a file can fail with an access error,
  // which would be reported as a matter of permissions.
  if (fs::is_directory(path, ec)) {
    out = {ErrorKind::NotADocument, "is a folder, not a file"};
    return true;
  }
  uint32_t access = platform::kAccessRead;
  // Write access is asked for editing alone; otherwise a file that is merely read-only would be
  // blamed for a failed read.
  if (intent == Intent::Edit) access |= platform::kAccessWrite;
  const Probe probe = Try(name, access, platform::kOpenExisting);
  // The system has no objection now, so the driver's own error has to stand.
  if (!probe.failed) return false;
  out = OfSystemError(probe.error, probe.text);
  if (probe.error == platform::kErrAccessDenied && intent == Intent::Edit && ReadOnlyFile(path)) {
    out.words += " (read-only)";
  }
  return true;
}

// A name already in use would make kCreateNew fail and look like a refusal by the folder. The
// counter keeps names within the process apart even if the random numbers agree.
std::string ProbeName(const fs::path& folder) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  return NameOf(folder / (".tavdoc-probe-" + std::to_string(random()) + "-" +
                          std::to_string(++counter) + ".tmp"));
}

// Why a file cannot be made: a folder of the path missing, the name taken
// by a folder or a file that may not be written, or the system refusing a
// new file in the folder.
bool ExplainCreate(const std::string& name, Cause& out) {
  const fs::path path = PathOf(name);
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    out = {ErrorKind::NotADocument, "is a folder, not a file"};
    return true;
  }
  if (fs::exists(path, ec)) {
    // kOpenExisting tests for write access without cutting the file: its contents must survive the
    // probe.
    const Probe probe = Try(name, platform::kAccessWrite, platform::kOpenExisting);
    if (!probe.failed) return false;
    out = OfSystemError(probe.error, probe.text);
    if (probe.error == platform::kErrAccessDenied && ReadOnlyFile(path))
      out.words += " (read-only)";
    return true;
  }
  fs::path folder = path.parent_path();
  // A bare name such as "a.dcx" has no parent path and means the current folder.
  if (folder.empty()) folder = ".";
  const fs::file_status status = fs::status(folder, ec);
  if (!fs::exists(status)) {
    out = {ErrorKind::NotFound, "no such folder"};
    return true;
  }
  if (!fs::is_directory(status)) {
    out = {ErrorKind::NotFound, "no such folder: " + NameOf(folder) + " is a file"};
    return true;
  }
  // Tried under another name, so that the probe does not leave or remove a file under the name the
  // user asked for.
  const Probe probe = Try(ProbeName(folder), platform::kAccessWrite, platform::kCreateNew);
  if (!probe.failed) return false;
  out = OfSystemError(probe.error, probe.text);
  return true;
}

// The common files that people take for documents, by their first bytes.
const char* KindOfFile(std::span<const uint8_t> head) {
  // Compares as uint8_t: where char is signed, a magic byte such as 0xFF would be negative and
  // would not equal the byte read.
  const auto starts = [&](std::string_view magic) {
    return head.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), head.begin(),
                      [](char m, uint8_t b) { return uint8_t(m) == b; });
  };
  if (starts("\xFF\xD8\xFF")) return "a JPEG file";
  if (starts("\x89PNG")) return "a PNG file";
  if (starts("GIF87a") || starts("GIF89a")) return "a GIF file";
  if (starts("BM")) return "a BMP file";
  if (starts("II*\0") || starts("MM\0*")) return "a TIFF file";
  if (starts("%PDF")) return "a PDF file";
  if (starts("PK\x03\x04")) return "a ZIP file";
  // Matches "P1" to "P6" followed by white space, for instance "P6\n". Like the tests above it
  // must come before the text test, which such a file could also pass.
  if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
      std::isspace(head[2])) {
    return "a PNM file";
  }
  // Bytes from 0x80 up are let through, so text in UTF-8 or a code page counts. A zero or another
  // control byte rules text out.
  const bool text = std::all_of(head.begin(), head.end(), [](uint8_t b) {
    return b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F) || b >= 0x80;
  });
  // The PCX manufacturer byte is also a line feed, so a file that starts with it is not called
  // text: it may be a PCX.
  return text && head[0] != kPcxManufacturer ? "a text file" : nullptr;
}

// What the first bytes and the size say about a stream the driver could not
// read as a document.
bool ExplainContent(int64_t size, std::span<const uint8_t> head, Cause& out, bool file) {
  // The order of the tests matters, as the first match decides. The flag file changes nothing but
  // the words for an empty stream.
  if (size == 0) {
    out = {ErrorKind::NotADocument, file ? "empty file" : "empty: no bytes"};
    return true;
  }
  const bool dcx = head.size() >= 4 && std::equal(head.begin(), head.begin() + 4, kDcxMagic);
  if (dcx) {
    // A directory that the stream ends inside: entries until a zero one.
    out = {ErrorKind::Damaged,
           "truncated at byte " + std::to_string(size) + ", within the page directory"};
    return true;
  }
  // Comes before the test for fewer than 4 bytes, so that a 2-byte stub starting with 0x0A is
  // called damaged and not foreign. With 100 bytes the words are "truncated at byte 100, within
  // the PCX header".
  if (!head.empty() && head[0] == kPcxManufacturer && size < kPcxHeaderSize) {
    out = {ErrorKind::Damaged,
           "truncated at byte " + std::to_string(size) + ", within the PCX header"};
    return true;
  }
  if (size < 4) {
    out = {ErrorKind::NotADocument,
           "not a PCX or DCX document, only " + std::to_string(size) + " bytes"};
    return true;
  }
  if (const char* what = KindOfFile(head)) {
    out = {ErrorKind::NotADocument, std::string(what) + ", not a PCX or DCX document"};
    return true;
  }
  if (head[0] == kPcxManufacturer && head.size() >= kPcxHeaderSize) {
    // In a PCX header byte 3 holds the bits per pixel of a plane and byte 65 the number of planes.
    // One plane of 1, 2, 4 or 8 bits and three planes of 8 are accepted; 4 planes of 1 bit get the
    // "16-colour planar" wording. An accepted layout gives no cause here.
    const int bits = head[3], planes = head[65];
    const bool known = (planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) ||
                       (planes == 3 && bits == 8);
    if (!known) {
      const std::string layout = std::to_string(planes) + (planes == 1 ? " plane" : " planes") +
                                 " of " + std::to_string(bits) + (bits == 1 ? " bit" : " bits");
      out = {ErrorKind::NotADocument, planes == 4 && bits == 1
                                          ? "16-colour planar PCX (" + layout + ") is not supported"
                                          : "PCX of " + layout + " is not supported"};
      return true;
    }
  }
  return false;
}

// Fits a system message into the middle of a sentence: "Access denied" becomes "access denied",
// while "I/O error" keeps its capital because the second character is not a small letter. The
// casts are needed because the ctype functions are undefined for negative char values.
std::string LowerFirst(std::string text) {
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace

fs::path PathOf(const std::string& name) { return names::FsPath(name); }

Cause OfSystemError(uint32_t error, const std::string& systemText) {
  using namespace platform;
  switch (error) {
    case kErrFileNotFound: return {ErrorKind::NotFound, "no such file"};
    case kErrPathNotFound: return {ErrorKind::NotFound, "no such folder"};
    case kErrAccessDenied:
    case kErrInvalidAccess: return {ErrorKind::PermissionDenied, "permission denied"};
    case kErrWriteProtect: return {ErrorKind::PermissionDenied, "read-only file system"};
    case kErrSharingViolation: return {ErrorKind::Busy, "in use by another process"};
    case kErrLockViolation: return {ErrorKind::Busy, "locked by another process"};
    case kErrDiskFull: return {ErrorKind::NoSpace, "disk full"};
    case kErrFilenameTooLong: return {ErrorKind::InvalidArgument, "name too long"};
    case kErrTooManyOpenFiles: return {ErrorKind::Other, "too many open files"};
    case kErrNotEnoughMemory: return {ErrorKind::Other, "out of memory"};
    default: break;
  }
  // The system's own text serves only for numbers without a wording above, and the bare number
  // only when that text is empty.
  if (!systemText.empty()) return {ErrorKind::Other, LowerFirst(systemText)};
  return {ErrorKind::Other, "system error " + std::to_string(error)};
}

namespace {
struct InternetLibrary {
  platform::ModuleHandle module = nullptr;
  TavInetLastFailureFn lastFailure = nullptr;
};

// Never unloaded: the process keeps it as the driver would between streams.
const InternetLibrary& TheInternetLibrary() {
  // A static initialised by a lambda runs once even with several threads. A failed load is kept
  // too, with lastFailure null, and is not tried again.
  static const InternetLibrary library = [] {
    InternetLibrary l;
    l.module = platform::LoadModule(u"WININET");
    if (l.module != nullptr) {
      l.lastFailure = reinterpret_cast<TavInetLastFailureFn>(
          platform::GetSymbol(l.module, "TavInetLastFailure"));
    }
    return l;
  }();
  return library;
}
}  // namespace

// For use ahead of a URL open: a library held by the driver alone could be unloaded, and its
// record of the failure lost, before UrlCause asks for it.
void HoldInternetLibrary() { (void)TheInternetLibrary(); }

Cause UrlCause() {
  const InternetLibrary& library = TheInternetLibrary();
  // Empty words tell OfOpen to fall back on the driver's text.
  if (library.lastFailure == nullptr) return {ErrorKind::Network, {}};
  int32_t kind = TAVINET_FAILURE_NONE;
  const char* text = library.lastFailure(&kind);
  // A null text must be caught here, since a std::string cannot be built from a null pointer.
  std::string words = text == nullptr ? "" : text;
  switch (kind) {
    case TAVINET_FAILURE_SIZE: return {ErrorKind::TooLarge, std::move(words)};
    case TAVINET_FAILURE_SETTING: return {ErrorKind::InvalidArgument, std::move(words)};
    case TAVINET_FAILURE_LOCAL: return {ErrorKind::Other, std::move(words)};
    default: return {ErrorKind::Network, std::move(words)};
  }
}

int64_t SizeOf(const std::string& stream) {
  if (!IsPlainPath(stream)) return -1;
  std::error_code ec;
  const auto size = fs::file_size(PathOf(stream), ec);
  return ec ? -1 : int64_t(size);
}

// The create flag outranks the access bits. Without it, low bits of 0 give Read, and 1, 2 or 3
// give Edit.
Intent IntentOf(int32_t streamFlags) {
  if ((streamFlags & TAV_SF_CREATE) != 0) return Intent::Create;
  return (streamFlags & 3) != 0 ? Intent::Edit : Intent::Read;
}

Error OfOpen(const Error& driverError, const std::string& name, const std::string& stream,
             Intent intent) {
  const int32_t code = driverError.code();
  if (driverError.cause() != TavErrorText(code)) return driverError;
  if (IsUrl(stream)) {
    // With other codes the fault need not lie in the transfer, and the library's last failure
    // might belong to something else.
    if (!IsStreamCode(code)) return driverError;
    const Cause cause = UrlCause();
    return Error(cause.kind, code, name, 0,
                 cause.words.empty() ? driverError.cause() : cause.words);
  }
  if (IsMem(stream)) {
    if (code == TAV_E_NOT_FOUND || code == TAV_E_CANNOT_OPEN) {
      return Error(ErrorKind::NotFound, code, name, 0, "no such mem: stream");
    }
    return driverError;
  }
  if (!IsPlainPath(stream)) return driverError;
  Cause cause;
  if (IsStreamCode(code)) {
    const bool found = intent == Intent::Create ? ExplainCreate(stream, cause)
                                                : ExplainOpen(stream, intent, cause);
    return found ? Replaced(driverError, name, cause) : driverError;
  }
  // A document being created has no earlier contents to judge.
  if (IsContentCode(code) && intent != Intent::Create) {
    const int64_t size = SizeOf(stream);
    if (size < 0) return driverError;
    std::vector<uint8_t> head(static_cast<size_t>(kPcxHeaderSize));
    std::ifstream in(PathOf(stream), std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    // Cut to what was read, so that the length checks in ExplainContent hold: a file of 50 bytes
    // leaves 50, and one that cannot be opened leaves none.
    head.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
    if (ExplainContent(size, head, cause, true)) return Replaced(driverError, name, cause);
  }
  return driverError;
}

Error OfBytes(const Error& driverError, const std::string& name, std::span<const uint8_t> bytes) {
  Cause cause;
  if (IsContentCode(driverError.code()) &&
      ExplainContent(int64_t(bytes.size()),
                     bytes.first(std::min<size_t>(bytes.size(), size_t(kPcxHeaderSize))), cause,
                     false)) {
    return Replaced(driverError, name, cause);
  }
  return driverError;
}

}  // namespace tavpcx::doc::failure
