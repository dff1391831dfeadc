// A builder of VS_VERSIONINFO blocks, the binary layout of Win32 version
// information: nodes of 16-bit wLength / wValueLength / wType, a UTF-16 key,
// padding to 32 bits, the value and the child nodes. The root holds a
// VS_FIXEDFILEINFO, a StringFileInfo with one StringTable of strings and a
// VarFileInfo with the "Translation" list.
//
// Header-only and free of the rest of the platform layer, so that build-time
// tools can make the block that a library embeds, and tests can make odd
// ones (no translations, an empty FileVersion, no StringFileInfo...).
//
//   auto block = BuildVersionBlock("51.180.0.0", {{0x0409, 0x04B0}});
#pragma once

#ifndef TAV_PLATFORM_INTERNAL
#error "an internal header of the platform layer: hosts include <tav/...> only"
#endif

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/utf8.h"

namespace tavpcx::platform {

struct VersionTranslation {
  uint16_t language;
  uint16_t codePage;
};

struct VersionBlockOptions {
  // Leave out the whole StringFileInfo node.
  bool stringFileInfo = true;
  // Leave out the FileVersion string (the StringTable keeps the others).
  bool fileVersionString = true;
  // Leave out the whole VarFileInfo node.
  bool varFileInfo = true;
  // Leave the VS_FIXEDFILEINFO out (wValueLength 0 in the root).
  bool fixedFileInfo = true;
  // The StringTable's key; empty: "%04x%04x" of the first translation, or
  // "040904b0" when there is none.
  std::string stringTableKey;
};

namespace version_block_detail {

// Strict: a builder's input that is not UTF-8 is a mistake to report.
inline std::u16string Utf16(std::string_view text) {
  return utf8::ToUtf16(text,
                       [] { throw std::invalid_argument("version block text is not UTF-8"); });
}

struct Node {
  std::u16string key;
  uint16_t type = 1;  // 1 text, 0 binary
  std::vector<uint8_t> value;
  uint16_t valueLength = 0;  // characters for text, bytes for binary
  std::vector<Node> children;
};

inline void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}
// Offsets are aligned relative to the start of the block.
inline void Align(std::vector<uint8_t>& out) {
  while (out.size() % 4) out.push_back(0);
}

inline void Write(std::vector<uint8_t>& out, const Node& node) {
  const size_t start = out.size();
  Put16(out, 0);  // wLength, set below
  Put16(out, node.valueLength);
  Put16(out, node.type);
  for (char16_t c : node.key) Put16(out, static_cast<uint16_t>(c));
  Put16(out, 0);
  Align(out);
  out.insert(out.end(), node.value.begin(), node.value.end());
  for (const Node& child : node.children) {
    Align(out);
    Write(out, child);
  }
  const size_t length = out.size() - start;
  if (length > 0xFFFF) throw std::length_error("version block node longer than 65535 bytes");
  out[start] = static_cast<uint8_t>(length);
  out[start + 1] = static_cast<uint8_t>(length >> 8);
}

inline Node Text(std::string_view key, std::string_view value) {
  Node node;
  node.key = Utf16(key);
  std::u16string text = Utf16(value);
  text += u'\0';
  for (char16_t c : text) Put16(node.value, static_cast<uint16_t>(c));
  node.valueLength = static_cast<uint16_t>(text.size());  // characters, NUL included
  return node;
}

// "a.b.c.d" (or with commas) as two 32-bit halves; missing or non-numeric parts are 0.
inline std::pair<uint32_t, uint32_t> Numbers(std::string_view version) {
  uint32_t part[4] = {0, 0, 0, 0};
  size_t index = 0;
  for (char c : version) {
    if (c == '.' || c == ',') {
      if (++index == 4) break;
    } else if (c >= '0' && c <= '9') {
      part[index] = (part[index] * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFF;
    }
  }
  return {(part[0] << 16) | part[1], (part[2] << 16) | part[3]};
}

}  // namespace version_block_detail

// A VS_VERSIONINFO block with FileVersion and the extra (key, value) strings
// (UTF-8, stored as UTF-16) in one StringTable, and the translation list.
// Throws std::length_error when the block would pass 65535 bytes.
inline std::vector<uint8_t> BuildVersionBlock(
    std::string_view fileVersion, const std::vector<VersionTranslation>& translations,
    const std::vector<std::pair<std::string, std::string>>& extraStrings = {},
    const VersionBlockOptions& options = {}) {
  using namespace version_block_detail;
  Node root;
  root.key = u"VS_VERSION_INFO";
  root.type = 0;
  if (options.fixedFileInfo) {
    const auto [ms, ls] = Numbers(fileVersion);
    Put32(root.value, 0xFEEF04BDu);  // dwSignature
    Put32(root.value, 0x00010000u);  // dwStrucVersion
    Put32(root.value, ms);           // dwFileVersionMS
    Put32(root.value, ls);           // dwFileVersionLS
    Put32(root.value, ms);           // dwProductVersionMS
    Put32(root.value, ls);           // dwProductVersionLS
    Put32(root.value, 0x3F);         // dwFileFlagsMask
    Put32(root.value, 0);            // dwFileFlags
    Put32(root.value, 0x00040004u);  // dwFileOS: VOS_NT_WINDOWS32
    Put32(root.value, 2);            // dwFileType: VFT_DLL
    Put32(root.value, 0);            // dwFileSubtype
    Put32(root.value, 0);            // dwFileDateMS
    Put32(root.value, 0);            // dwFileDateLS
    root.valueLength = static_cast<uint16_t>(root.value.size());
  }
  if (options.stringFileInfo) {
    std::string tableKey = options.stringTableKey;
    if (tableKey.empty()) {
      char buffer[16];
      const VersionTranslation first =
          translations.empty() ? VersionTranslation{0x0409, 0x04B0} : translations.front();
      std::snprintf(buffer, sizeof buffer, "%04x%04x", static_cast<unsigned>(first.language),
                    static_cast<unsigned>(first.codePage));
      tableKey = buffer;
    }
    Node table;
    table.key = Utf16(tableKey);
    if (options.fileVersionString) table.children.push_back(Text("FileVersion", fileVersion));
    for (const auto& [key, value] : extraStrings) table.children.push_back(Text(key, value));
    Node info;
    info.key = u"StringFileInfo";
    info.children.push_back(std::move(table));
    root.children.push_back(std::move(info));
  }
  if (options.varFileInfo) {
    Node var;
    var.key = u"Translation";
    var.type = 0;
    for (const VersionTranslation& t : translations) {
      Put16(var.value, t.language);
      Put16(var.value, t.codePage);
    }
    if (var.value.size() > 0xFFFF) throw std::length_error("translation list too long");
    var.valueLength = static_cast<uint16_t>(var.value.size());
    Node info;
    info.key = u"VarFileInfo";
    info.children.push_back(std::move(var));
    root.children.push_back(std::move(info));
  }
  std::vector<uint8_t> out;
  Write(out, root);
  return out;
}

}  // namespace tavpcx::platform
